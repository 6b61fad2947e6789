/*
 * Turns tags in a stanza description into numbers, texts, file paths and loaded buffers. The typed
 * reads and File go through Lookup, which picks the stanza and the description file and records in
 * found_in_secondary_ which one answered; BuildPath then uses that record to choose the directory
 * for a relative name. The loading form of File first resolves the path, then takes the data
 * either from the one mapped package or from disk. With a keep count of 1 or more, kept_ holds the
 * package name in slot 0 and loaded buffers after it. A primary description must be open before a
 * secondary one can be, and a primary directory length of -1 means none is open.
 */
#include "foundation/resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/session_context.h"
#include "foundation/stored_file.h"

namespace {

constexpr const char kUndefined[] = "*UNDEFINED*";
constexpr const char kFileError[] = "Resolve::File: Error!";
constexpr const char kOutOfRange[] = "Value %g of tag '%s' in file '%s' is out of range.";

// Lets a null pointer be copied, compared or printed with %s as an empty string.
const char* Safe(const char* s) { return s ? s : ""; }

// Copies at most size - 1 bytes of src and terminates.
void CopyName(char* dst, std::size_t size, const char* src) {
  // size must be at least 1, since size - 1 would wrap at 0. strnlen stops at the limit, so a
  // longer source is cut and the terminator still fits.
  std::size_t n = strnlen(Safe(src), size - 1);
  std::memcpy(dst, Safe(src), n);
  dst[n] = '\0';
}

// Saturates instead of wrapping: where long is wider than int, "3000000000" gives INT_MAX. Text
// after the leading digits is ignored, so "12ms" gives 12, and text without a number gives 0.
int ParseInt(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// Length of name up to and including its last "/".
int DirectoryLength(const char* name) {
  // For "/a/b.txt" the slash at index 2 gives 3. A name without a slash gives 0, which stays
  // distinct from the -1 that marks a closed file. A null name finds no slash, so the subtraction
  // is never reached with it.
  const char* slash = zv_strrchr(Safe(name), '/');
  return slash ? static_cast<int>(slash - name) + 1 : 0;
}

// The range is not terminated, so the lengths are compared first and memcmp never reads past end.
bool IsComponent(const char* begin, const char* end, const char* text) {
  std::size_t n = std::strlen(text);
  return static_cast<std::size_t>(end - begin) == n && std::memcmp(begin, text, n) == 0;
}

// In place: "/./" becomes "/", "/../" takes the preceding component with it
// (all that precedes, when there is no earlier "/"). Double-byte characters
// are copied whole, so a trail byte is never taken for a separator.
void NormalisePath(char* path) {
  // Acts as a stack: the last element is the slash before the component being written, which is
  // where a "/../" cuts the output back to.
  std::vector<int> slashes;  // positions of "/" in the output
  int out = 0;
  int i = 0;
  // out never overtakes i, so writing into the same buffer cannot destroy input still to be read.
  // The tests below look ahead one byte at a time and stop at the terminator. A final "/.." or
  // "/." has no closing slash and is copied as it stands.
  while (path[i] != '\0') {
    char c = path[i];
    if (c == '/') {
      if (path[i + 1] == '.' && path[i + 2] == '/') {
        // Stops on the second slash of "/./" without copying anything, so that slash is examined
        // again and "/././" collapses too.
        i += 2;
        continue;
      }
      if (path[i + 1] == '.' && path[i + 2] == '.' && path[i + 3] == '/') {
        // Start of the component just written. If it is itself ".." it must stay, so "../../x" is
        // kept whole rather than reduced to "x".
        int start = slashes.empty() ? 0 : slashes.back() + 1;
        // A ".." component has nothing left to take away.
        if (!IsComponent(path + start, path + out, "..")) {
          if (!slashes.empty()) {
            // In "/a/../b" the output is cut back to index 0 and reading resumes at the slash
            // before b, giving "/b". The slash is popped because that next slash is pushed again
            // at the same position.
            out = slashes.back();
            slashes.pop_back();
            i += 3;
          } else if (out == 0) {
            i += 3;  // "/../" at the root stays at the root
          } else {
            // In "a/../b" no slash precedes a, so the slash after ".." is skipped as well. The
            // result is "b"; keeping the slash would turn a relative path into an absolute one.
            out = 0;
            i += 4;
          }
          continue;
        }
      }
      slashes.push_back(out);
      path[out++] = path[i++];
    } else if (dbcsleadbyte(static_cast<unsigned char>(c)) && path[i + 1] != '\0') {
      path[out++] = path[i++];
      path[out++] = path[i++];
    } else {
      path[out++] = path[i++];
    }
  }
  path[out] = '\0';
}

// The integer variant's range report: the catalogue text shows the value
// with %g, the library gets it as an integer (502) and the trace prints it
// with %d.
void ReportIntOutOfRange(int value, const char* tag, const char* file) {
  static constexpr const char kRoutine[] = "Resolve::Parameter";
  const MessageId& id = KDZAE0136W;
  // The lock spans both the library call and the trace, and is released at the single exit below.
  // An early return added in between would leave it held.
  LoggerP->Lock();
  std::string lib = logreport::LibraryText(id, true, kOutOfRange);
  // Each value is preceded by its kind, kString or kInt, and the list closes with 0. Kind and
  // value must stay matched when an argument is added.
  logreport::LibraryCall(id)(*Logfile::getRMLogObj(), "kelmond_log", 1, id.number, lib.c_str(),
                             int{logreport::kString}, SessionContext::getLogId(),
                             int{logreport::kString}, kRoutine, int{logreport::kInt}, value,
                             int{logreport::kString}, LoggerP->text_to_utf8(Safe(tag)),
                             int{logreport::kString}, LoggerP->filename_to_utf8(Safe(file)), 0);
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->SetCategory(Logfile::ENG);
    std::string tr =
        logreport::TraceText(id, true, "Value %d of tag '%s' in file '%s' is out of range.");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    LoggerP->Log(tr.c_str(), kRoutine, value, Safe(tag), Safe(file));
#pragma GCC diagnostic pop
  }
  LoggerP->Unlock();
}

void ReportMissing(const char* routine, const char* tag, const char* file) {
  LogMessage(KDZAE0099W, routine, "Required tag '%s' is missing in file '%s'.", AsText(tag),
             AsFileName(file));
}

}  // namespace

