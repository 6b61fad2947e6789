/*
 * Adds up the bytes that the current session's stored files take, for chosen utterances or for all
 * of them. QuerySize walks the session's utterances, keeps those that the flags or the tag list
 * select, and has SizeOfFile measure one file for each kind. An absent file adds nothing, while
 * one that cannot be measured ends the query with an error and leaves the reply at 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stored_file.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_format.h"
#include "handlers/wsc_sdata_io.h"
#include "protocol/return_codes.h"
#include "server/session.h"

namespace sdata::size_file {

constexpr const char* kRoutine = "QuerySessionSize";
constexpr const char* kKinds[] = {"pcm", "cep", "fes", "tag", "alt", "bsf"};

enum class Sized { kSized, kAbsent, kFailed };

// The size of a file. A file the utterance does not have is absent, as a
// save leaves it out (no block); kFailed after the trace line when the
// size cannot be had otherwise.
Sized SizeOfFile(const std::string& path, unsigned long long* size) {
  off_t bytes = 0;
  ScopedFd fd(path.empty() ? -1
                           : OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kFollow,
                                            kStreamedFile, &bytes));
  // The empty path is tested first because no open was tried for it, so errno says nothing about
  // it.
  if (path.empty() || (!fd.ok() && errno == ENOENT)) return Sized::kAbsent;
  if (!fd.ok()) {
    Trace("SizeOfFile: Error!", "Failed to open", path.c_str());
    return Sized::kFailed;
  }
  *size = static_cast<unsigned long long>(bytes);
  return Sized::kSized;
}

// The upper 16 bits of a tag hold its utterance number: 0x00030001 selects utterance 3. The lower
// half is ignored, and an empty list matches nothing.
bool Named(int utterance, int ntags, const uint32_t* tags) {
  for (int i = 0; i < ntags; ++i)
    if (static_cast<int>(tags[i] >> 16) == utterance) return true;
  return false;
}

int QuerySize(uint32_t flags, int ntags, const uint32_t* tags, uint32_t* size) {
  Morvind::Sequence(Morvind::Trace, 3, kRoutine);
  *size = 0;
  Session* session = sessionState();
  if (session == nullptr) return TQ_RC_NOT_VALID_REQUEST;
  // Wider than the reply so that the sum can pass 32 bits before it is capped: two files of
  // 3,000,000,000 bytes answer 4,294,967,295.
  unsigned long long total = kSizeBase;
  int index = -1;
  for (int u = session->Find_NextUtterance(index); u != -1;
       u = session->Find_NextUtterance(index)) {
    // A null tag pointer counts as an empty list, so without kFlagAllTags the answer is kSizeBase
    // alone.
    if (!(flags & kFlagAllTags) && !Named(u, tags ? ntags : 0, tags)) continue;
    for (const char* kind : kKinds) {
      const std::string file =
          std::string(kind) == "fes" ? LabelFileOf(session, u) : FileOf(session, kind, u);
      unsigned long long bytes = 0;
      const Sized sized = SizeOfFile(file, &bytes);
      if (sized == Sized::kAbsent) continue;
      if (sized == Sized::kFailed) {
        Trace("QuerySessionSize: Error!", "Unable to query file size for", file.c_str());
        LogMessage(KDZAE0316W, kRoutine, "Failed to determine size of file '%s'.",
                   AsFileName(file.c_str()));
        return TQ_RC_SERVER_FILE_READ_ERROR;
      }
      total += bytes + kSizePerFile;
    }
  }
  // The reply's field holds 32 bits.
  *size = total > 0xffffffffULL ? 0xffffffffu : static_cast<uint32_t>(total);
  return 0;
}

}  // namespace sdata::size_file

int QuerySessionSize(uint32_t flags, int ntags, const uint32_t* tags, uint32_t* size) {
  return sdata::size_file::QuerySize(flags, ntags, tags, size);
}
