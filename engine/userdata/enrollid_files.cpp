/*
 * Does the file work beneath the enrollment operations: status words, number parsing, listings,
 * copies and new enrollment files. CopyFilePreserving and WriteNewEnrollmentFile share one scheme:
 * fill a held temporary file, rename it over the target, then sync the directory, so a reader of
 * the target finds the old contents or the new, not a part. PatchPackageNames writes in place
 * instead, and Copy_Enrollid applies it to a copy before the target's enrollment file exists.
 * LowestFreeNumber draws on both the enrollment files and the names of the acoustic files.
 */
#include "userdata/enrollid_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "foundation/fd_io.h"
#include "foundation/file_list.h"
#include "foundation/file_replacement.h"
#include "foundation/held_entries.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"

namespace userdata::enroll_detail {

char g_edes_path[kPathSize];
char g_trn_path[kPathSize];

namespace {

// The position is the status number minus one, so the order is bound to the enum from kRecording
// to kComplete.
constexpr const char* kWords[] = {"Recording", "Training", "Failed", "Complete"};

bool ReadAt(int fd, unsigned char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t r = ::pread(fd, data, n, offset);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes, a failure here; a short read just goes round
    // again.
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  return true;
}

bool WriteAt(int fd, const unsigned char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

void SyncDirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // For "a/b" this gives "a", for "/b" the root, and for "b" the current directory.
  std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  ScopedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

const char* StatusWord(int status) {
  if (status < Enrollid::kRecording || status > Enrollid::kComplete) return nullptr;
  return kWords[status - 1];
}

int StatusNumber(const char* word) {
  if (word == nullptr) return -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(word, kWords[i]) == 0) return i + 1;
  return -1;
}

// Reads a leading decimal number: "12x" gives 12, and null or text without digits gives 0. Values
// beyond int are clamped, since a plain cast could turn them into some other number.
int ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int16_t SampleRateOf(Stanza& file) {
  const char* value = file.Get("Enroll", "Sample_Rate");
  if (value == nullptr) value = file.Get("Info", "samplingrate");
  return value ? static_cast<int16_t>(ParseDecimal(value)) : int16_t{11};
}

// 7 gives "07" and 42 gives "42". Above 99 only the last two digits would remain, so the range has
// to be checked first.
void TwoDigits(int n, char out[3]) {
  out[0] = static_cast<char>('0' + n / 10 % 10);
  out[1] = static_cast<char>('0' + n % 10);
  out[2] = '\0';
}

bool TwoDigitNumber(const char* version, char out[3]) {
  int n = ParseDecimal(version);
  if (n < kLowestNumber || n > kHighestNumber) return false;
  TwoDigits(n, out);
  return true;
}

bool ListNames(const char* dir, const char* ext, std::vector<std::string>* names) {
  names->clear();
  FileList listing("Enrollid");
  if (listing.Open(dir, FILELIST_FILES, ext) != 0) return false;
  char* entry = nullptr;
  while (listing.Next(&entry) == 0) names->emplace_back(entry);
  return true;
}

// Returns the lowest number not in use, 0 when all are taken, or -1 when a listing fails. A caller
// has to treat both 0 and -1 as having no number.
int LowestFreeNumber(const char* dir, const char* skip) {
  std::vector<std::string> names;
  if (!ListNames(dir, "eid", &names)) return -1;
  bool taken[kHighestNumber + 1] = {};
  for (const std::string& name : names) {
    if (skip && name == skip) continue;
    std::string path = std::string(dir) + "/" + name;
    Stanza file("Enrollid");
    // An enrollment file that cannot be opened is passed over here; its number is then blocked
    // only by its acoustic files, in the second pass.
    if (file.open(path.c_str(), kStanzaReadOnly) != 0) continue;
    const char* version = file.Get("Enroll", "Version");
    // Numbers outside 1 to 99 block nothing.
    int n = version ? ParseDecimal(version) : 1;
    if (n >= kLowestNumber && n <= kHighestNumber) taken[n] = true;
  }
  // Acoustic files block their number even without an enrollment file, or a new enrollment could
  // end up sharing their names.
  std::vector<std::string> all;
  if (!ListNames(dir, "*", &all)) return -1;
  for (const std::string& name : all)
    if (const int n = AcousticFileNumber(name)) taken[n] = true;
  for (int n = kLowestNumber; n <= kHighestNumber; ++n)
    if (!taken[n]) return n;
  return 0;
}

// Looks for a digit, a dot, a letter and two final digits: "us11.k07" has its dot at 4 and length
// 8, which gives 7. The first dot decides, so "a.b1.k07" gives 0.
int AcousticFileNumber(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || name.size() != dot + 4) return 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!digit(name[dot - 1]) || !letter(name[dot + 1]) || !digit(name[dot + 2]) ||
      !digit(name[dot + 3]))
    return 0;
  const int n = (name[dot + 2] - '0') * 10 + (name[dot + 3] - '0');
  return n >= kLowestNumber && n <= kHighestNumber ? n : 0;
}

// The first dot divides a name: "a.b.c" gives "a" here and ".b.c" from ExtPart. Without a dot the
// whole name is the id.
std::string IdPart(const std::string& name) { return name.substr(0, name.find('.')); }