// path_slots is raised to at least 1 because BuildPath takes a remainder by it and needs one slot
// to write to. A negative keep count becomes 0, which leaves kept_ null; the rest of the class
// tests that to tell who owns the buffers.
Resolve::Resolve(const char* name, int path_slots, int keep_count)
    : Stanza(name),
      name_(name ? name : "resolve file"),
      path_slots_(path_slots < 1 ? 1 : path_slots),
      keep_count_(keep_count < 0 ? 0 : keep_count) {
  CopyName(stanza_, sizeof stanza_, "Parameters");
  combined_[0] = '\0';
  shortened_[0] = '\0';
  suffix_[0] = '\0';
  paths_ = std::make_unique<char[]>(static_cast<std::size_t>(path_slots_) * kPathSize);
  if (keep_count_ > 0) {
    kept_ = std::make_unique<growable_array<void*>>(keep_count_, 4);
    // Reserves slot 0 for the package name, so loaded buffers start at index 1 and loops over them
    // skip the first slot.
    kept_->append(nullptr);
  }
}

Resolve::~Resolve() {
  // Closing comes first, then DropPackage frees slot 0, so the loop starts at 1. Slots emptied by
  // Delete hold null, which free accepts.
  close();
  if (kept_) {
    DropPackage();
    for (int i = 1; i < kept_->size(); ++i) std::free((*kept_)[i]);
  }
}

