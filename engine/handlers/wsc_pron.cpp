#include "handlers/wsc_pron.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "foundation/log_report.h"
#include "handlers/handler_frame.h"
#include "handlers/pron_service.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/word_msgs.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/server_records.h"

namespace {

// Add options.
constexpr uint32_t kFromSoundsLike = 0x2;
constexpr uint32_t kPronAcoustic = 0x4;
constexpr uint32_t kLockAlways = 0x8;
constexpr uint32_t kLetterToSound = 0x10;
constexpr uint32_t kNoFocusNeeded = kFromSoundsLike | kPronAcoustic | kLetterToSound;

// Engine states sent when the pronunciations changed.
constexpr uint32_t kEngineStateSpellingAdded = 7;
constexpr uint32_t kEngineStatePronRemoved = 8;

// Entries one listing reply carries at most.
constexpr int kMaxListed = 500;

constexpr std::initializer_list<int32_t> kPronClients = {
    kStateAttached, kStateRecognition, kStateTrainingStarted, kStateEnrollment};

int16_t PronRc(int rc) { return static_cast<int16_t>(rc); }

void PronNoSpelling(const char* routine) {
  LogMessage(KDZAE0284W, routine, "No spelling has been specified.");
}

bool EmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

int Add_Pronunciation(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Add_Pronunciation";
  RequestFrame frame(msg, kName);
  const char* spelling = nullptr;
  int n = 0;
  const char* const* prons = nullptr;
  int utterance = 0;
  int repetitions = 0;
  uint32_t options = 0;
  frame.Read(TqGetSpelling(msg, &spelling));
  frame.Read(TqGetPronunciations(msg, &n, &prons));
  frame.Read(TqGetUtteranceNumber(msg, &utterance));
  frame.Read(TqGetRepetitions(msg, &repetitions));
  frame.Read(TqGetOptions(msg, &options));
  int rc = frame.ReadResult();

  WsiClientRecord* client = nullptr;
  const bool plain = (options & kNoFocusNeeded) == 0;
  const bool needs_lock = plain || (options & kLockAlways) != 0;
  if (rc == 0) rc = frame.Client(kPronClients, &client);
  if (rc == 0 && plain) rc = frame.Focus();
  if (rc == 0 && client->session_kind != kStateRecognition) rc = TQ_RC_NOT_VALID_REQUEST;
  if (rc == 0 && repetitions > 1) rc = TQ_RC_NOT_YET;
  if (rc == 0 && EmptyText(spelling)) {
    PronNoSpelling(kName);
    rc = TQ_RC_ILLEGAL_SPELLING;
  }
  std::optional<SessionLockScope> lock;
  if (rc == 0 && needs_lock) {
    lock.emplace(kName, *client);
    rc = lock->result();
  }
  if (rc != 0)
    return spch_add_pronunciation_reply(wsi_current.reply_handle, PronRc(rc), spelling, 0, 0,
                                        frame.synch());

  PronService& service = Pron_Service();
  const bool was_unknown =
      service.Query_Pronunciation(spelling, 0, nullptr, wsi_current.application_id, nullptr,
                                  nullptr, nullptr) == TQ_RC_NOT_INVOCAB;
  const char* recording =
      service.Recognition(service.Cepstra_Compressed() ? "ccp" : "cep", utterance);
  if (utterance == 0) repetitions = 0;
  int first = 0;
  int second = 0;
  const int built = service.Build_Baseform(recording, repetitions, static_cast<int>(options),
                                           spelling, FirstText(n, prons), &first, &second);
  lock.reset();
  rc = built < 0 ? TQ_RC_NOT_ADDED : built;
  const int sent = spch_add_pronunciation_reply(wsi_current.reply_handle, PronRc(rc), spelling,
                                                static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(second), frame.synch());
  if (was_unknown && rc == 0) Notify_Side().Notify_Engine_State(0, kEngineStateSpellingAdded, 0);
  return sent;
}

int Remove_Pronunciation(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Remove_Pronunciation";
  RequestFrame frame(msg, kName);
  const char* spelling = nullptr;
  int n = 0;
  const char* const* prons = nullptr;
  frame.Read(TqGetSpelling(msg, &spelling));
  frame.Read(TqGetPronunciations(msg, &n, &prons));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client(kPronClients, &client);
  if (rc == 0) rc = frame.Focus();
  if (rc == 0 && client->session_kind != kStateRecognition) rc = TQ_RC_NOT_VALID_REQUEST;

  // The lock, when taken, goes after the reply.
  std::optional<SessionLockScope> lock;
  if (rc == 0) {
    if (client->no_user_lock != 0) {
      rc = Pron_Service().Delete_Baseform(spelling, FirstText(n, prons), 1);
    } else {
      lock.emplace(kName, *client);
      rc = lock->result();
      if (rc == 0) rc = Pron_Service().Delete_Baseform(spelling, FirstText(n, prons), 0);
    }
  }
  const int sent =
      spch_remove_pronunciation_reply(wsi_current.reply_handle, PronRc(rc), spelling, frame.synch());
  if (rc == 0) Notify_Side().Notify_Engine_State(0, kEngineStatePronRemoved, 0);
  return sent;
}

int Query_Pronunciations(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Pronunciations");
  uint32_t flags = 0;
  uint32_t start = 0;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetStartOffset(msg, &start));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc != 0)
    return spch_query_pronunciations_reply(wsi_current.reply_handle, PronRc(rc), 0, nullptr, nullptr,
                                           frame.synch());

  int count = 0;
  const char* const* spellings = nullptr;
  const char* const* prons = nullptr;
  const int selector = flags <= 1 ? static_cast<int>(flags) : 0;
  rc = Pron_Service().Query_Baseforms(&count, &spellings, &prons, selector);
  if (count < 0 || spellings == nullptr || prons == nullptr) count = 0;
  if (start >= static_cast<uint32_t>(count))
    return spch_query_pronunciations_reply(wsi_current.reply_handle, PronRc(rc), 0, nullptr, nullptr,
                                           frame.synch());

  const int listed = std::min(kMaxListed, count - static_cast<int>(start));
  const int sent = spch_query_pronunciations_reply(
      wsi_current.reply_handle, PronRc(rc), static_cast<int16_t>(listed), spellings + start,
      prons + start, frame.synch());
  if (sent == 0) return 0;
  return spch_query_pronunciations_reply(wsi_current.reply_handle, PronRc(sent), 0, nullptr, nullptr,
                                         frame.synch());
}