std::string ExtPart(const std::string& name) {
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool CopyFilePreserving(const char* src, const char* dst) {
  // A link in the user's directory could name any file the engine may read.
  ScopedFd in(OpenStoredFile(src, O_RDONLY, StoredLinks::kRefuse));
  if (in.get() < 0) return false;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Refuses to copy a file onto itself, whether dst is the same path, a hard link or a symbolic
  // link to it.
  struct stat dst_st;
  if (::stat(dst, &dst_st) == 0 && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)
    return false;

  // Hidden and held while written, as the shared replacement's temporaries
  // are: a kill leaves nothing a listing takes, and start-up sweeps it.
  std::string temp = ReplacementTempPattern(dst);
  const int raw = MakeHeldFile(&temp);
  if (raw < 0) return false;
  ScopedFd out(raw);

  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(in.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!WriteAll(out.get(), buf, static_cast<std::size_t>(r))) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // Ownership is kept where the process may give it, as cp -p does.
    (void)!::fchown(out.get(), st.st_uid, st.st_gid);
    // Set after the owner, because changing the owner may clear the set-user and set-group bits.
    ok = ::fchmod(out.get(), st.st_mode & 07777) == 0;
  }
  if (ok) {
    // Set after the last write, which would otherwise move the modification time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out.get(), times) == 0;
  }
  // On disk before it replaces anything, and the rename on disk after.
  if (ok) ok = ::fsync(out.get()) == 0;
  // Renamed while still open and held; removed before its lock goes.
  if (ok) ok = ::rename(temp.c_str(), dst) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The bytes are synced; closing can no longer lose them.
  (void)::close(out.release());
  SyncDirectoryOf(dst);
  return true;
}

bool WriteNewEnrollmentFile(const std::string& template_path, const std::string& edes,
                            const std::function<bool(Stanza&)>& fill) {
  std::string stage = ReplacementTempPattern(edes);
  ScopedFd held(MakeHeldFile(&stage));
  if (held.get() < 0) return false;
  // Applies when there is no template; otherwise the template's own mode replaces it.
  mode_t mode = 0644;
  bool ok = true;
  if (!template_path.empty()) {
    // A template is a stanza file: one past that bound is not copied.
    ScopedFd in(OpenStoredFile(template_path.c_str(), O_RDONLY, StoredLinks::kRefuse,
                               kStanzaFileBound, nullptr));
    struct stat st;
    ok = in.get() >= 0 && ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) mode = st.st_mode & 07777;
    char buf[8192];
    while (ok) {
      const long long got = ReadFull(in.get(), buf, sizeof buf);
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      ok = WriteAll(held.get(), buf, static_cast<std::size_t>(got));
    }
  }
  ok = ok && ::fchmod(held.get(), mode) == 0;
  if (ok) {
    // Its rewrite keeps the mode set above.
    Stanza file("Enrollid");
    ok = file.open(stage.c_str(), kStanzaReadWrite) == 0 && fill(file);
    // The close stands first so that it runs even after a failed fill; its result also tells
    // whether the changes were written.
    ok = file.close() == 0 && ok;
  }
  ok = ok && ::rename(stage.c_str(), edes.c_str()) == 0;
  if (!ok) {
    ::unlink(stage.c_str());
    return false;
  }
  const std::size_t slash = edes.rfind('/');
  ScopedFd dir(::open(slash == std::string::npos ? "." : edes.substr(0, slash).c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return true;
}

// A missing file counts as success, so removal can be repeated.
bool RemoveIfPresent(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }

int PatchPackageNames(const char* path, const char number[3]) {
  constexpr int kOpenError = 62;
  constexpr std::size_t kHead = 8;
  constexpr std::size_t kEntry = 8;
  ScopedFd fd(OpenStoredFile(path, O_RDWR, StoredLinks::kRefuse));
  if (fd.get() < 0) return kOpenError;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kOpenError;
  std::size_t size = static_cast<std::size_t>(st.st_size);
  unsigned char head[kHead];
  if (size < kHead || !ReadAt(fd.get(), head, kHead, 0)) return kOpenError;
  // Bytes 4 to 7 hold the table length, counted from the start of the file. A length of 32 gives
  // 32 / 8 - 1 = 3 entries, at offsets 8, 16 and 24; below 16 there are none and nothing is
  // written.
  std::size_t table = LoadLe32(head + 4);
  // A table longer than the file would have us write past its end.
  if (table > size) return kOpenError;
  if (table < 2 * kEntry) return 0;
  std::size_t entries = table / kEntry - 1;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[table]);
  if (!ReadAt(fd.get(), bytes.get(), table, 0)) return kOpenError;
  for (std::size_t i = 0; i < entries; ++i) {
    // Byte 0 stays and bytes 1 and 2 take the digits, so "b03" becomes "b07" for number 07.
    unsigned char* name = bytes.get() + kHead + kEntry * i;
    name[1] = static_cast<unsigned char>(number[0]);
    name[2] = static_cast<unsigned char>(number[1]);
  }
  // The table goes back with its length unchanged, so the data behind it does not move.
  if (!WriteAt(fd.get(), bytes.get(), table, 0)) return kOpenError;
  // Closed by hand so that an error on closing is reported; release keeps ScopedFd from closing
  // the descriptor again.
  if (::close(fd.release()) != 0) return kOpenError;
  return 0;
}

}  // namespace userdata::enroll_detail
