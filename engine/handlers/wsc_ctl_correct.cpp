/*
 * Applies a client's corrections to recognized text: word corrections go to the pronunciation
 * service, text corrections to the language-model cache. Both handlers check the fields and the
 * client first, then take the session lock around the back-end call, and reply once on every path.
 * A client whose correction changed the cache is marked in its record and counted in the shared
 * client table. Cancelling a text correction is refused outright.
 */
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_ctl.h"
#include "handlers/wsc_ctl_back_end.h"
#include "handlers/wsc_ctl_internal.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/server_records.h"

namespace {

// Pronunciation action flags and the correction modes they choose.
constexpr int kCtlActionMode4 = 0x4;
constexpr int kCtlActionMode1 = 0x1;
constexpr int kCtlActionMode8 = 0x8;
constexpr int kCtlActionMode2 = 0x2;
// Passed on as the masked bit, so the back end sees 0 or 0x10 rather than 0 or 1.
constexpr int kCtlActionMustBeKnown = 0x10;
constexpr int kCtlModeSeveralSpellings = 0x20;

// Word-added outcome of a refused correction: nothing was added.
constexpr int16_t kCtlNotAdded = TQ_RC_NOT_ADDED;
// Engine state sent when a new word entered the vocabularies.
constexpr uint32_t kCtlEngineStateNewWord = 7;

// Leading blanks and tabs skipped, trailing ones cut.
std::string CtlTrimmed(const char* text) {
  if (text == nullptr) return std::string();
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  // For text of nothing but blanks, begin already stands on the terminator, so n is 0 and the
  // result is empty.
  std::size_t n = std::strlen(begin);
  while (n > 0 && (begin[n - 1] == ' ' || begin[n - 1] == '\t')) --n;
  return std::string(begin, n);
}

// Equal neighbours pass: 3, 3, 5 is in order and 5, 3 is not. With fewer than two tags nothing is
// read, so a null list with a count of 0 is accepted.
bool CtlTagsInOrder(int n, const int32_t* tags) {
  for (int i = 1; i < n; ++i)
    if (tags[i] < tags[i - 1]) return false;
  return true;
}

// The language-model cache changed for this client: counted once.
void CtlMarkCacheUpdated(WsiClientRecord* client) {
  // The record's flag guards the shared counter; without it a client sending several corrections
  // would be counted several times.
  if (client == nullptr || client->correcting != 0) return;
  client->correcting = 1;
  ++wsi_clients.header.correcting_clients;
}

}  // namespace

// The first match wins. Two spellings give 0x20 whatever the actions are. For one spelling,
// actions 0x5 give 4, since 0x4 is tested before 0x1; 0x8 gives 8, but 0xA gives 2 because the 0x2
// bit overrides it; and 0 also gives 2.
int Correction_Mode(int actions, int spellings) {
  if (spellings > 1) return kCtlModeSeveralSpellings;
  if (actions & kCtlActionMode4) return 4;
  if (actions & kCtlActionMode1) return 1;
  if ((actions & kCtlActionMode8) && !(actions & kCtlActionMode2)) return 8;
  return 2;
}

