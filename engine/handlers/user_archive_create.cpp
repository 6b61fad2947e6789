/*
 * Packs a user's directory into one archive file: a header naming the user, then one record per
 * accepted file, made of a head, the name and the data, plain or compressed. A first pass over the
 * directory filters the names and feeds them to MemberStems; a second asks it which belong to this
 * user, so all Note calls must come before the first Fits. Files are looked at and opened relative
 * to one directory descriptor held throughout. Records are written through TempArchive, and the
 * job succeeds only with Commit at the end. The byte count is reported on failure too.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/plisk.h"
#include "foundation/stored_file.h"
#include "handlers/archive_path.h"
#include "handlers/temp_archive.h"
#include "handlers/user_archive.h"
#include "handlers/user_archive_io.h"
#include "handlers/user_archive_stems.h"
#include "protocol/return_codes.h"
#include "userdata/userid.h"

using namespace user_archive;

namespace {

constexpr const char* kRoutine = "CreateArchive";
constexpr int kHelperLevel = 3;
constexpr int kDetailLevel = 2;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Holds the count at the top of the 32-bit size instead of letting it wrap: 5,000,000,000 is
// reported as 4,294,967,295, not 705,032,704.
uint32_t Saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

int CreateArchive(const char* user, const char* path, uint32_t* size) {
  Morvind::Sequence(Trace, kHelperLevel, kRoutine);
  uint64_t written = 0;
  // Its destructor runs on every return, so the caller's size is set on failure too: 0 before the
  // header is written, then the header plus the records finished. A null size is allowed. The
  // counter is declared first so that it outlives this object.
  struct Report {
    uint64_t* written;
    uint32_t* size;
    ~Report() {
      if (size) *size = Saturate32(*written);
    }
  } report{&written, size};

  Userid users;
  const char* mapped = nullptr;
  if (!users.Exists(user) || users.Map_To_Directory(user, &mapped) != 0 || !mapped) {
    LogMessage(KDZAE0087W, kRoutine, "Specified userid '%s' does not exist.", AsText(user));
    return TQ_RC_BAD_USERID;
  }
  const std::string directory(mapped);

  ScopedFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // closedir closes the descriptor its stream was given, while dir is still needed for the looks
  // and opens below, so the stream gets a duplicate. A directory that did not open, or is a link,
  // gives -1 here and ends in the same error as a failed fdopendir.
  int listing_fd = dir.ok() ? ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0) : -1;
  DirStream listing(listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr);
  if (!listing) {
    // A failed fdopendir leaves the descriptor with the caller; after success the stream owns it.
    if (listing_fd >= 0) ::close(listing_fd);
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(directory.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }

  // Its restore would refuse an archive without the user file: none is
  // written, and the trace stream says why.
  const std::string own_file = UserFileName(user);
  struct stat own;
  if (::fstatat(dir.get(), own_file.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(own.st_mode)) {
    const std::string file = directory + "/" + own_file;
    Log_Archive_Refusal(kRoutine, path, "the user file " + file + " is not a regular file");
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(file.c_str()));
    return TQ_RC_SERVER_FILE_READ_ERROR;
  }

  TempArchive archive(path);
  if (archive.fd() < 0) {
    // Taken before the logging calls, which may change errno.
    const std::string why = std::strerror(errno);
    Log_Archive_Refusal(kRoutine, path, "cannot write beside it: " + why);
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  uint8_t header[kHeaderSize];
  StoreHeader(MakeHeader(user), header);
  if (!WriteArchiveBytes(archive.fd(), header, sizeof header)) {
    LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
    return TQ_RC_SERVER_FILE_WRITE_ERROR;
  }
  written = kHeaderSize;

  // The members in name order; user files go last, so that an archive cut
  // at any record boundary lacks one and is refused whole.
  std::vector<std::string> members;
  std::vector<std::string> user_files;
  MemberStems stems;
  const Header archive_header = MakeHeader(user);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart. A failure taken for the end would give an archive that silently lacks
    // files.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno == 0) break;
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(directory.c_str()));
      return TQ_RC_SERVER_FILE_OPEN_ERROR;
    }
    const char* name = entry->d_name;
    // Hidden names are not user files (the store's lister skips them too).
    if (name[0] == '.') continue;
    // These names have no type, so the name test below would drop them too, but with a warning in
    // the trace.
    if (IsLockFileName(name)) continue;
    struct stat st;
    // A link is looked at itself, not its target, so links stay out of the archive just as
    // subdirectories do.
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    // The reader refuses any other name as damage; such a file is no user
    // data the engine made.
    if (!IsMemberName(name)) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'\n", "CreateArchive: Warning!",
                "Not archived, not a user file name:", name);
      continue;
    }
    // Noted here for all names before any is judged, because readdir promises no order: a.sta may
    // turn up before the a.eid that makes it acceptable.
    stems.Note(name, directory);
    (IsArchivedUserFile(archive_header, name) ? user_files : members).emplace_back(name);
  }
  std::sort(members.begin(), members.end());
  // The user's own file is the very last one.
  std::sort(user_files.begin(), user_files.end(), [&](const std::string& a, const std::string& b) {
    // When exactly one side is the own file, it counts as the greater; otherwise the names decide.
    // Two equal names compare false, as std::sort requires.
    return (a == own_file) != (b == own_file) ? b == own_file : a < b;
  });
  members.insert(members.end(), user_files.begin(), user_files.end());

  WorkBuffer buffer;
  for (const std::string& member : members) {
    const char* name = member.c_str();
    if (!stems.Fits(archive_header, name)) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'\n", "CreateArchive: Warning!",
                "Not archived, no file of this user:", name);
      continue;
    }
    const std::string file = directory + "/" + name;
    off_t size = 0;
    ScopedFd in(OpenStoredFileAt(dir.get(), name, O_RDONLY, StoredLinks::kRefuse, 0644,
                                 kStreamedFile, &size));
    // Replaced between the look and the open: not a regular file now.
    if (!in.ok() && errno == EINVAL) continue;
    if (!in.ok()) {
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(file.c_str()));
      return TQ_RC_SERVER_FILE_OPEN_ERROR;
    }
    // Tested before the length is narrowed to 32 bits for the record head; the extractor refuses a
    // larger member as well.
    if (static_cast<uint64_t>(size) > kLargestMember) {
      LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(file.c_str()));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "CreateArchive: Error!",
                "File larger than any user file:", file.c_str());
      return TQ_RC_SERVER_FILE_READ_ERROR;
    }
    const std::size_t length = static_cast<std::size_t>(size);
    // The closing NUL is counted and written with the name: ab.eid has length 7. The reader
    // refuses a name without it.
    const std::size_t name_length = std::strlen(name) + 1;
    RecordHead head{};
    head.name_length = static_cast<uint16_t>(name_length);
    head.full_length = static_cast<uint32_t>(length);
    head.coding = kStored;
    head.stored_length = static_cast<uint32_t>(length);
    uint8_t head_bytes[kRecordHeadSize];

    if (length > kLargestPliskMember) {
      // Stored and copied in pieces: never held whole.
      StoreRecordHead(head, head_bytes);
      if (!WriteArchiveBytes(archive.fd(), head_bytes, sizeof head_bytes) ||
          !WriteArchiveBytes(archive.fd(), name, name_length)) {
        LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
        return TQ_RC_SERVER_FILE_WRITE_ERROR;
      }
      // Zero means the input ended or failed, a negative value that the output side did, so each
      // gets its own message. The head already promises length bytes, so a short copy cannot be
      // kept.
      const int copied = CopyPieces(in.get(), archive.fd(), length);
      if (copied == 0) {
        LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(file.c_str()));
        return TQ_RC_SERVER_FILE_READ_ERROR;
      }
      if (copied < 0) {
        LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
        return TQ_RC_SERVER_FILE_WRITE_ERROR;
      }
      // Counted only once the whole record is out; a failure inside it leaves the total at the
      // last full record.
      written += kRecordHeadSize + name_length + length;
      continue;
    }

    // The file in the first half, its compressed form in the second.
    if (!buffer.Reserve(2 * length)) return TQ_RC_SERVER_MALLOC_ERROR;
    // Fewer bytes than the size taken at the open means that the file shrank or a read failed;
    // bytes it gained since then are left out.
    if (ReadFull(in.get(), buffer.data(), length) != static_cast<long long>(length)) {
      LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(file.c_str()));
      return TQ_RC_SERVER_FILE_READ_ERROR;
    }
    in.Close();

    const int full = static_cast<int>(length);
    // An empty file is not packed: -1 sends it down the stored path with no data. The output room
    // equals the input length, as a longer result would not be used anyway.
    int packed = full > 0 ? plisk(kPliskCompress, full, buffer.data(), full, buffer.data() + length)
                          : -1;
    KEL_TRACE(Logfile::ENG, kDetailLevel, "\tPlisk '%s'  %d -> %d\n", name, full, packed);
    const uint8_t* data = buffer.data();
    // The packed form must be strictly smaller: 1,000 bytes packed to 600 are stored as 600 with
    // full length 1,000, while a result of 1,000, or a negative one, leaves the record stored as
    // it is.
    if (packed >= 0 && packed < full) {
      head.coding = kPlisk;
      head.stored_length = static_cast<uint32_t>(packed);
      data = buffer.data() + length;
    }
    StoreRecordHead(head, head_bytes);
    if (!WriteArchiveBytes(archive.fd(), head_bytes, sizeof head_bytes) ||
        !WriteArchiveBytes(archive.fd(), name, name_length) ||
        !WriteArchiveBytes(archive.fd(), data, head.stored_length)) {
      LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
      return TQ_RC_SERVER_FILE_WRITE_ERROR;
    }
    written += kRecordHeadSize + name_length + head.stored_length;
  }

  // Every error above returns before this call, so a partly written archive is never committed.
  if (!archive.Commit()) {
    LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
    return TQ_RC_SERVER_FILE_WRITE_ERROR;
  }
  return 0;
}
