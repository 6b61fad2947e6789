/*
 * Turns archive headers and record heads into fixed byte layouts and back, and holds the naming
 * rules that writer and reader share. Fields are moved one at a time to set offsets, so padding in
 * the structs never reaches the file. The name tests build on one another: a plain record name,
 * then a member name with a valid id and type, then a user file whose id matches the header.
 */
#include <cstring>
#include <string>

#include "handlers/user_archive.h"
#include "protocol/wire.h"
#include "userdata/id_check.h"

namespace user_archive {

// The field starts zeroed, so a short id is padded with NULs; one that fills the field has no NUL,
// and a longer one is cut. A null user gives an empty field.
Header MakeHeader(const char* user) {
  Header h{};
  std::memcpy(h.magic, kMagic, kMagicSize);
  std::size_t n = user ? ::strnlen(user, kUserFieldSize) : 0;
  if (n > 0) std::memcpy(h.user, user, n);
  h.version = kFormatVersion;
  h.word1 = kHeaderWord1;
  h.word2 = kHeaderWord2;
  return h;
}

void StoreHeader(const Header& h, uint8_t out[kHeaderSize]) {
  std::memcpy(out + kMagicAt, h.magic, kMagicSize);
  std::memcpy(out + kUserAt, h.user, kUserFieldSize);
  wire::StoreU32(out + kVersionAt, h.version);
  wire::StoreU16(out + kWord1At, h.word1);
  wire::StoreU16(out + kWord2At, h.word2);
}

Header LoadHeader(const uint8_t in[kHeaderSize]) {
  Header h{};
  std::memcpy(h.magic, in + kMagicAt, kMagicSize);
  std::memcpy(h.user, in + kUserAt, kUserFieldSize);
  h.version = wire::LoadU32(in + kVersionAt);
  h.word1 = wire::LoadU16(in + kWord1At);
  h.word2 = wire::LoadU16(in + kWord2At);
  return h;
}

void StoreRecordHead(const RecordHead& r, uint8_t out[kRecordHeadSize]) {
  wire::StoreU16(out + kCodingAt, r.coding);
  wire::StoreU16(out + kNameLengthAt, r.name_length);
  wire::StoreU32(out + kStoredLengthAt, r.stored_length);
  wire::StoreU32(out + kFullLengthAt, r.full_length);
}

RecordHead LoadRecordHead(const uint8_t in[kRecordHeadSize]) {
  RecordHead r{};
  r.coding = wire::LoadU16(in + kCodingAt);
  r.name_length = wire::LoadU16(in + kNameLengthAt);
  r.stored_length = wire::LoadU32(in + kStoredLengthAt);
  r.full_length = wire::LoadU32(in + kFullLengthAt);
  return r;
}

// The padding NUL is compared too, so abc does not match abcd, but ids alike in their first eight
// characters do match.
bool UserMatches(const Header& h, const char* user) {
  if (!user) return false;
  // A field of eight characters has no NUL; strncmp stops at eight.
  return std::strncmp(h.user, user, kUserFieldSize) == 0;
}

bool IsPlainRecordName(const char* name, std::size_t name_length) {
  if (!name || name_length < 2 || name_length > kMaxRecordNameLength + 1) return false;
  if (name[name_length - 1] != '\0') return false;
  // A NUL inside would make the C string shorter than the recorded length.
  if (std::memchr(name, '\0', name_length - 1) != nullptr) return false;
  // This also refuses "." and "..", and the slash test below keeps a restored file inside its
  // directory.
  if (name[0] == '.') return false;
  return std::memchr(name, '/', name_length - 1) == nullptr;
}

bool IsMemberName(const char* name) {
  if (!name || !IsPlainRecordName(name, std::strlen(name) + 1)) return false;
  // The last dot splits id from type: a.b.eid gives a.b and eid.
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return false;
  const std::size_t type_length = std::strlen(dot + 1);
  if (type_length == 0 || type_length > kMaxTypeLength) return false;
  for (const char* p = dot + 1; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return userdata::IsValidId(std::string(name, static_cast<std::size_t>(dot - name)).c_str());
}

std::string UserFileName(const char* user) {
  return std::string(user ? user : "") + "." + kUserFileType;
}

bool IsArchivedUserFile(const Header& h, const char* name) {
  if (!IsMemberName(name)) return false;
  const char* dot = std::strrchr(name, '.');
  if (std::strcmp(dot + 1, kUserFileType) != 0) return false;
  const std::string id(name, static_cast<std::size_t>(dot - name));
  return UserMatches(h, id.c_str());
}

bool IsLockFileName(const char* name) {
  return name && (std::strcmp(name, "lockuser") == 0 || std::strcmp(name, "locksess") == 0);
}

}  // namespace user_archive