int Resolve::open(const char* file, int mode, const char* suffix) {
  Morvind::Sequence(Trace, 1, "Resolve open");
  CopyName(suffix_, sizeof suffix_, suffix);
  // The directory length doubles as the open flag. It is set after a successful open, so a failed
  // first call leaves -1 and the next call tries the primary file again.
  if (primary_dir_len_ == -1) {
    int rc = Stanza::open(file, mode);
    if (rc != 0) return rc;
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", name_.c_str(), Safe(file));
    primary_dir_len_ = DirectoryLength(file);
  } else {
    int rc = secondary_.open(file, kStanzaReadOnly);
    if (rc != 0) return rc;
    KEL_TRACE(Logfile::ENG, 2, "    secondary %-14s %s\n", name_.c_str(), Safe(file));
    secondary_dir_len_ = DirectoryLength(file);
  }
  return 0;
}

int Resolve::open(const char* file, std::unique_ptr<SharedFileImage> package, int length,
                  const char* text) {
  Morvind::Sequence(Trace, 1, "Resolve open");
  // Without a keep count there is no kept_ array, and TakePackage needs its slot 0 for the package
  // name.
  if (keep_count_ < 1 || package == nullptr) return -1;
  // Validates the image with a temporary reader, so reader_ keeps serving a package that is
  // already mapped even when the new image is rejected.
  PackageReader check;
  if (package->failure != nullptr || check.Open(package->address, package->length) != kPackageOk) {
    LogMessage(KDZAE0133W, "Resolve::open", "Invalid data format in package file '%s'.",
               AsFileName(file));
    return -1;
  }
  // Buffers handed out point into the mapped package: it stays until the
  // resolver goes, and a second, different one is refused.
  const bool mapped = package_ != nullptr;
  if (mapped && std::strcmp(MappedName(), Safe(file)) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %s %s.\n", "Resolve::open: Error!",
              "Failed to resolve", Safe(file), "Only one mapped file allowed", MappedName(),
              "already exists");
    LogMessage(KDZAE0134W, "Resolve::open", "Mapped file '%s' already exists.",
               AsFileName(MappedName()));
    return -1;
  }
  // The text is opened before the package is taken. If this fails, no new package becomes mapped,
  // and the image is released with the parameter on return.
  int rc = Stanza::open(file, length, text);
  if (rc != 0) return rc;
  // The same name again is the package already mapped; the new image goes.
  if (!mapped) TakePackage(std::move(package), Safe(file));
  KEL_TRACE(Logfile::ENG, 2, "    mapped buffer %-24s %s\n", name_.c_str(), Safe(file));
  primary_dir_len_ = DirectoryLength(file);
  return 0;
}

int Resolve::close() {
  Morvind::Sequence(Trace, 2, "Resolve close");
  // A secondary file is opened after a primary one, so this one test covers both and makes a
  // repeated close harmless. Resetting the lengths lets the next open start with a primary again.
  // Kept buffers and the mapped package are untouched and outlive the descriptions.
  if (primary_dir_len_ != -1) {
    Stanza::close();
    secondary_.close();
    primary_dir_len_ = -1;
    secondary_dir_len_ = -1;
  }
  return 0;
}

// Keeps at most 99 characters. The suffix given to open stays in force and is added to the new
// name by the next lookup.
void Resolve::SetStanza(const char* name) { CopyName(stanza_, sizeof stanza_, name); }

