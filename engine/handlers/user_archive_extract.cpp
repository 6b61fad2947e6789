#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/plisk.h"
#include "foundation/stored_file.h"
#include "handlers/archive_path.h"
#include "handlers/staged_user.h"
#include "handlers/user_archive.h"
#include "handlers/user_archive_check.h"
#include "handlers/user_archive_io.h"
#include "handlers/user_archive_stems.h"
#include "protocol/return_codes.h"
#include "userdata/id_check.h"
#include "userdata/userid.h"

using namespace user_archive;

namespace {

constexpr const char* kExtractRoutine = "ExtractArchive";
constexpr int kExtractHelperLevel = 3;
constexpr int kExtractDetailLevel = 2;
constexpr mode_t kFileMode = 0644;
// One 12-bit plisk code stands for at most 2,047 bytes, so no stream
// expands by more than this: a longer declared length is not a plisk
// record, and nothing is allocated for it.
constexpr uint64_t kMaxExpansion = 2047 * 2 / 3 + 1;
constexpr uint64_t kExpansionSlack = 2047;

// Printable form of the magic for the message.
std::string MagicText(const Header& h) {
  std::string s(h.magic, kMagicSize);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return s;
}

std::string UserText(const Header& h) {
  std::string s(h.user, ::strnlen(h.user, kUserFieldSize));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) c = '?';
  return s;
}

// Every refusal says why in the trace stream, whatever its trace level:
// the reply carries only the code.
int Refuse(const char* path, int rc, const std::string& why) {
  Log_Archive_Refusal(kExtractRoutine, path ? path : "", why);
  return rc;
}

int BadArchive(const char* path, const std::string& why) {
  LogMessage(KDZAE0088W, kExtractRoutine, "Failed to read file '%s'.", AsFileName(path));
  return Refuse(path, TQ_RC_SERVER_FILE_READ_ERROR, why);
}

// The record's declared lengths are possible within what is left of the
// archive; else why they are not.
const char* CheckLengths(const RecordHead& r, uint64_t remaining) {
  if (r.coding != kStored && r.coding != kPlisk) return "unknown record coding";
  if (uint64_t{r.name_length} + r.stored_length > remaining) return "record beyond end of archive";
  if (r.full_length > kLargestMember || r.stored_length > kLargestMember)
    return "record larger than any user file";
  if (r.coding == kPlisk && r.full_length > kLargestPliskMember) return "packed record too large";
  if (r.coding == kStored && r.stored_length != r.full_length)
    return "stored record lengths differ";
  if (r.coding == kPlisk && r.full_length > r.stored_length * kMaxExpansion + kExpansionSlack)
    return "record full length beyond its data";
  return nullptr;
}

}  // namespace

