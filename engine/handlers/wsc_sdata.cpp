/*
 * Answers a client's requests to query, save, restore or discard the speech data of its session.
 * Each handler reads its fields through a RequestFrame, checks the client, does the work or passes
 * it on, and returns 0 whatever the outcome, since the result code travels in the reply. Query and
 * discard reply before they return. A save to an archive and a restore instead fill a SessRequest
 * and hand it to SaveSession or RestoreSession, and from then on the handler sends no reply
 * itself. The handlers share wsi_current for the reply handle and the client table, where a
 * handed-over request marks its client.
 */
#include "handlers/wsc_sdata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "handlers/adapt_store.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_discard.h"
#include "handlers/wsc_sdata_format.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/enrollid.h"

namespace sdata_handlers {

// Copies the message's list, so that a save can sort it without touching the message. A null list
// or a count of zero or less gives an empty vector. The cast keeps the bits: a tag of -1 becomes
// 4294967295 and sorts last.
std::vector<uint32_t> Tags(int count, const int32_t* list) {
  std::vector<uint32_t> tags;
  if (list == nullptr || count <= 0) return tags;
  tags.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) tags.push_back(static_cast<uint32_t>(list[i]));
  return tags;
}

// An empty vector's data() need not be null, so the empty case is mapped to null explicitly and
// goes with a Count of 0.
const uint32_t* Data(const std::vector<uint32_t>& tags) {
  return tags.empty() ? nullptr : tags.data();
}
int32_t Count(const std::vector<uint32_t>& tags) { return static_cast<int32_t>(tags.size()); }

// The nothrow form turns exhausted memory into a null pointer, which ArchiveRequest must test and
// answer with its own code instead of letting an exception leave the handler.
std::unique_ptr<SessRequest> NewRecord(const char* routine) {
  std::unique_ptr<SessRequest> record(new (std::nothrow) SessRequest);
  if (!record) LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", "sess_info");
  return record;
}

// A recognition client with the speech focus: 0 with its record index, else 1.
int RecognitionClient(const RequestFrame& frame, int* index) {
  WsiClientRecord* record = nullptr;
  int rc = frame.Client({kStateRecognition}, &record);
  if (rc == 0) rc = frame.Focus();
  // The record points into the client table, so the subtraction gives its slot: a pointer to
  // records[3] yields 3. On a refusal *index keeps the caller's value, -1 in these handlers.
  if (rc == 0) *index = static_cast<int>(record - wsi_clients.records);
  return rc;
}

// The record of an archive request from a known recognition client with the
// focus: 0 with *record made and *index set, else the refusal.
int ArchiveRequest(const RequestFrame& frame, std::unique_ptr<SessRequest>* record, int* index) {
  // An unknown application is refused before anything is allocated; state and focus are tested
  // only once the record exists.
  if (Find_Client(frame.appid()) < 0) return TQ_RC_NOT_VALID_REQUEST;
  *record = NewRecord(frame.name());
  if (!*record) return TQ_RC_SERVER_MALLOC_ERROR;
  return RecognitionClient(frame, index);
}

// What a save and a restore record both carry; marks the client busy with it.
void FillRecord(SessRequest* record, const RequestFrame& frame, const char* archive, int version,
                uint32_t flags, int index) {
  record->archive = archive;
  record->version = static_cast<uint32_t>(version);
  record->flags = flags;
  record->client_index = index;
  // The handler returns without replying after the hand-over, so the record carries the reply
  // handle and synch value of this request; wsi_current is shared and may serve another by then.
  record->reply_handle = wsi_current.reply_handle;
  record->synch = frame.synch();
  // Nothing in these handlers resets this mark, so call FillRecord only when no refusal can
  // follow, as both callers do.
  wsi_clients.records[index].save_restore = 1;
}

// The enrollment's sample-rate code; 0 when it cannot be read.
int16_t RateCode(Session* session) {
  Enrollid enrollments;
  const char* path = nullptr;
  int16_t rate = 0;
  // The order matters: the ids are tested before they are used, and path is read only after the
  // mapping succeeded and set it.
  if (session && session->getUserId() && session->getEnrollId() &&
      enrollments.Map_To_Edes_File(session->getUserId(), session->getEnrollId(), &path) == 0 &&
      path && enrollments.Query_SamplingRate(path, &rate) == 0)
    return rate;
  return 0;
}

}  // namespace sdata_handlers

int Query_Speech_Data(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Speech_Data");
  uint32_t flags = 0;
  int count = 0;
  const int32_t* list = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetEngineTags(msg, &count, &list));
  int rc = frame.ReadResult();
  std::vector<uint32_t> tags;
  uint32_t size = 0;
  if (rc == 0) {
    tags = sdata_handlers::Tags(count, list);
    int index = -1;
    rc = sdata_handlers::RecognitionClient(frame, &index);
    if (rc == 0)
      rc = QuerySessionSize(flags, sdata_handlers::Count(tags), sdata_handlers::Data(tags), &size);
    // A refused or failed query reports size 0, never a partial figure, while flags and tags are
    // still echoed.
    if (rc != 0) size = 0;
  } else {
    flags = 0;
  }
  spch_query_speech_data_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), flags, size,
                               sdata_handlers::Count(tags), sdata_handlers::Data(tags),
                               frame.synch());
  return 0;
}