int Word_Correction(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Word_Correction";
  RequestFrame frame(msg, kName);
  int ntags = 0;
  const int32_t* tags = nullptr;
  int nspellings = 0;
  const char* const* spellings = nullptr;
  int nprons = 0;
  const char* const* prons = nullptr;
  int actions = 0;
  frame.Read(TqGetEngineTags(msg, &ntags, &tags));
  frame.Read(TqGetSpellings(msg, &nspellings, &spellings));
  frame.Read(TqGetPronunciations(msg, &nprons, &prons));
  frame.Read(TqGetPronActions(msg, &actions));
  int rc = frame.ReadResult();
  // A count that came without its list is dropped, so the loops and replies below never index a
  // null pointer.
  if (tags == nullptr) ntags = 0;
  if (spellings == nullptr) nspellings = 0;
  const int16_t tag_count = ctl::Count16(ntags);
  const int16_t spelling_count = ctl::Count16(nspellings);

  WsiClientRecord* client = nullptr;
  if (rc == 0)
    rc = frame.Client({kStateAttached, kStateRecognition, kStateTrainingStarted, kStateEnrollment},
                      &client);
  if (rc == 0) rc = frame.Focus();
  // Being in an accepted state is not enough: the client's session must also be of the recognition
  // kind. The record is read here only after the earlier checks have succeeded.
  if (rc == 0 && client->session_kind != kStateRecognition) rc = TQ_RC_NOT_VALID_REQUEST;
  if (rc != 0) {
    // The reply has one count for spellings and pronunciations alike, so a shorter pronunciation
    // list is left out rather than read past its end.
    const char* const* echoed_prons = prons && nprons >= spelling_count ? prons : nullptr;
    return spch_word_correction_reply(wsi_current.reply_handle, ctl::Rc(rc), kCtlNotAdded,
                                      tag_count, tags, spelling_count, spellings, echoed_prons,
                                      frame.synch());
  }

  const int mode = Correction_Mode(actions, spelling_count);
  // One pronunciation per spelling; a missing one is empty.
  std::vector<std::string> spelling_copies(spelling_count);
  std::vector<std::string> pron_copies(spelling_count);
  for (int i = 0; i < spelling_count; ++i) {
    spelling_copies[i] = CtlTrimmed(spellings[i]);
    pron_copies[i] = CtlTrimmed(prons && i < nprons ? prons[i] : nullptr);
  }
  // These point into the copies, which must not change from here on, because both the correction
  // and the reply use them.
  std::vector<const char*> spelling_view(spelling_count);
  std::vector<const char*> pron_view(spelling_count);
  for (int i = 0; i < spelling_count; ++i) {
    spelling_view[i] = spelling_copies[i].c_str();
    pron_view[i] = pron_copies[i].c_str();
  }
  // From here on replies echo the trimmed spellings and pronunciations, not the text as it was
  // received.
  auto reply = [&](int code, int16_t added) {
    return spch_word_correction_reply(wsi_current.reply_handle, ctl::Rc(code), added, tag_count,
                                      tags, spelling_count, spelling_view.data(), pron_view.data(),
                                      frame.synch());
  };

  if (!CtlTagsInOrder(tag_count, tags)) {
    LogMessage(KDZAE0283W, kName, "Tags must be sorted in increasing order.");
    return reply(TQ_RC_NOT_VALID_REQUEST, kCtlNotAdded);
  }

  // Held in an optional so that it can be released before the end of the function.
  std::optional<SessionLockScope> lock;
  lock.emplace(kName, *client);
  if (lock->result() != 0) return reply(lock->result(), kCtlNotAdded);

  CtlBackEnd& back = Ctl_Back_End();
  const int32_t appid = wsi_current.application_id;
  // This has to be asked before Correct_Word, which may add the word and so make it known. It is
  // asked for a single spelling only; a correction with several never counts as a new word here.
  const bool was_unknown =
      spelling_count == 1 && back.Spelling_Known(spelling_view[0], appid) == TQ_RC_NOT_INVOCAB;
  int cache_updated = 0;
  const int result =
      back.Correct_Word(appid, tag_count, tags, mode, actions & kCtlActionMustBeKnown,
                        spelling_count, spelling_view.data(), pron_view.data(), &cache_updated);
  // The reply and the engine-state notification below are sent without holding the session lock.
  lock.reset();

  if (result == TQ_RC_NOT_VALID_REQUEST) return reply(TQ_RC_NOT_VALID_REQUEST, kCtlNotAdded);
  if (cache_updated != 0) CtlMarkCacheUpdated(client);
  // The return code is 0 here; what became of the word travels separately in the word-added field.
  const int sent = reply(0, static_cast<int16_t>(result));
  // Sent after the reply, so the client has its answer before the new engine state is announced.
  if (was_unknown) Notify_Side().Notify_Engine_State(0, kCtlEngineStateNewWord, 0);
  return sent;
}

int Correct_Text(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Correct_Text";
  RequestFrame frame(msg, kName);
  int count = 0;
  const _TQ_WORD* words = nullptr;
  uint32_t flags = 0;
  int document = 0;
  frame.Read(TqGetWords(msg, &count, &words));
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetDocId(msg, &document));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client({kStateRecognition}, &client);
  if (rc != 0) return spch_correct_text_reply(wsi_current.reply_handle, ctl::Rc(rc), frame.synch());

  std::optional<SessionLockScope> lock;
  lock.emplace(kName, *client);
  if (lock->result() != 0)
    return spch_correct_text_reply(wsi_current.reply_handle, ctl::Rc(lock->result()),
                                   frame.synch());
  // Without a word list the cache is given a count of 0, whatever count the request stated.
  rc = Ctl_Back_End().Update_Cache(wsi_current.application_id, flags, document, words ? count : 0,
                                   words);
  // Unlike in Word_Correction, the lock is still held while the reply goes out.
  const int sent = spch_correct_text_reply(wsi_current.reply_handle, ctl::Rc(rc), frame.synch());
  lock.reset();
  CtlMarkCacheUpdated(client);
  return sent;
}

// No field is read and no state changes; each such request gets TQ_RC_NOT_VALID_REQUEST.
int Correct_Text_Cancel(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Correct_Text_Cancel");
  return spch_correct_text_cancel_reply(wsi_current.reply_handle, TQ_RC_NOT_VALID_REQUEST,
                                        frame.synch());
}
