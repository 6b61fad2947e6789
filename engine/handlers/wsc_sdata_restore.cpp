/*
 * Checks an archive and then writes its blocks out as the session's utterance files. Restore
 * resolves the client's path and calls RestoreArchive, which has CalcCrc read the whole file
 * before it touches the session. Only then is the session emptied or, for an append, kept, and a
 * BlockReader takes the blocks one after another, each starting where the last one's length says.
 * A bad block may be skipped or may end the run; either way the client gets one reply with the
 * final code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "audio/pap_direct.h"
#include "audio/pap_wave.h"
#include "decoder/dc_direct.h"
#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stored_file.h"
#include "handlers/archive_path.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_format.h"
#include "handlers/wsc_sdata_io.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/wire.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"

namespace sdata::restore_file {

constexpr const char* kRoutine = "RestoreSession";
constexpr const char* kCrcStep = "CalcFileCRC: Error!";
constexpr const char* kReadStep = "ReadDataFile: Error!";
constexpr mode_t kFileMode = 0644;
constexpr long long kLastUtterance = Session::kLastUtterance;

// The files of an utterance that a full restore replaces.
constexpr const char* kSessionKinds[] = {"pcm", "cep", "fes", "lbl", "alt", "tag", "bsf"};

// Reads the header at the start of fd: 0, or -1 after its trace line.
int ReadSessHead(int fd, Header* head, uint8_t bytes[kHeaderSize], uint32_t version,
                 bool check_version) {
  if (!ReadField(fd, 0, bytes, kHeaderSize)) return -1;
  if (!LoadHeader(bytes, head)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s 0x%x %s 0x%x.\n", "ReadSessHead: Error!",
              "Magic Cookie mismatch ", wire::LoadU32(bytes),
              "! =", wire::LoadU32(reinterpret_cast<const uint8_t*>(kMagic)));
    return -1;
  }
  // Only an equal version passes; older and newer ones are both refused.
  if (check_version && head->version != version) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %u %s %u.\n", "ReadSessHead: Error!",
              "Application version mismatch ", head->version, "! =", version);
    return -1;
  }
  return 0;
}

// Tells the caller how to go on: rc is 0 for a block that is done, fatal means the blocks after it
// cannot be read either, and length is needed to step to the next one. The utterance is the new
// number, or 0 if the failure came before it was worked out.
struct BlockResult {
  int rc = 0;
  bool fatal = false;
  uint32_t length = 0;
  long long utterance = 0;
};

// Borrows the descriptor and the directory string, so both must outlive it. Positions are 64-bit,
// so adding a 32-bit length from the file cannot wrap around and pass the checks against the end.
class BlockReader {
 public:
  BlockReader(int fd, uint32_t end, const std::string& session_dir, int16_t rate_code,
              long long utterance_offset)
      : fd_(fd),
        end_(end),
        session_dir_(session_dir),
        rate_code_(rate_code),
        offset_(utterance_offset) {}

  // One block at position at.
  BlockResult Read(long long at) {
    BlockResult r;
    uint8_t bytes[kBlockHeadSize];
    // The head must lie wholly before the end offset: with an end of 300, a block at 290 would
    // need 304 and is refused.
    if (at + static_cast<long long>(kBlockHeadSize) > end_ ||
        !ReadField(fd_, at, bytes, sizeof bytes))
      return Fatal(r, TQ_RC_SERVER_FILE_READ_ERROR);
    const BlockHead head = LoadBlockHead(bytes);
    r.length = head.length;
    const long long data_at = at + static_cast<long long>(kBlockHeadSize);
    // Checked before the target is opened, so a length that runs past the archive cannot truncate
    // an existing file.
    if (data_at + head.length > end_) return Fatal(r, TQ_RC_SERVER_FILE_READ_ERROR);
    const char* kind = RestoreKind(head.type);
    if (kind == nullptr) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", kReadStep, "Invalid filetype", head.type);
      return Fatal(r, TQ_RC_SERVER_FILE_READ_ERROR);
    }
    // With an offset of 7, the archive's utterance 1 becomes 8. The sum is 64-bit, so a huge
    // number in the file fails the range check instead of wrapping into it.
    r.utterance = static_cast<long long>(head.utterance) + offset_;
    if (r.utterance < 1 || r.utterance > kLastUtterance) {
      TraceCode(kReadStep, "Utterance number out of range", r.utterance);
      // Not fatal: the length is already in r, so the caller can step over this block and restore
      // the next.
      r.rc = TQ_RC_SERVER_FILE_READ_ERROR;
      return r;
    }
    // Made of the checked number and a fixed kind, such as "8.pcm"; no text from the archive gets
    // into the name.
    const std::string target = session_dir_ + "/" + std::to_string(r.utterance) + "." + kind;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %u %s %s.\n", "ReadDataFile:", "Restoring",
              head.length, "bytes to", target.c_str());
    // An empty block counts as done, but creates no file and does not enter the utterance in the
    // list.
    if (head.length == 0) return r;

    ScopedFd out(OpenStoredFileAt(AT_FDCWD, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                  StoredLinks::kRefuse, kFileMode, kStreamedFile, nullptr));
    // A target that cannot be opened costs only this block, as the archive itself is still
    // readable.
    if (!out.ok()) {
      Trace(kReadStep, "Failed to open file", target.c_str());
      r.rc = TQ_RC_SERVER_FILE_OPEN_ERROR;
      return r;
    }
    std::unique_ptr<uint8_t[]> buffer = IoBuffer();
    if (!buffer) {
      TraceCode(kReadStep, "Failed to allocate", static_cast<long long>(kIoPiece));
      return Fatal(r, TQ_RC_SERVER_MALLOC_ERROR);
    }
    // This moves the archive's file position, which does not matter to the copy below because
    // ReadField passes its own offset.
    if (head.type == kTypePcm) CheckRate(data_at, target);
    // Copies at most one buffer at a time: 150000 bytes go as 65536, 65536 and 18928.
    for (uint32_t done = 0; done < head.length;) {
      const auto piece = static_cast<std::size_t>(std::min<uint32_t>(head.length - done, kIoPiece));
      // A failed read is fatal because the archive is the source of the later blocks too; a failed
      // write below concerns this target alone.
      if (!ReadField(fd_, data_at + done, buffer.get(), piece))
        return Fatal(r, TQ_RC_SERVER_FILE_READ_ERROR);
      if (!WriteField(out.get(), buffer.get(), piece)) {
        TraceCode(kReadStep, "Write data block failed, rc =", TQ_RC_SERVER_FILE_WRITE_ERROR);
        r.rc = TQ_RC_SERVER_FILE_WRITE_ERROR;
        return r;
      }
      done += static_cast<uint32_t>(piece);
    }
    // Some file systems report a write error only at close, so the block counts as restored only
    // after this succeeds.
    if (!out.Close()) {
      r.rc = TQ_RC_SERVER_FILE_WRITE_ERROR;
      return r;
    }
    // Comes last, so that a block which failed on the way does not enter its utterance in the
    // list.
    if (Session* session = sessionState()) session->Define_Utterance(static_cast<int>(r.utterance));
    return r;
  }

 private:
  static BlockResult Fatal(BlockResult r, int rc) {
    r.rc = rc;
    r.fatal = true;
    return r;
  }

  // The archive's audio goes in unchanged; a rate below the enrollment's
  // is only noted, as nothing here converts coded audio.
  void CheckRate(long long data_at, const std::string& target) {
    // Stays 0 for any other code, and then no rate is below it and nothing is noted.
    double enrollment_rate = 0;
    if (rate_code_ == 8) enrollment_rate = 8000;
    if (rate_code_ == 11) enrollment_rate = 11025;
    if (rate_code_ == 22) enrollment_rate = 22050;
    PAP_Wave& wave = WaveFile();
    double rate = enrollment_rate;
    // The header reader gets no offset, so the descriptor must stand at the block's data. If it
    // cannot be moved, only the note is lost and the block is still copied.
    if (::lseek(fd_, data_at, SEEK_SET) < 0) return;
    const int kind = wave.Read_Header_Wave(fd_, nullptr, 0, nullptr, &rate, nullptr, nullptr);
    if (kind < 0) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s.\n", kReadStep,
                "Failed to read wave header, restoring", target.c_str(), "without resampling.");
      // Equal rates switch off the comparison below, so an unreadable header is not also reported
      // as a lower rate. Mu-law audio is exempted the same way.
      rate = enrollment_rate;
    } else if (kind == PAP_Wave::kMuLaw) {
      rate = enrollment_rate;
    }
    // For example, 8000 Hz audio under rate code 22 is noted, as 8000 is below 22050.
    if (rate < enrollment_rate) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s.\n",
                "ReadDataFile:", "Lower sampling rate kept, restoring", target.c_str(),
                "without resampling");
    }
  }

  int fd_;
  long long end_;
  const std::string& session_dir_;
  int16_t rate_code_;
  long long offset_;
};

// The utterances the session's list holds (discarded ones not counted).
int UtteranceCount(Session* session) {
  int n = 0;
  // Find_NextUtterance moves index on; -1 stands before the first entry.
  int index = -1;
  while (session->Find_NextUtterance(index) != -1) ++n;
  return n;
}

// A full restore starts from an empty session: the old files go and the
// recorder and decoder stop writing theirs.
void EmptySession(Session* session) {
  // Both must stop before the files are removed, or they could go on writing recordings of the
  // emptied session.
  PAP_Dir.Stop_Saving();
  DC_Dir.Stop_Saving();
  int index = -1;
  for (int u = session->Find_NextUtterance(index); u != -1;
       u = session->Find_NextUtterance(index)) {
    // "fes" has to go along with "lbl": labels are restored to "lbl", and LabelFileOf prefers a
    // "fes" file, so an old one would hide the restored labels.
    for (const char* kind : kSessionKinds) {
      const std::string file = FileOf(session, kind, u);
      if (!file.empty()) ::unlink(file.c_str());
    }
  }
  // Comes after the loop, which needs the list to find the files.
  session->ResetUtterances();
}

// The archive a client names: a link in the archive directory is not
// followed and a FIFO or device never holds the engine; only a regular
// file opens. -1 otherwise.
int OpenArchive(const char* path) { return OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse); }

// A return of 0 says only that both values could be obtained; comparing them is left to the
// caller. On failure neither output is set.
int CalcCrc(const char* path, uint32_t version, uint32_t* stored, uint32_t* calculated,
            bool check_version) {
  ScopedFd fd(OpenArchive(path));
  if (!fd.ok()) {
    Trace(kCrcStep, "Failed to open archive", path);
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  Header head;
  uint8_t bytes[kHeaderSize];
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 ||
      ReadSessHead(fd.get(), &head, bytes, version, check_version) != 0) {
    Trace(kCrcStep, "Failed to read session head in archive", path);
    return TQ_RC_SERVER_FILE_READ_ERROR;
  }
  // The end offset is the archive's length: anything else is damage.
  if (head.end < kHeaderSize ||
      static_cast<long long>(head.end) != static_cast<long long>(st.st_size)) {
    Trace(kCrcStep, "End offset does not match the length of archive", path);
    return TQ_RC_SERVER_FILE_READ_ERROR;
  }
  std::unique_ptr<uint8_t[]> buffer = IoBuffer();
  if (!buffer) {
    TraceCode(kCrcStep, "Failed to allocate 65536 bytes, errno =", errno);
    return TQ_RC_SERVER_MALLOC_ERROR;
  }
  uint32_t crc = 0;
  // Stops short of the CRC field, which cannot cover itself; the loop takes up again at byte 290.
  if (!Crc(0, bytes, kCrcAt, &crc)) return TQ_RC_SERVER_MALLOC_ERROR;
  // An archive that is only a header, with an end of 290, skips this loop and keeps the header's
  // CRC.
  for (uint32_t at = kHeaderSize; at < head.end;) {
    const auto piece = static_cast<std::size_t>(std::min<uint32_t>(head.end - at, kIoPiece));
    if (!ReadField(fd.get(), at, buffer.get(), piece)) {
      TraceCode(kCrcStep, "Read block failed, rc = ", TQ_RC_SERVER_FILE_READ_ERROR);
      return TQ_RC_SERVER_FILE_READ_ERROR;
    }
    // The result needs no check: the only failure is a missing table, and the call above has
    // already built it.
    Crc(crc, buffer.get(), piece, &crc);
    at += static_cast<uint32_t>(piece);
  }
  *stored = head.crc;
  *calculated = crc;
  return 0;
}

// Works in two stages. Up to EmptySession each failure returns with the session and its files as
// they were; after that, blocks already restored stay even if a later one fails. Both outputs are
// set at once, so they hold usable values on each refusal.
int RestoreArchive(const std::string& path, const std::string& session_dir, int16_t rate_code,
                   uint32_t flags, uint32_t version, uint32_t* archive_version, uint32_t* offset) {
  *archive_version = version;
  *offset = 0;
  Session* session = sessionState();
  if (session == nullptr) return TQ_RC_NOT_VALID_REQUEST;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "RestoreSession: restoring session from",
            path.c_str());
  // Without a data directory the files would land at the root.
  if (session_dir.empty()) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(session_dir.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  ScopedFd fd(OpenArchive(path.c_str()));
  if (!fd.ok()) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  // A file too short for the magic is reported here as unreadable, before the checksum pass
  // reports it as a CRC that cannot be calculated.
  uint8_t cookie[4];
  if (!ReadField(fd.get(), 0, cookie, sizeof cookie)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "RestoreSession: Error!",
              "Failed to read cookie from archive");
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_READ_ERROR;
  }
  const bool check_version = (flags & kFlagAnyVersion) == 0;
  uint32_t stored = 0;
  uint32_t calculated = 0;
  int rc = CalcCrc(path.c_str(), version, &stored, &calculated, check_version);
  if (rc != 0) {
    LogMessage(KDZAE0313W, kRoutine, "Failed to calculate CRC for archive '%s'.",
               AsFileName(path.c_str()));
    return rc;
  }
  // The last check of the content before anything changes. The CRC also covers the block lengths,
  // so the walk below relies on it.
  if (stored != calculated) {
    LogMessage(KDZAE0314W, kRoutine,
               "Calculated CRC value 0x%x does not match stored CRC value 0x%x in archive '%s'.",
               calculated, stored, AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_READ_ERROR;
  }
  Header head;
  uint8_t bytes[kHeaderSize];
  if (ReadSessHead(fd.get(), &head, bytes, version, check_version) != 0) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  // Without the flag the two versions are already known to be equal, so the request's value
  // stands.
  if (!check_version) *archive_version = head.version;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %u %s.\n", "RestoreSession: session has", head.count,
            "data files");
  // Three cases: an append is refused, a full restore over held utterances is refused, and a full
  // restore into an empty session goes on and succeeds with no blocks to read.
  if (head.count == 0) {
    const int held = UtteranceCount(session);
    // Nothing to put back: a full restore would only erase what the
    // session recorded, an append would add nothing.
    if ((flags & kFlagAppend) != 0 || held > 0) {
      LoggerP->Print(
          "%s: refused archive '%s': it holds no data file, so there is nothing to "
          "restore; %s",
          kRoutine, path.c_str(),
          (flags & kFlagAppend) != 0 ? "nothing is added to the session"
                                     : ("the session keeps its " + std::to_string(held) +
                                        (held == 1 ? " utterance" : " utterances"))
                                           .c_str());
      LoggerP->Flush();
      return TQ_RC_BAD_VALUE;
    }
    LoggerP->Print("%s: archive '%s' holds no data file; the session holds none either", kRoutine,
                   path.c_str());
    LoggerP->Flush();
  }

  // A reference, so the assignment after the loop changes the session's own counter.
  Session::Turn& numbering = session->turn();
  // Another session writing into the same directory (a language loaded
  // beside this one) keeps its recordings: the restored numbers go past
  // its numbers, as an append's go past the session's own, and the reply's
  // offset says by how much. Alone in its directory a full restore keeps
  // the archive's numbers.
  const long long elsewhere = Highest_Number_Elsewhere(*session);
  // If another session's highest number is 7, the archive's utterance 1 is restored as 8 and the
  // reply's offset is 7 << 16, or 0x70000, ready to be added to a tag word with the utterance in
  // its high half.
  long long utterance_offset = elsewhere;
  long long highest = 0;
  if (flags & kFlagAppend) {
    // The larger of the two keeps clear of both: with 5 here and 7 elsewhere, numbering goes on
    // from 7.
    utterance_offset = std::max<long long>(numbering.utterance, elsewhere);
    highest = numbering.utterance;
  } else {
    // The point of no return: from here on the session's earlier recordings are gone, whatever
    // becomes of the blocks.
    EmptySession(session);
  }
  *offset = static_cast<uint32_t>(utterance_offset) << 16;

  // CalcCrc has required this end offset to equal the file's length, so the reader's bounds are
  // those of the file.
  BlockReader reader(fd.get(), head.end, session_dir, rate_code, utterance_offset);
  int result = 0;
  long long at = kHeaderSize;
  for (uint32_t i = 0; i < head.count; ++i) {
    const BlockResult block = reader.Read(at);
    if (block.rc == 0) {
      // Only blocks that succeed raise the number; a failed one does not use it up.
      highest = std::max(highest, block.utterance);
    } else {
      LogMessage(KDZAE0315W, kRoutine, "Failed to read file from archive '%s' for utterance %d.",
                 AsFileName(path.c_str()), static_cast<int>(block.utterance));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s, %d %s %d.\n", "RestoreSession: Error!",
                "Reading file from archive", path.c_str(), "failed, rc =", block.rc,
                "errno =", errno);
      // A later failure replaces an earlier one, and a later success does not clear it, so one bad
      // block shows in the reply.
      result = block.rc;
      // Without a sound head or a readable archive there is no trusting the next position, so the
      // walk ends here.
      if (block.fatal) return result;
    }
    // Also taken after a skipped block. A block at 290 with 100 data bytes is followed by one at
    // 290 + 14 + 100 = 404.
    at += static_cast<long long>(kBlockHeadSize) + block.length;
  }
  // The counter is only ever raised here, so new recordings are numbered after the restored ones.
  if (highest > numbering.utterance) numbering.utterance = static_cast<int32_t>(highest);
  // The sessions sharing the directory count on past what came in.
  if (highest > 0) Number_Taken(session);
  return result;
}

// The record must not be null, as it is read without a check. Each path through here ends in the
// reply.
void Restore(std::unique_ptr<SessRequest> record) {
  Morvind::Sequence(Morvind::Trace, 3, kRoutine);
  // The fields are moved into a local and the record is freed before the work starts; the reply
  // below is built from the local.
  const SessRequest r = std::move(*record);
  record.reset();
  // Preset to the request's version and a zero offset, which is what the reply carries if the path
  // cannot be resolved.
  uint32_t version = r.version;
  uint32_t offset = 0;
  std::string path;
  int rc = Resolve_Archive_Path(kRoutine, r.archive.c_str(), false, &path);
  if (rc == 0)
    rc = RestoreArchive(path, r.session_dir, r.rate_code, r.flags, r.version, &version, &offset);
  TraceSessionEnd(r.archive, rc);
  // The client may have no record by now; the reply is sent all the same.
  if (WsiClientRecord* client = Client_Record(r.client_index)) client->save_restore = 0;
  spch_restore_speech_data_reply(r.reply_handle, static_cast<int16_t>(rc), r.archive.c_str(),
                                 static_cast<int32_t>(version), r.flags, offset, r.synch);
}

}  // namespace sdata::restore_file

int CalcFileCRC(const char* path, uint32_t version, uint32_t* stored, uint32_t* calculated,
                bool check_version) {
  return sdata::restore_file::CalcCrc(path, version, stored, calculated, check_version);
}

int Restore_Archive(const std::string& path, const std::string& session_dir, int16_t rate_code,
                    uint32_t flags, uint32_t version, uint32_t* archive_version, uint32_t* offset) {
  return sdata::restore_file::RestoreArchive(path, session_dir, rate_code, flags, version,
                                             archive_version, offset);
}

// Runs to the end before it returns, so the reply has been issued by then and the record is gone.
void RestoreSession(std::unique_ptr<SessRequest> record) {
  sdata::restore_file::Restore(std::move(record));
}