int Save_Speech_Data(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Save_Speech_Data");
  const char* archive = nullptr;
  int version = 0;
  uint32_t flags = 0;
  int count = 0;
  const int32_t* list = nullptr;
  frame.Read(TqGetSpeechDataArchive(msg, &archive));
  frame.Read(TqGetSpeechDataVersion(msg, &version));
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetEngineTags(msg, &count, &list));
  int rc = frame.ReadResult();
  std::vector<uint32_t> tags;
  if (rc == 0) {
    archive = TextOrEmpty(archive);
    tags = sdata_handlers::Tags(count, list);
    std::unique_ptr<SessRequest> record;
    int index = -1;
    rc = sdata_handlers::ArchiveRequest(frame, &record, &index);
    if (rc == 0) {
      // Sorted only once the request is accepted: a refusal at the checks echoes the tags in the
      // client's order, a later reply in ascending order.
      std::sort(tags.begin(), tags.end());
      if (flags & sdata::kFlagSaveAdaptation) {
        const int adapt_rc = Adapt_Store().SaveAdaptation(static_cast<uint32_t>(version),
                                                          sdata_handlers::Count(tags),
                                                          sdata_handlers::Data(tags), flags);
        // With no archive named, saving the adaptation data is the whole request, so its code
        // becomes the reply's.
        if (archive[0] == '\0') {
          rc = adapt_rc;
        } else if (adapt_rc != 0) {
          // The reply tells the archive's outcome; this one only the trace.
          KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "Save_Speech_Data: Error!",
                    "Saving adaptation data failed, rc =", adapt_rc);
        }
      }
    }
    // With the adaptation flag and an empty archive the work is done and the reply below goes out.
    // With the flag and a name, or without the flag even if the name is empty, the record goes to
    // SaveSession.
    if (rc == 0 && (!(flags & sdata::kFlagSaveAdaptation) || archive[0] != '\0')) {
      sdata_handlers::FillRecord(record.get(), frame, archive, version, flags, index);
      record->tags = tags;
      SaveSession(std::move(record));
      return 0;
    }
  } else {
    archive = "";
    version = 0;
    flags = 0;
  }
  spch_save_speech_data_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), archive, version,
                              flags, 0, sdata_handlers::Count(tags), sdata_handlers::Data(tags),
                              frame.synch());
  return 0;
}

int Restore_Speech_Data(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Restore_Speech_Data");
  const char* archive = nullptr;
  int version = 0;
  uint32_t flags = 0;
  frame.Read(TqGetSpeechDataArchive(msg, &archive));
  frame.Read(TqGetSpeechDataVersion(msg, &version));
  frame.Read(TqGetFlags(msg, &flags));
  int rc = frame.ReadResult();
  if (rc == 0) {
    archive = TextOrEmpty(archive);
    std::unique_ptr<SessRequest> record;
    int index = -1;
    rc = sdata_handlers::ArchiveRequest(frame, &record, &index);
    if (rc == 0) {
      Session* session = sessionState();
      sdata_handlers::FillRecord(record.get(), frame, archive, version, flags, index);
      record->session_dir = session && session->getSessionPath() ? session->getSessionPath() : "";
      record->rate_code = sdata_handlers::RateCode(session);
      RestoreSession(std::move(record));
      return 0;
    }
  } else {
    archive = "";
    version = 0;
    flags = 0;
  }
  spch_restore_speech_data_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), archive,
                                 version, flags, 0, frame.synch());
  return 0;
}

int Discard_Speech_Data(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Discard_Speech_Data");
  uint32_t flags = 0;
  frame.Read(TqGetFlags(msg, &flags));
  int rc = frame.ReadResult();
  // An unknown client gets flags 0 back; the later refusals echo the flags it sent.
  if (rc == 0 && Find_Client(frame.appid()) < 0) {
    rc = TQ_RC_NOT_VALID_REQUEST;
    flags = 0;
  }
  if (rc == 0) rc = frame.Client({kStateRecognition, kStateEnrollment});
  // Bits a discard does not use are no error, but the client meant something.
  if (rc == 0 && (flags & ~sdata::kFlagDropAdaptation) != 0) {
    LoggerP->Print(
        "%s: flags 0x%x: a discard uses only 0x40 (drop the adaptation data); 0x%x "
        "ignored",
        frame.name(), flags, flags & ~sdata::kFlagDropAdaptation);
    LoggerP->Flush();
  }
  // For example, flags 0x41 logs 0x1 as ignored and drops the adaptation data; flags 0x1 logs the
  // same and goes on to the tag ranges. Only the range branch asks for the focus and reads the tag
  // lists.
  if (rc == 0 && (flags & sdata::kFlagDropAdaptation)) {
    Session* session = sessionState();
    rc = Adapt_Store().DiscardAdaptation(session ? session->getUserId() : "",
                                         session ? session->getEnrollId() : "", -1, 0, nullptr, 0);
  } else if (rc == 0) {
    rc = frame.Focus();
    int starts = 0;
    int ends = 0;
    const int32_t* start_list = nullptr;
    const int32_t* end_list = nullptr;
    if (rc == 0) {
      frame.Read(TqGetStartTags(msg, &starts, &start_list));
      frame.Read(TqGetEndTags(msg, &ends, &end_list));
      rc = frame.ReadResult();
    }
    if (rc == 0) {
      const std::vector<uint32_t> first = sdata_handlers::Tags(starts, start_list);
      const std::vector<uint32_t> last = sdata_handlers::Tags(ends, end_list);
      // Starts and ends pair by position, and a surplus is dropped: three starts with two ends
      // make two ranges. No pair at all still replies with success.
      const std::size_t pairs = std::min(first.size(), last.size());
      SpeechDataDiscard discard;
      for (std::size_t i = 0; i < pairs; ++i) discard.Pair(first[i], last[i]);
      if (pairs == 0) {
        LoggerP->Print("%s: no tag range given; nothing discarded", frame.name());
        LoggerP->Flush();
      }
    }
  }
  spch_discard_speech_data_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), flags, 0,
                                 frame.synch());
  return 0;
}