const char* Resolve::Lookup(const char* tag, bool use_secondary) {
  Morvind::Sequence(Trace, 3, "Resolve Lookup");
  std::size_t stanza_len = std::strlen(stanza_);
  // Copied without its terminator, as CopyName adds one after the suffix. stanza_ holds at most 99
  // characters, so at least one byte remains; a suffix that does not fit is cut.
  std::memcpy(combined_, stanza_, stanza_len);
  CopyName(combined_ + stanza_len, sizeof combined_ - stanza_len, suffix_);

  const char* names[3];
  int count = 0;
  // Equal when the suffix is empty or had no room, in which case a second candidate would repeat
  // the same search.
  if (std::strcmp(combined_, stanza_) == 0) {
    names[count++] = stanza_;
  } else if (std::strstr(combined_, "Enroll") != nullptr) {
    std::size_t len = std::strlen(combined_);
    // With stanza "Parameters" and suffix "8kEnroll" the candidates are "Parameters8kEnroll",
    // "Parameters8k" and "Parameters", in that order. Finding "Enroll" guarantees at least six
    // characters, so len - 6 cannot wrap.
    std::memcpy(shortened_, combined_, len - 6);
    shortened_[len - 6] = '\0';
    names[count++] = combined_;
    names[count++] = shortened_;
    names[count++] = stanza_;
  } else {
    names[count++] = combined_;
    names[count++] = stanza_;
  }

  // Cleared for every lookup, so a miss or a primary hit does not leave an older 1 behind.
  // BuildPath reads it, so no other lookup may come between finding a relative name and building
  // its path.
  found_in_secondary_ = 0;
  // The stanza name outranks the file: a match for the suffixed stanza in the primary file wins
  // over one for the plain stanza in the secondary.
  for (int i = 0; i < count; ++i) {
    if (secondary_dir_len_ != -1 && use_secondary) {
      if (const char* v = secondary_.Get(names[i], tag)) {
        found_in_secondary_ = 1;
        return v;
      }
    }
    if (const char* v = Get(names[i], tag)) return v;
  }
  return nullptr;
}

int Resolve::Parameter(const char* tag, int& value, int def, int minimum, int maximum,
                       bool use_secondary) {
  Morvind::Sequence(Trace, 3, "Resolve Parameter");
  const char* text = Lookup(tag, use_secondary);
  int v = def;
  if (text != nullptr) {
    // Text found in a file is never compared with the required marker, so the marker has its
    // meaning just as a default.
    v = ParseInt(text);
  } else if (def == kRequiredInt) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", Safe(tag), kUndefined);
    ReportMissing("Resolve::Parameter", tag, FileName());
    value = def;
    return 1;
  }
  // Defaults pass through the same limits. With a default of 5 and a minimum of 10, a missing tag
  // yields 10, a report and a result of 1. The missing-tag exit above has to come first, or
  // INT_MIN would be clamped to the minimum and the absence hidden.
  if (v < minimum) {
    KEL_TRACE(Logfile::ENG, 1, "    %-23s = %d is below recommended value of %d\n", Safe(tag), v,
              minimum);
    ReportIntOutOfRange(v, tag, FileName());
    value = minimum;
    return 1;
  }
  if (v > maximum) {
    KEL_TRACE(Logfile::ENG, 1, "    %-23s = %d exceeds recommended value of %d\n", Safe(tag), v,
              maximum);
    ReportIntOutOfRange(v, tag, FileName());
    value = maximum;
    return 1;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-23s = %d\n", Safe(tag), v);
  value = v;
  return 0;
}

int Resolve::Parameter(const char* tag, int16_t& value, int def, int minimum, int maximum,
                       bool use_secondary) {
  int v = 0;
  int rc = Parameter(tag, v, def, minimum, maximum, use_secondary);
  // Keeps the low 16 bits: 40000 is stored as -25536, with the same bits as the unsigned value.
  // For a missing required tag the marker INT_MIN becomes 0, so the caller has to rely on the
  // return code.
  value = static_cast<int16_t>(static_cast<uint16_t>(v));
  return rc;
}

int Resolve::Parameter(const char* tag, double& value, double def, double minimum, double maximum,
                       bool use_secondary) {
  Morvind::Sequence(Trace, 3, "Resolve Parameter");
  const char* text = Lookup(tag, use_secondary);
  double v = def;
  if (text != nullptr) {
    v = std::strtod(text, nullptr);
  } else if (def == kRequiredReal) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", Safe(tag), kUndefined);
    ReportMissing("Resolve::Parameter", tag, FileName());
    value = def;
    return 1;
  }
  if (v < minimum) {
    KEL_TRACE(Logfile::ENG, 1, "    %-23s = %g is below recommended value of %g\n", Safe(tag), v,
              minimum);
    LogMessage(KDZAE0136W, "Resolve::Parameter", kOutOfRange, v, AsText(tag),
               AsFileName(FileName()));
    value = minimum;
    return 1;
  }
  if (v > maximum) {
    KEL_TRACE(Logfile::ENG, 1, "    %-23s = %g exceeds recommended value of %g\n", Safe(tag), v,
              maximum);
    LogMessage(KDZAE0136W, "Resolve::Parameter", kOutOfRange, v, AsText(tag),
               AsFileName(FileName()));
    value = maximum;
    return 1;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-23s = %g\n", Safe(tag), v);
  value = v;
  return 0;
}

