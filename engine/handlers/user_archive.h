#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The speech user archive: the regular files at the top of one user's
// directory in one file, each compressed with plisk when that makes it
// smaller, else stored. All integers little-endian, no gaps:
//
//   header, 24 bytes
//     0  char[8]  magic "VEVOVARA" (no NUL)
//     8  char[8]  the user id's first eight characters, zero-padded
//    16  u32      format version, 1
//    20  u16      1
//    22  u16      0
//   then one record per file until the end of the archive:
//     0  u16      coding: 0 stored, 1 plisk
//     2  u16      name length with its NUL
//     4  u32      stored length (bytes of data in the record)
//     8  u32      full length (the file's size)
//    12  name, NUL-terminated; then the data
//
// No count, checksum or end marker: the archive ends with its last record.
namespace user_archive {

inline constexpr char kMagic[8] = {'V', 'E', 'V', 'O', 'V', 'A', 'R', 'A'};
inline constexpr std::size_t kMagicSize = sizeof kMagic;
inline constexpr std::size_t kUserFieldSize = 8;
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr uint16_t kHeaderWord1 = 1;
inline constexpr uint16_t kHeaderWord2 = 0;

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kUserAt = 8;
inline constexpr std::size_t kVersionAt = 16;
inline constexpr std::size_t kWord1At = 20;
inline constexpr std::size_t kWord2At = 22;

inline constexpr std::size_t kRecordHeadSize = 12;
inline constexpr std::size_t kCodingAt = 0;
inline constexpr std::size_t kNameLengthAt = 2;
inline constexpr std::size_t kStoredLengthAt = 4;
inline constexpr std::size_t kFullLengthAt = 8;

static_assert(kUserAt == kMagicAt + kMagicSize && kVersionAt == kUserAt + kUserFieldSize);
static_assert(kWord1At == kVersionAt + 4 && kWord2At == kWord1At + 2 && kHeaderSize == kWord2At + 2);
static_assert(kNameLengthAt == kCodingAt + 2 && kStoredLengthAt == kNameLengthAt + 2);
static_assert(kFullLengthAt == kStoredLengthAt + 4 && kRecordHeadSize == kFullLengthAt + 4);

enum Coding : uint16_t { kStored = 0, kPlisk = 1 };

// No file of a user directory comes near this (the largest the engine reads
// from one, an adapted model, is refused above it too): a larger member is
// no user file. The writer fails on such a file and the reader refuses the
// archive before it reads the member, so a restore never holds the engine
// up for longer than copying one user's files takes.
inline constexpr uint64_t kLargestMember = uint64_t{256} << 20;
// plisk works on whole buffers: the packed and the expanded form are held
// at once. Larger files are stored and copied in pieces both ways, so a
// save or restore never holds more than twice this.
inline constexpr uint64_t kLargestPliskMember = uint64_t{64} << 20;
// Piece size of stored members on their way through.
inline constexpr std::size_t kCopyPiece = std::size_t{64} << 10;

struct Header {
  char magic[kMagicSize];
  char user[kUserFieldSize];
  uint32_t version;
  uint16_t word1;
  uint16_t word2;
};

struct RecordHead {
  uint16_t coding;
  uint16_t name_length;  // with the NUL
  uint32_t stored_length;
  uint32_t full_length;
};

// A header for user (its first eight characters, zero-padded).
Header MakeHeader(const char* user);
void StoreHeader(const Header& h, uint8_t out[kHeaderSize]);
Header LoadHeader(const uint8_t in[kHeaderSize]);
void StoreRecordHead(const RecordHead& r, uint8_t out[kRecordHeadSize]);
RecordHead LoadRecordHead(const uint8_t in[kRecordHeadSize]);

// True when the header's user field names user: equal over at most
// eight characters.
bool UserMatches(const Header& h, const char* user);

// A file name of one path component (NAME_MAX), without its NUL.
inline constexpr std::size_t kMaxRecordNameLength = 255;

// True when a record's name (name_length bytes with the NUL) can be made
// in the user directory: a plain file name of 1 to 255 bytes, no "/", not
// beginning with "." (hidden, ".", ".."), NUL last and nowhere before.
bool IsPlainRecordName(const char* name, std::size_t name_length);

// True when a record's name is one the archive writer makes: a plain
// record name <stem>.<type> whose stem (up to the last ".") is made of the
// engine's id characters (userdata::IsValidId) and whose type is 1 to
// kMaxTypeLength ASCII letters and digits. The writer leaves other files
// out, so a reader that meets one holds a damaged archive.
inline constexpr std::size_t kMaxTypeLength = 8;
bool IsMemberName(const char* name);

// The user file of user: "<user>.uid".
inline constexpr char kUserFileType[] = "uid";
std::string UserFileName(const char* user);

// True when name is a user file ("<id>.uid") whose id begins with the
// header's user field: the archived user's own record. An archive without
// one would restore a directory that is no user.
bool IsArchivedUserFile(const Header& h, const char* name);

// True for the user and session lock files. They belong to the engine that
// made them: a save leaves them out and a restore skips them, or the
// restored user would stay locked by nobody.
bool IsLockFileName(const char* name);

// Every write of the archive code (the archive and restored files) goes
// through this call; tests install one that fails part way. Null puts
// write(2) back. Returns the previous one.
using FileWriteFn = ssize_t (*)(int fd, const void* bytes, std::size_t count);
FileWriteFn SetFileWrite(FileWriteFn fn);

}  // namespace user_archive

// Writes the archive of the user's directory to path (the final name: the
// archive is written under a temporary name beside it and renamed when
// complete, so a failure never leaves a partial archive there nor removes
// an older one). *size receives the bytes written, also on failure.
// Members go in name order with the user files last, the user's own file
// the very last: an archive cut at a record boundary has none. Files whose
// stem belongs to nothing of the user (MemberStems) are left out, traced.
// 0; 90 unknown user (KDZAE0087W); 62 a file or the directory cannot be
// opened (KDZAE0004W); 63 a write fails (KDZAE0019W); 64 a file cannot be
// read whole or is larger than kLargestMember (KDZAE0088W); 61 out of
// memory.
int CreateArchive(const char* user, const char* path, uint32_t* size);

// Recreates user from the archive at path. The whole archive is checked
// and extracted into a hidden directory of the users root first; only then
// does it take the place of the user's directory, and the old directory
// is removed last. On any failure the user stays as it was. The archived
// user's file is restored as "<user>.uid" (an archive of an id with the
// same first eight characters makes a whole user of the requested id).
// The user file may stand anywhere (earlier writers put it first). Stored
// members are copied in pieces; a member over kLargestMember (packed ones
// over kLargestPliskMember) is refused from its record head.
// 0; 62 open failure (KDZAE0004W); 64 short or malformed archive, a
// member name the writer never makes (a stem of nothing of this user
// included), a member too large, or no user file in the archive
// (KDZAE0088W, KDZAE0275W); 66 a record that does not expand to its
// length (KDZAE0277W) or a users root that cannot take the user
// (KDZAE0143W); 63 write failure (KDZAE0019W); 90 a user id that cannot be
// a directory name, a link in place of the user's directory, or a header
// naming another user (KDZAE0276W); 61 out of memory.
int ExtractArchive(const char* user, const char* path);
