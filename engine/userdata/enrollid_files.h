#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "userdata/enrollid.h"

// Internals of Enrollid shared by its source files.
namespace userdata::enroll_detail {

constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kTextSize = 512;
constexpr int kAttempts = 3;
constexpr int kLowestNumber = 1;
constexpr int kHighestNumber = 99;

// Enrollment file path and training status file path of the last
// operation.
extern char g_edes_path[kPathSize];
extern char g_trn_path[kPathSize];

// Status words, by status number 1 to 4; null outside.
const char* StatusWord(int status);
// Status number of word, -1 when it is none of the four.
int StatusNumber(const char* word);

// Decimal value with leading blanks and a sign, up to the first
// non-digit; 0 when there is none, clamped to the int range.
int ParseDecimal(const char* text);

// The sample rate of an open enrollment file: "Enroll" "Sample_Rate",
// else "Info" "samplingrate", else 11.
int16_t SampleRateOf(Stanza& file);

// n (1 to 99) as two digits and a NUL.
void TwoDigits(int n, char out[3]);

// The two-digit enrollment number of a "Version" text ("3", "03" and
// " 3" all give "03"); false when it is not a number from 1 to 99.
bool TwoDigitNumber(const char* version, char out[3]);

// The lowest number from 1 to 99 that no readable ".eid" file of dir
// carries ("Version" absent counts as 1), skipping the file named skip
// (may be null), and that no acoustic file left in dir carries (a new
// enrollment must not start from files it did not write). 0 when all are
// taken, -1 when dir cannot be listed.
int LowestFreeNumber(const char* dir, const char* skip);

// The enrollment number (1 to 99) an acoustic file name carries:
// "<stem>.<letter>NN" with a stem that ends in a digit (a rate). 0 for
// any other name.
int AcousticFileNumber(const std::string& name);

// Names of the files of dir with the extension pattern (FileList rules);
// false when dir cannot be listed.
bool ListNames(const char* dir, const char* ext, std::vector<std::string>* names);

// The part of a file name before its first "."; the name itself when it
// has none.
std::string IdPart(const std::string& name);
// The part from the first "." on; empty when there is none.
std::string ExtPart(const std::string& name);

// Copies the regular file src to dst as "cp -p" would: the contents, then
// the mode, the owner where allowed and the access and modification
// times. dst is written beside itself, synced and renamed into place (and
// its directory synced), so a failure leaves no partial dst; a src that
// is dst, or that is a link, fails. False on failure.
bool CopyFilePreserving(const char* src, const char* dst);

// Writes the enrollment file edes in one step: the contents of
// template_path (none when empty) with fill's changes go to a hidden
// temporary, held while it is made, which then takes the name (and the
// directory is synced). Until then no enrollment of that id is listed; a
// kill leaves only the temporary, which the next start-up sweeps. False on
// failure, nothing left.
bool WriteNewEnrollmentFile(const std::string& template_path, const std::string& edes,
                            const std::function<bool(Stanza&)>& fill);

// unlink that accepts a missing file: true when path is gone.
bool RemoveIfPresent(const char* path);

// Little-endian 32-bit load.
inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Renames the entries of the package file at path: the second and third
// characters of every entry name become number (two digits). 0; 62 when
// the file cannot be opened, read or written, or its table length does
// not fit the file.
int PatchPackageNames(const char* path, const char number[3]);

}  // namespace userdata::enroll_detail

// Opens the enrollment file for one operation by the hold rules: while the
// owner holds the file of the same path, the held object is used (and a
// persistent open re-reads it in the held mode); otherwise the owner's
// object when it holds nothing, else a private one. Closes at the end
// unless held.
class Enrollid::Access {
 public:
  explicit Access(Enrollid* owner) : owner_(owner) {}
  ~Access() { (void)Finish(); }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // One attempt; the held file as it is when its path matches. 0 or -1.
  int Direct(const char* path, int mode);
  // From disk, up to attempts attempts. 0 or 62.
  int Persistent(const char* path, int mode, int attempts);
  Stanza* file() { return file_; }
  bool held() const { return held_; }
  // Closes now unless held: 0, or the close's failure.
  int Finish();

 private:
  Stanza* Choose(const char* path);

  Enrollid* owner_;
  Stanza local_{"Enrollid"};
  Stanza* file_ = nullptr;
  bool held_ = false;
};