int Resolve::Parameter(const char* tag, float& value, double def, double minimum, double maximum,
                       bool use_secondary) {
  double v = 0;
  int rc = Parameter(tag, v, def, minimum, maximum, use_secondary);
  // The missing-tag marker DBL_MIN is far below the range of float and becomes 0 here, so the
  // return code, not the value, tells that a required tag is absent.
  value = static_cast<float>(v);
  return rc;
}

int Resolve::Parameter(const char* tag, const char*& value, const char* def, bool use_secondary) {
  Morvind::Sequence(Trace, 3, "Resolve Parameter");
  const char* text = Lookup(tag, use_secondary);
  if (text == nullptr) {
    if (def == nullptr) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", Safe(tag), kUndefined);
      ReportMissing("Resolve::Parameter", tag, FileName());
      value = nullptr;
      return 1;
    }
    // The caller's own pointer is handed back, not a copy, so the default must live as long as the
    // value is used.
    text = def;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-23s = %s\n", Safe(tag), text);
  value = text;
  return 0;
}

const char* Resolve::File(const char* tag, bool optional) {
  Morvind::Sequence(Trace, 2, "Resolve File");
  const char* value = Lookup(tag, true);
  if (value == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", Safe(tag), kUndefined);
    if (!optional) ReportMissing("Resolve::File", tag, FileName());
    return nullptr;
  }
  const char* result;
  if (value[0] == '*') {
    // A leading "*" tries the name exactly as written first, which for a relative name means the
    // current directory, and falls back to the description's directory when it is not readable
    // there.
    result = access(value + 1, R_OK) == 0 ? value + 1 : BuildPath(value + 1);
  } else if (value[0] == '[' || value[0] == '/') {
    result = value;
  } else {
    result = BuildPath(value);
  }
  if (result != nullptr) KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", Safe(tag), result);
  return result;
}

const char* Resolve::BuildPath(const char* name) {
  const char* dir = found_in_secondary_ ? secondary_.FileName() : FileName();
  int dir_len = found_in_secondary_ ? secondary_dir_len_ : primary_dir_len_;
  if (dir == nullptr || dir_len < 0) dir_len = 0;
  std::size_t n = std::strlen(name);
  std::size_t total = static_cast<std::size_t>(dir_len) + n;
  // A slot holds 4095 characters and the terminator. With a directory of 100 and a name of 4000
  // the total is 4100, so the excess is 5 and the name loses its first five characters, keeping
  // its end.
  if (total > kPathSize - 1) {
    LogMessage(KDZAE0132W, "Resolve::File", "Exceeded limit of %d characters in a filename.",
               kPathSize);
    std::size_t excess = total - (kPathSize - 1);
    // The directory alone does not fit: no path can be made.
    if (excess > n) return nullptr;
    name += excess;
    n -= excess;
  }
  char* slot = paths_.get() + static_cast<std::size_t>(next_slot_) * kPathSize;
  // Advances the ring, so with 2 slots the third relative name overwrites the first. A caller that
  // needs a path for longer must copy it.
  next_slot_ = (next_slot_ + 1) % path_slots_;
  std::memcpy(slot, dir, static_cast<std::size_t>(dir_len));
  std::memcpy(slot + dir_len, name, n);
  slot[static_cast<std::size_t>(dir_len) + n] = '\0';
  NormalisePath(slot);
  return slot;
}

