/*
 * Decides which strings may become path components, stanza values or stanza tags, and whether a
 * child directory really lies where its name says. The id rules build on each other: the general
 * rule is part of the rule by kind, which is part of the rule for new enrollments. Both directory
 * checks apply the general rule before they touch the file system. The id rules depend on the
 * current code page, so the same bytes can be judged differently after it changes.
 */
#include "userdata/id_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>

#include "foundation/codepage.h"
#include "userdata/result_codes.h"

namespace userdata {

bool IsValidId(const char* id) {
  if (id == nullptr || id[0] == '\0' || id[0] == '.') return false;
  std::size_t n = std::strlen(id);
  if (n > kMaxIdLength) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    // Lead and trail byte are taken together, so a trail byte 0x5c is not mistaken for a
    // backslash: 0x83 0x5c passes under code page 932. "/" is refused even as a trail byte,
    // because the file system splits a path at that byte whatever the code page. A lead byte at
    // the very end counts as a single character.
    if (c >= 0x80 && dbcsleadbyte(c) && i + 1 < n) {
      unsigned char trail = static_cast<unsigned char>(id[i + 1]);
      if (trail < 0x20 || trail == 0x7f || trail == '/') return false;
      ++i;
    }
  }
  return true;
}

bool IsValidId(IdKind kind, const char* id) {
  if (!IsValidId(id)) return false;
  return kind != IdKind::kEnrollment || std::strchr(id, '.') == nullptr;
}

namespace {

bool AsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compares the whole id without regard to case: "com1" is reserved, "COM0" and "COM10" are not.
// The length test comes first, so id[3] is there to be read.
bool IsReservedDeviceName(const char* id) {
  static constexpr const char* kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* name : kNames)
    if (strcasecmp(id, name) == 0) return true;
  // COM1-COM9 and LPT1-LPT9.
  return std::strlen(id) == 4 && (strncasecmp(id, "COM", 3) == 0 || strncasecmp(id, "LPT", 3) == 0) &&
         id[3] >= '1' && id[3] <= '9';
}

}  // namespace

bool IsNewEnrollmentId(const char* id) {
  if (!IsValidId(IdKind::kEnrollment, id)) return false;
  const std::size_t n = std::strlen(id);
  if (n > kMaxNewEnrollmentIdLength || IsReservedDeviceName(id)) return false;
  const bool double_byte_page = zv_get_cp() == kCodePage932 || zv_get_cp() == kCodePage936 ||
                                zv_get_cp() == kCodePage949 || zv_get_cp() == kCodePage950;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c >= 0x80) {
      // A double-byte character is taken whole; a single high byte only
      // after an ASCII start.
      const bool pair = double_byte_page && dbcsleadbyte(c) && i + 1 < n;
      if (i == 0 && !pair) return false;
      // The trail byte may have the value of ASCII punctuation, so it is skipped and not judged by
      // the rules below; IsValidId has already refused control bytes and "/" in it.
      if (pair) ++i;
      continue;
    }
    // "_" may lead: it is what the engine proposes for a name without
    // letters; "-" may not (it reads as an option on a command line).
    if (AsciiLetterOrDigit(c) || c == '_') continue;
    if (i == 0 || c != '-') return false;
  }
  return true;
}

int BadIdCode(IdKind kind) {
  switch (kind) {
    case IdKind::kUser:
      return kBadUserid;
    case IdKind::kEnrollment:
      return kBadEnrollid;
    case IdKind::kTask:
    case IdKind::kTopic:
      return kBadTaskid;
    case IdKind::kLanguage:
      return kBadLanguage;
    case IdKind::kScript:
      return kBadScript;
  }
  // Reached only by a value outside the enumeration. Without a default label the compiler can warn
  // when a new kind is not handled above.
  return kBadValue;
}

int CheckId(IdKind kind, const char* id) { return IsValidId(kind, id) ? kOk : BadIdCode(kind); }

bool IsStanzaSafeValue(const char* text) {
  if (text == nullptr) return true;
  std::size_t n = 0;
  // n is the number of bytes before *p, so 511 bytes pass and the 512th is refused. Bytes from
  // 0x80 up are accepted unchecked, whatever the code page.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++n)
    if ((*p < 0x20 && *p != '\t') || *p == 0x7f || n >= kMaxStoredText) return false;
  return true;
}

bool IsStanzaSafeTag(const char* text) {
  if (text == nullptr || text[0] == '\0' || !IsStanzaSafeValue(text)) return false;
  std::size_t n = std::strlen(text);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The emptiness test above makes text[n - 1] valid. Blanks inside the name are allowed: "Train
  // Pgm State" passes.
  if (blank(text[0]) || blank(text[n - 1]) || text[0] == '#' || text[0] == '\\') return false;
  return std::strchr(text, '=') == nullptr;
}

int CheckChildDirectory(const char* root, const char* id) {
  if (root == nullptr || root[0] == '\0' || !IsValidId(id)) return -2;
  int root_fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return errno == ENOENT ? -1 : -2;
  // A path descriptor needs no read permission on the directory itself.
  int fd = ::openat(root_fd, id, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved at once, because close may overwrite errno before it is examined.
  int err = errno;
  ::close(root_fd);
  // A link or a plain file fails the open with ENOTDIR and so gives -2; only a missing entry gives
  // -1.
  if (fd < 0) return err == ENOENT ? -1 : -2;
  ::close(fd);
  return 0;
}

int ResolveChildDirectory(const char* root, const char* id, std::string* real) {
  real->clear();
  if (root == nullptr || root[0] == '\0' || !IsValidId(id)) return -2;
  std::unique_ptr<char, decltype(&std::free)> real_root(realpath(root, nullptr), &std::free);
  if (!real_root) return errno == ENOENT ? -1 : -2;
  std::string path = std::string(root) + "/" + id;
  std::unique_ptr<char, decltype(&std::free)> real_dir(realpath(path.c_str(), nullptr), &std::free);
  if (!real_dir) return errno == ENOENT ? -1 : -2;
  std::string expected = std::string(real_root.get());
  // Avoids a double slash when the root is "/": id "ann" gives "/ann" there and "/data/users/ann"
  // below "/data/users".
  if (expected != "/") expected += "/";
  expected += id;
  // The resolved path must match byte for byte. A link to another directory therefore fails even
  // when its target lies in the same root, while a root that is itself a link is fine, since it
  // was resolved first.
  if (expected != real_dir.get()) return -2;
  struct stat st;
  if (stat(real_dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return -2;
  *real = real_dir.get();
  return 0;
}

}  // namespace userdata