int Query_Pronunciation(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Pronunciation";
  RequestFrame frame(msg, kName);
  const char* spelling = nullptr;
  const char* vocab = nullptr;
  uint32_t flags = 0;
  frame.Read(TqGetSpelling(msg, &spelling));
  frame.Read(TqGetVocabName(msg, &vocab));
  frame.Read(TqGetFlags(msg, &flags));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc == 0) {
    frame.ReservedFlags(flags);
    if (EmptyText(spelling)) {
      PronNoSpelling(kName);
      rc = TQ_RC_NOT_INVOCAB;
    }
  }
  if (rc != 0)
    return spch_query_pronunciation_reply(wsi_current.reply_handle, PronRc(rc), 0, spelling, vocab,
                                          nullptr, nullptr, frame.synch());

  int count = 0;
  const char* const* sounds_likes = nullptr;
  const char* const* phones = nullptr;
  rc = Pron_Service().Query_Pronunciation(spelling, 1, vocab, wsi_current.application_id, &count,
                                          &sounds_likes, &phones);
  if (count < 0 || sounds_likes == nullptr || phones == nullptr) count = 0;
  return spch_query_pronunciation_reply(wsi_current.reply_handle, PronRc(rc),
                                        static_cast<int16_t>(std::min(count, INT16_MAX)), spelling,
                                        vocab, sounds_likes, phones, frame.synch());
}