const char* Resolve::File(const char* tag, int item_size, const void*& buffer, int& count,
                          bool optional) {
  const char* path = File(tag, optional);
  if (path == nullptr) {
    buffer = nullptr;
    count = 0;
    return nullptr;
  }
  // Failure results are set in advance; the two loaders overwrite them just before returning
  // success, so their error exits need not touch buffer or count.
  count = -1;
  buffer = InvalidBuffer();
  // Both loaders divide by item_size, so zero or less has to be stopped here.
  if (item_size < 1) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", kFileError, "Invalid item size", item_size);
    return nullptr;
  }
  // With a keep count of 0 there is nowhere to hold a package, and a name such as "pkg[3]" is
  // opened as an ordinary disk file.
  if (keep_count_ > 0) {
    const char* last_close = zv_strrchr(path, ']');
    const char* last_open = zv_strrchr(path, '[');
    if (last_close != nullptr && last_close[1] == '\0' && last_open != nullptr)
      return LoadPackageEntry(path, last_open, item_size, buffer, count);
  }
  return LoadFromDisk(path, item_size, buffer, count);
}

// Splits "/d/pkg[12]" into package "/d/pkg" and reference "[12]", maps the package if none is
// mapped yet, and looks the entry up. An empty package part means the one already mapped. Names
// are compared as text, so another spelling of the same path is refused.
const char* Resolve::LoadPackageEntry(const char* path, const char* bracket, int item_size,
                                      const void*& buffer, int& count) {
  std::string package(path, static_cast<std::size_t>(bracket - path));
  std::string reference(bracket);
  if (package_ != nullptr) {
    const char* mapped = MappedName();
    if (!package.empty() && package != mapped) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %s %s.\n", kFileError, "Failed to resolve",
                package.c_str(), "Only one mapped file allowed", mapped, "already exists");
      LogMessage(KDZAE0134W, "Resolve::File", "Mapped file '%s' already exists.",
                 AsFileName(mapped));
      return nullptr;
    }
  } else {
    auto image = std::make_unique<SharedFileImage>(package.c_str(), true);
    PackageReader check;
    if (image->failure != nullptr || check.Open(image->address, image->length) != kPackageOk) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s - %s.\n", kFileError, "Invalid data in pkg file",
                package.c_str(), image->failure ? image->failure : "wrong format");
      if (image->failure != nullptr)
        LogMessage(KDZAE0155W, "Resolve::File", "Error, %s, mapping file '%s'.", image->failure,
                   AsFileName(package.c_str()));
      else
        LogMessage(KDZAE0133W, "Resolve::File", "Invalid data format in package file '%s'.",
                   AsFileName(package.c_str()));
      return nullptr;
    }
    TakePackage(std::move(image), package.c_str());
  }

  const char* mapped = MappedName();
  // Strips the brackets, "[12]" giving "12". The caller has checked that the path ends in "]", so
  // the reference has at least two characters.
  std::string key = reference.substr(1, reference.size() - 2);
  int position = 0;
  // A key made entirely of digits is always a position; an entry whose name is all digits cannot
  // be reached by that name.
  bool digits = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    // Anything longer than the entry count's digits is past the end anyway.
    if (key.size() <= 6) position = std::atoi(key.c_str());
  } else {
    position = reader_.Find(key.c_str());
  }
  PackageEntry entry;
  if (!reader_.Entry(position, &entry)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s in %s.\n", kFileError, "Invalid pkg file index",
              reference.c_str(), mapped);
    LogMessage(KDZAE0135W, "Resolve::File", "Invalid index '%s' in package file '%s'.",
               AsText(reference.c_str()), AsFileName(mapped));
    return nullptr;
  }
  // A remainder is dropped: a 10-byte entry read as 4-byte items gives a count of 2. LoadFromDisk
  // differs and rejects such a file.
  uint32_t items = entry.length / static_cast<uint32_t>(item_size);
  // An entry length is 32 bits unsigned, so with 1-byte items the count could exceed what the int
  // result can hold.
  if (items > static_cast<uint32_t>(INT_MAX)) {
    LogMessage(KDZAE0088W, "Resolve::File", "Failed to read file '%s'.", AsFileName(path));
    return nullptr;
  }
  buffer = entry.data;
  count = static_cast<int>(items);
  return path;
}

