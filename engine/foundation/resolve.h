#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/shared_file_image.h"
#include "foundation/stanza.h"

// Reader of component descriptions: typed parameters and file tags looked up
// in one stanza of a primary stanza file (the Stanza base) and of an optional
// secondary file consulted first. File tags name files on disk, relative to
// the description that holds them, or entries "pkg[n]" / "pkg[name]" of one
// "PKG1" package that the resolver maps.
//
// Buffers that File loads are malloc'd. With a keep count of 0 the caller
// owns them; otherwise the resolver keeps them until its destruction. Either
// way a buffer goes back through Delete, never free().
class Resolve : public Stanza, public Morvind {
 public:
  // Default value that makes a parameter required.
  static constexpr int kRequiredInt = INT_MIN;
  static constexpr double kRequiredReal = DBL_MIN;
  static constexpr int kNameSize = 100;
  static constexpr int kSuffixSize = 12;  // at most 11 characters
  static constexpr int kPathSize = 4096;

  // Buffer value File leaves when loading failed.
  static const void* InvalidBuffer() { return reinterpret_cast<const void*>(uintptr_t{1}); }

  // name (null: "resolve file") is copied and shown in traces. path_slots
  // (at least 1) is the number of file paths that stay valid at a time.
  Resolve(const char* name, int path_slots, int keep_count);
  // Closes both files; frees what the resolver keeps and the package.
  ~Resolve() override;

  // First successful call: opens the primary file with mode (see Stanza);
  // later calls: the secondary file, read-only. suffix (at most 11
  // characters kept, null as empty) selects the stanzas tried by lookups.
  // Returns 0 or the Stanza::open failure.
  int open(const char* file, int mode, const char* suffix = nullptr);
  // Opens the primary file read-only from text[0, length), a description
  // that came with package. The resolver takes package (in every case) and
  // maps it as its package, so "[n]" references in the text resolve inside
  // it. One package per resolver: when one is mapped already, the same file
  // name keeps that one (package is released) and another name is refused
  // with KDZAE0134W. Needs a keep count of 1 or more. Returns 0, or -1 when
  // the keep count is 0, package is null, not a valid package (reported) or
  // refused, or the text cannot be read.
  int open(const char* file, std::unique_ptr<SharedFileImage> package, int length,
           const char* text);
  // Closes both files (writing pending changes). Returns 0.
  int close();

  // Stanza searched by every lookup ("Parameters" at first); null: empty.
  void SetStanza(const char* name);
  const char* GetStanza() const { return stanza_; }

  // Raw value, or null. Tries the stanza name plus suffix, then (when that
  // contains "Enroll") that name without its last six characters, then the
  // stanza name; in each the secondary file first (when open and
  // use_secondary), then the primary. Valid until the files are closed.
  const char* Lookup(const char* tag, bool use_secondary = true);
  // 1 when the latest lookup found its value in the secondary file.
  int FoundInSecondary() const { return found_in_secondary_; }

  // Typed parameters: *value gets the number (leading digits of the text;
  // none give 0) or the default, clamped to [minimum, maximum]. A default of
  // kRequiredInt / kRequiredReal / null marks the tag required. Returns 0
  // when in range or silently defaulted; 1 when clamped or a required tag is
  // missing (then *value is the marker). Each is traced and reported.
  int Parameter(const char* tag, int& value, int def, int minimum, int maximum,
                bool use_secondary = true);
  // Low 16 bits of the int variant's result.
  int Parameter(const char* tag, int16_t& value, int def, int minimum, int maximum,
                bool use_secondary = true);
  int Parameter(const char* tag, double& value, double def, double minimum, double maximum,
                bool use_secondary = true);
  // The double variant's result as a float.
  int Parameter(const char* tag, float& value, double def, double minimum, double maximum,
                bool use_secondary = true);
  // The text lives until the files are closed.
  int Parameter(const char* tag, const char*& value, const char* def, bool use_secondary = true);

  // Path named by a file tag, or null (a missing tag is reported unless
  // optional). A path built from a relative name lives in a ring of
  // path_slots buffers: valid until path_slots further relative names have
  // been resolved. Other paths live until the files are closed.
  const char* File(const char* tag, bool optional = false);
  const char* FileQ(const char* tag) { return File(tag, true); }

  // Loads what a file tag names: a package entry (keep count 1 or more;
  // *buffer then points into the read-only package image) or a file read
  // from disk. On success returns the path, sets buffer and count (whole
  // items of item_size bytes). Missing tag: null, buffer null, count 0.
  // Load failure: null, buffer InvalidBuffer(), count -1.
  const char* File(const char* tag, int item_size, const void*& buffer, int& count,
                   bool optional = false);
  const char* FileQ(const char* tag, int item_size, const void*& buffer, int& count) {
    return File(tag, item_size, buffer, count, true);
  }

  // Hands back a buffer from File. A kept buffer's place goes to
  // replacement (malloc'd; null allowed), which the resolver then owns; the
  // buffer is freed unless it lies in the package image. Null and
  // InvalidBuffer() are ignored.
  void Delete(const void* buffer, void* replacement);

  int SavingBuffers() const { return keep_count_ > 0 ? 1 : 0; }

 private:
  // path ends in the entry reference that starts at bracket.
  const char* LoadPackageEntry(const char* path, const char* bracket, int item_size,
                               const void*& buffer, int& count);
  const char* LoadFromDisk(const char* path, int item_size, const void*& buffer, int& count);
  // name appended to the directory of the file the latest lookup used.
  const char* BuildPath(const char* name);
  // Maps image (a valid package) as the package, named name.
  bool TakePackage(std::unique_ptr<SharedFileImage> image, const char* name);
  void DropPackage();
  const char* MappedName() const;
  bool InPackage(const void* p) const;

  Stanza secondary_;
  char stanza_[kNameSize];
  char combined_[kNameSize];
  char shortened_[kNameSize];
  char suffix_[kSuffixSize];
  int primary_dir_len_ = -1;
  int secondary_dir_len_ = -1;
  std::string name_;
  std::unique_ptr<char[]> paths_;
  int path_slots_;
  int next_slot_ = 0;
  int found_in_secondary_ = 0;
  // Slot 0: malloc'd name of the mapped package (or null); then loaded
  // buffers. Only with a keep count of 1 or more.
  std::unique_ptr<growable_array<void*>> kept_;
  int keep_count_;
  std::unique_ptr<SharedFileImage> package_;
  PackageReader reader_;
};