int ExtractArchive(const char* user, const char* path) {
  Morvind::Sequence(Trace, kExtractHelperLevel, kExtractRoutine);
  if (userdata::CheckId(userdata::IdKind::kUser, user) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "ExtractArchive: Error", "invalid user id");
    return Refuse(path, TQ_RC_BAD_USERID,
                  std::string("user id '") + (user ? user : "") + "' cannot name a user");
  }

  off_t archive_bytes = 0;
  ScopedFd in(OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse, kStreamedFile, &archive_bytes));
  const int open_error = errno;
  if (!in.ok()) {
    Log_Archive_Refusal(kExtractRoutine, path,
                        open_error == EINVAL ? "not a regular file" : std::strerror(open_error));
    LogMessage(KDZAE0004W, kExtractRoutine, "Failed to open file '%s'.", AsFileName(path));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  const uint64_t archive_size = static_cast<uint64_t>(archive_bytes);

  uint8_t header_bytes[kHeaderSize];
  if (ReadFull(in.get(), header_bytes, sizeof header_bytes) !=
      static_cast<long long>(sizeof header_bytes))
    return BadArchive(path, "shorter than an archive header");
  const Header header = LoadHeader(header_bytes);
  if (std::memcmp(header.magic, kMagic, kMagicSize) != 0 || header.version != kFormatVersion) {
    const std::string magic = MagicText(header);
    LogMessage(KDZAE0275W, kExtractRoutine,
               "Invalid format in archive file '%s', header id '%s', header version %d.",
               AsFileName(path), AsText(magic.c_str()), static_cast<int32_t>(header.version));
    return Refuse(
        path, TQ_RC_SERVER_FILE_READ_ERROR,
        "no user archive: header id '" + magic + "', version " + std::to_string(header.version));
  }
  if (!UserMatches(header, user)) {
    const std::string stored = UserText(header);
    LogMessage(KDZAE0276W, kExtractRoutine, "Specified userid '%s' does not match userid in archive '%s'.",
               AsText(user), AsText(stored.c_str()));
    return Refuse(path, TQ_RC_BAD_USERID, "it holds user '" + stored + "', not '" + user + "'");
  }

  Userid users;
  const std::string root = users.Root();
  StagedUser staged;
  switch (staged.Open(root, user)) {
    case StagedUser::kOk:
      break;
    case StagedUser::kNotADirectory:
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s/%s\n", "ExtractArchive: Error",
                "Not a user directory:", root.c_str(), user);
      return Refuse(path, TQ_RC_BAD_USERID,
                    "no user directory at " + root + "/" + user + " (a link or another file)");
    default: {
      const std::string dir = root + "/" + user;
      LogMessage(KDZAE0143W, kExtractRoutine, "Failed to create directory '%s'.", AsFileName(dir.c_str()));
      return Refuse(path, TQ_RC_SERVER_PROCESS_ERROR,
                    "the users root " + root + " cannot take the user");
    }
  }

  uint64_t remaining = archive_size >= kHeaderSize ? archive_size - kHeaderSize : 0;
  const std::string own_file = UserFileName(user);
  bool have_own_file = false;
  std::vector<std::string> members;
  std::set<std::string> seen;
  WorkBuffer buffer;
  for (;;) {
    uint8_t head_bytes[kRecordHeadSize];
    long long got = ReadFull(in.get(), head_bytes, sizeof head_bytes);
    if (got == 0) break;
    if (got != static_cast<long long>(sizeof head_bytes)) {
      LogMessage(KDZAE0088W, kExtractRoutine, "Failed to read file '%s'.", AsFileName(path));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s\n", "ExtractArchive: Error",
                "reading header ... found", static_cast<int>(got), "bytes?");
      return Refuse(path, TQ_RC_SERVER_FILE_READ_ERROR, "record head cut short");
    }
    remaining = remaining >= kRecordHeadSize ? remaining - kRecordHeadSize : 0;
    const RecordHead r = LoadRecordHead(head_bytes);
    // Checked before anything is read or allocated for the record.
    if (const char* why = CheckLengths(r, remaining)) return BadArchive(path, why);

    char name_bytes[kMaxRecordNameLength + 1];
    if (r.name_length > sizeof name_bytes) return BadArchive(path, "bad record name");
    if (ReadFull(in.get(), name_bytes, r.name_length) != static_cast<long long>(r.name_length))
      return BadArchive(path, "record cut short");
    remaining -= r.name_length;
    if (!IsPlainRecordName(name_bytes, r.name_length)) return BadArchive(path, "bad record name");
    const char* name = name_bytes;
    remaining -= r.stored_length;

    if (IsLockFileName(name)) {
      if (::lseek(in.get(), static_cast<off_t>(r.stored_length), SEEK_CUR) < 0)
        return BadArchive(path, "record cut short");
      continue;
    }
    // A damaged name would restore a file nobody reads in place of one the
    // user needs: the whole archive is refused.
    if (!IsMemberName(name)) return BadArchive(path, "record name the writer never makes");
    // The writer archives each file once: a second copy would replace the
    // first, and which one the user gets is not for the archive to decide.
    if (!seen.insert(name).second)
      return BadArchive(path, std::string("member '") + name + "' is in the archive twice");
    members.emplace_back(name);
    std::string target = name;
    if (IsArchivedUserFile(header, name)) {
      // The first user file of the archived id becomes the requested
      // user's; the user's own file, when it follows, replaces it.
      if (!have_own_file || target == own_file) target = own_file;
      have_own_file = true;
    }
    const std::string file = staged.stage_path() + "/" + target;
    // raw open: a member made anew in the staging directory the engine has
    // just created for itself; nothing else can lie there.
    ScopedFd outfd(::openat(staged.dir_fd(), target.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!outfd.ok()) {
      const std::string why = std::strerror(errno);
      LogMessage(KDZAE0004W, kExtractRoutine, "Failed to open file '%s'.", AsFileName(file.c_str()));
      return Refuse(path, TQ_RC_SERVER_FILE_OPEN_ERROR,
                    "cannot make restored file '" + target + "': " + why);
    }
    const int full = static_cast<int>(r.full_length);
    bool wrote = false;
    if (r.coding == kPlisk) {
      // Packed data, then room for the expanded file behind it.
      const std::size_t stored = r.stored_length;
      if (!buffer.Reserve(stored + r.full_length))
        return Refuse(path, TQ_RC_SERVER_MALLOC_ERROR,
                      std::string("no memory to expand member '") + name + "'");
      if (ReadFull(in.get(), buffer.data(), stored) != static_cast<long long>(stored))
        return BadArchive(path, "record cut short");
      uint8_t* out = buffer.data() + stored;
      int result = plisk(kPliskExpand, static_cast<int>(stored), buffer.data(), full, out);
      KEL_TRACE(Logfile::ENG, kExtractDetailLevel, "\tunplisk '%s'  %d -> %d\n", name,
                static_cast<int>(stored), result);
      if (result != full) {
        LogMessage(KDZAE0277W, kExtractRoutine, "Uncompressed archive '%s' to size %d, but expected size %d.",
                   AsFileName(name), result, full);
        return Refuse(path, TQ_RC_SERVER_PROCESS_ERROR,
                      std::string("packed member '") + name + "' is damaged: it expands to " +
                          std::to_string(result) + " bytes, not " + std::to_string(full));
      }
      wrote = WriteArchiveBytes(outfd.get(), out, r.full_length);
    } else {
      KEL_TRACE(Logfile::ENG, kExtractDetailLevel, "\tcopied '%s'  %d\n", name, full);
      const int copied = CopyPieces(in.get(), outfd.get(), r.full_length);
      if (copied == 0) return BadArchive(path, "record cut short");
      wrote = copied > 0;
    }
    // Synced all at once before the swap (StagedUser::SwapIn).
    if (!wrote || !outfd.Close()) {
      LogMessage(KDZAE0019W, kExtractRoutine, "Failed to write file '%s'.", AsFileName(file.c_str()));
      return Refuse(path, TQ_RC_SERVER_FILE_WRITE_ERROR,
                    "cannot write restored file '" + target + "'");
    }
  }

  // Without its user file the restored directory would be no user: it
  // could be neither listed, used nor removed.
  if (!have_own_file) return BadArchive(path, "no user file in archive");
  // Each stem must belong to this user (MemberStems): one damaged byte in a
  // stem would restore a file nothing reads.
  MemberStems stems;
  for (const std::string& m : members) stems.Note(m.c_str(), staged.stage_path());
  for (const std::string& m : members)
    if (!stems.Fits(header, m.c_str()))
      return BadArchive(path, "record stem of no file of this user: '" + m + "'");

  // Framing checks pass a flipped bit inside a member's text: the restored
  // files are read as a session's start reads them before they replace the
  // user, who otherwise could no longer start.
  if (const std::string why = CheckRestoredUser(staged.stage_path(), user); !why.empty())
    return BadArchive(path, "restored user does not read back: " + why);

  switch (staged.SwapIn()) {
    case StagedUser::kOk:
      return 0;
    case StagedUser::kNotADirectory:
      return Refuse(path, TQ_RC_BAD_USERID,
                    "no user directory at " + root + "/" + user + " (a link or another file)");
    default: {
      const std::string dir = root + "/" + user;
      LogMessage(KDZAE0143W, kExtractRoutine, "Failed to create directory '%s'.", AsFileName(dir.c_str()));
      return Refuse(path, TQ_RC_SERVER_PROCESS_ERROR,
                    "the restored user could not take the place of " + dir);
    }
  }
}