// Reads the whole file into a malloc'd buffer. The result belongs to the resolver when kept_
// exists and otherwise to the caller.
const char* Resolve::LoadFromDisk(const char* path, int item_size, const void*& buffer,
                                  int& count) {
  std::FILE* f = OpenStoredStream(path, StoredLinks::kFollow);
  if (f == nullptr) {
    LogMessage(KDZAE0004W, "Resolve::File", "Failed to open file '%s'.", AsFileName(path));
    return nullptr;
  }
  struct stat st;
  // -1 stands for a failed fstat. Like a size above INT_MAX it skips the allocation, and the null
  // data then leads to the common error exit.
  int64_t size = fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  std::size_t wanted = 0;
  void* data = nullptr;
  std::size_t got = 0;
  if (size >= 0 && size <= INT_MAX) {
    wanted = static_cast<std::size_t>(size) / static_cast<std::size_t>(item_size);
    // An empty file still gets one byte, because a null pointer has to mean failure. It succeeds
    // with a count of 0 and a buffer that must be handed back like the others.
    data = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
    if (data != nullptr) got = std::fread(data, static_cast<std::size_t>(item_size), wanted, f);
  }
  std::fclose(f);
  // The remainder test is needed besides the item count: a 10-byte file of 4-byte items reads 2 of
  // 2 wanted items and would otherwise pass with two bytes lost.
  if (data == nullptr || got != wanted || size % item_size != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %d%s %d%s.\n", kFileError, "Corrupted data, found",
              static_cast<int>(got), item_size, "-byte items in", static_cast<int>(size),
              "-byte file");
    std::free(data);
    LogMessage(KDZAE0088W, "Resolve::File", "Failed to read file '%s'.", AsFileName(path));
    return nullptr;
  }
  if (kept_) kept_->append(data);
  buffer = data;
  count = static_cast<int>(wanted);
  return path;
}

void Resolve::Delete(const void* buffer, void* replacement) {
  if (buffer == nullptr || buffer == InvalidBuffer()) return;
  void* p = const_cast<void*>(buffer);
  if (!kept_) {
    std::free(p);
    return;
  }
  // Starts at 1 so the package name is never matched. The slot is overwritten rather than removed,
  // and the destructor later frees whatever replacement it holds.
  for (int i = 1; i < kept_->size(); ++i) {
    if ((*kept_)[i] == p) {
      (*kept_)[i] = replacement;
      std::free(p);
      return;
    }
  }
  // Reached for a pointer not in the list, such as a package entry. That memory belongs to the
  // mapping and must not go to free; a replacement for it gets a new slot, as it has none to
  // inherit.
  if (!InPackage(buffer)) std::free(p);
  if (replacement != nullptr) kept_->append(replacement);
}

// Callers check the image first and call this while no package is mapped, so slot 0 is null and no
// earlier name is lost. Moving the unique_ptr does not move the image, so the address given to
// reader_ stays valid.
bool Resolve::TakePackage(std::unique_ptr<SharedFileImage> image, const char* name) {
  if (reader_.Open(image->address, image->length) != kPackageOk) return false;
  package_ = std::move(image);
  std::size_t n = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, name, n + 1);
  (*kept_)[0] = copy;
  return true;
}

void Resolve::DropPackage() {
  // The reader was opened on the image's memory, so it is reset before that memory is released.
  reader_.Reset();
  package_.reset();
  std::free((*kept_)[0]);
  (*kept_)[0] = nullptr;
}

// Gives an empty string rather than null when there is no name, so callers can compare and print
// the result directly.
const char* Resolve::MappedName() const {
  return kept_ && (*kept_)[0] ? static_cast<const char*>((*kept_)[0]) : "";
}

bool Resolve::InPackage(const void* p) const {
  if (package_ == nullptr || package_->address == nullptr) return false;
  auto at = reinterpret_cast<uintptr_t>(p);
  auto begin = reinterpret_cast<uintptr_t>(package_->address);
  // An empty entry last in the package points at its end.
  return at >= begin && at <= begin + package_->length;
}
