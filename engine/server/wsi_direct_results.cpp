/*
 * Passes recognition results and decode outcomes to the client that a request id belongs to.
 * Recognize_Event_Reply resolves the id to a connection and sends either the whole event or, by
 * vtype, a word, phrase or text reply built from staged member buffers; word and phrase results
 * then go on to a notification of the spoken command. Decoding_Completed and Decoding_Failed close
 * an utterance, lowering the count of pending decodes and settling the next-word state in
 * wsi_decode that the result path also updates. DC_Event_Synch forwards a synch message to its
 * client.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/audio_side.h"
#include "server/client_time.h"
#include "server/clients.h"
#include "server/clients_reply_id.h"
#include "server/notify_groups.h"
#include "server/recording_end.h"
#include "server/request_fields.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"

namespace {

constexpr int kReplyCheckEvents = 1;
constexpr uint32_t kFlagJoinPhrase = 0x1;
constexpr uint32_t kFlagRecognizerReady = 0x4;
constexpr int kEngineErrorMicOff = 1;
constexpr int kEngineErrorSeverity = 1;

bool IsPhrase(int vtype) { return vtype == kVtypePhrases || vtype == kVtypeGraphPhrases; }
bool Empty(const char* text) { return !text || !*text; }
// The length counts the closing NUL, so "yes" gives 4, and null gives 1 just like an empty string.
int16_t TextLen(const char* text) { return static_cast<int16_t>(text ? std::strlen(text) + 1 : 1); }

// Words of the best phrase, kept within the words given.
int BestPhraseWords(const int32_t* index, int nwords) {
  // index[1] is where the second phrase starts, so it is also the word count of the best one;
  // without an index all words belong to it. The clamp bounds it: index[1] = 7 with nwords = 5
  // gives 5, and a negative nwords gives 0.
  int n = index ? index[1] : nwords;
  return std::clamp(n, 0, std::max(nwords, 0));
}

// Spelling and vocab are taken over as pointers, so the result can be used only while the event's
// own strings live.
_TQ_WORD ToWord(const _TQ_EVENT_WORD& e) {
  _TQ_WORD w{};
  w.tag = e.tag;
  w.flags = e.flags;
  w.score = e.score;
  w.spelling = e.spelling;
  w.spelling_len = TextLen(e.spelling);
  w.vocab = e.vocab;
  w.vocab_len = TextLen(e.vocab);
  return w;
}

void LowerPendingDecodes() {
  // The test keeps the count from going below zero; Decoding_Completed compares it with exactly 0
  // to end the busy state.
  if (wsi_decode.pending_decodes > 0) --wsi_decode.pending_decodes;
}

}  // namespace

// Splits the events into parallel vectors, entry i of each describing word i, because the spch
// calls take separate arrays. The resize also drops what a longer earlier reply left behind. With
// a count of zero or less all five end up empty and from is not read.
void WSI_Direct::Staged::Fill(int count, const _TQ_EVENT_WORD* from) {
  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  words.resize(n);
  begin.resize(n);
  end.resize(n);
  pronunciations.resize(n);
  annotations.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    words[i] = ToWord(from[i]);
    begin[i] = from[i].begin_time;
    end[i] = from[i].end_time;
    pronunciations[i] = from[i].pronunciation;
    annotations[i] = static_cast<int32_t>(from[i].annotation);
  }
}

// The first word is the result and the others are its alternates, while times and pronunciation
// are those of the first word alone. Three words give alternates = 2, starting at words[1].
int WSI_Direct::Recognize_Word_Reply(int handle, int nwords, const _TQ_EVENT_WORD* words) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Recognize_Word_Reply");
  word_.Fill(nwords, words);
  // An empty result is still sent, so the client gets an answer. Returning here also keeps size()
  // - 1 below from wrapping around on an empty vector.
  if (word_.words.empty()) {
    spch_recognized_word(handle, 0, nullptr, 0, nullptr, 0, 0, nullptr);
    return 0;
  }
  auto alternates = static_cast<int16_t>(word_.words.size() - 1);
  spch_recognized_word(handle, 0, &word_.words[0], alternates,
                       alternates > 0 ? &word_.words[1] : nullptr, word_.end[0], word_.begin[0],
                       words[0].pronunciation);
  return 0;
}

int WSI_Direct::Recognize_Text_Reply(int handle, int nwords, uint32_t flags,
                                     const _TQ_EVENT_WORD* words) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Recognize_Text_Reply");
  text_.Fill(nwords, words);
  spch_recognized_text(handle, 0, static_cast<int16_t>(text_.words.size()),
                       text_.words.data(), 0, nullptr, static_cast<int32_t>(flags),
                       text_.end.data(), text_.begin.data(), text_.pronunciations.data());
  return 0;
}

int WSI_Direct::Recognize_Phrase_Reply(int handle, int nphrases, int nwords, uint32_t flags,
                                       const char* const* vocabs, const int32_t* scores,
                                       const int32_t* index, const _TQ_EVENT_WORD* words) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Recognize_Phrase_Reply");
  // words holds the best phrase first and the words of the alternates after it, and c is the
  // split. With nwords = 9 and index[1] = 4, best_ takes words 0 to 3 and alt_ takes the 5 words
  // from words + 4.
  int c = BestPhraseWords(index, nwords);
  int alt_words = std::max(nwords, 0) - c;
  int alternates = std::max(nphrases - 1, 0);
  best_.Fill(c, words);
  alt_.Fill(alt_words, words + c);
  alt_vocabs_.clear();
  alt_scores_.clear();
  alt_index_.clear();
  for (int j = 1; j <= alternates; ++j) {
    alt_vocabs_.push_back(vocabs ? vocabs[j] : nullptr);
    alt_scores_.push_back(static_cast<int16_t>(scores ? scores[j] : 0));
    // The alternates travel in an array of their own, so their offsets are shifted down by c: for
    // three phrases, index {0, 4, 7, 9} with c = 4 becomes {0, 3, 5}.
    alt_index_.push_back(index ? index[j] - c : 0);
  }
  // The extra entry marks the end of the last alternate, so an index given with alternates must
  // hold nphrases + 1 entries.
  if (alternates > 0) alt_index_.push_back(index ? index[nphrases] - c : 0);
  spch_recognized_phrase(handle, 0, static_cast<int16_t>(c), best_.words.data(),
                         static_cast<int16_t>(scores && nphrases > 0 ? scores[0] : 0),
                         static_cast<int32_t>(flags), vocabs && nphrases > 0 ? vocabs[0] : nullptr,
                         best_.end.data(), best_.begin.data(), best_.pronunciations.data(),
                         best_.annotations.data(), alternates,
                         alternates > 0 ? alt_index_.data() : nullptr, alt_words, alt_.words.data(),
                         alt_vocabs_.data(), alt_.begin.data(), alt_.end.data(),
                         alt_.annotations.data(), alt_scores_.data());
  return 0;
}

// Returns a pointer into text_buf_, which the next call overwrites or frees, or null when the room
// cannot be had. A phrase without kFlagJoinPhrase yields an empty text, not null.
const char* WSI_Direct::CommandWordText(int vtype, int n, uint32_t flags,
                                        const _TQ_EVENT_WORD* words) {
  // Room for the words, their separating blanks and the NUL: never less
  // than the text written.
  std::size_t needed = 1;
  if (vtype == kVtypeWords) {
    needed += std::strlen(words[0].spelling);
  } else {
    // Each word is counted with one more byte: "turn" and "off" need 1 + 5 + 4 = 10, while "turn
    // off" with its NUL takes 9.
    for (int i = 0; i < n; ++i)
      if (!Empty(words[i].spelling)) needed += std::strlen(words[i].spelling) + 1;
  }
  if (static_cast<std::size_t>(text_buf_size_) < needed) {
    // The old buffer and its size go first, so a failed allocation leaves size 0 and the next call
    // allocates afresh instead of writing through a null pointer.
    text_buf_.reset();
    text_buf_size_ = 0;
    // Twice the need is requested so that somewhat longer texts fit later without a new
    // allocation: a need of 10 gives 20 bytes.
    std::size_t size = 2 * needed;
    if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    text_buf_.reset(new (std::nothrow) char[size]);
    if (!text_buf_) return nullptr;
    text_buf_size_ = static_cast<int>(size);
  }
  char* out = text_buf_.get();
  out[0] = '\0';
  if (vtype == kVtypeWords) {
    std::strcpy(out, words[0].spelling);
  } else if (flags & kFlagJoinPhrase) {
    char* at = out;
    for (int i = 0; i < n; ++i) {
      if (Empty(words[i].spelling)) continue;
      // The blank is written only once some text stands before it, so skipped empty spellings
      // leave neither a leading nor a double blank.
      if (at != out) *at++ = ' ';
      std::size_t len = std::strlen(words[i].spelling);
      std::memcpy(at, words[i].spelling, len);
      at += len;
    }
    *at = '\0';
  }
  return out;
}

void WSI_Direct::NotifyCommandWord(int vtype, int nwords, uint32_t flags, const char* const* vocabs,
                                   const int32_t* index, const _TQ_EVENT_WORD* words,
                                   const char* application) {
  // Leaving here also skips the engine-state notice at the end. The check on words[0].spelling is
  // what lets CommandWordText call strlen and strcpy on it for a single word.
  if (nwords < 1 || !vocabs || !vocabs[0] || Empty(words[0].spelling) || Empty(words[0].vocab))
    return;
  if (vtype != kVtypeWords && !IsPhrase(vtype)) return;
  int n = BestPhraseWords(index, nwords);
  const char* text = CommandWordText(vtype, n, flags, words);
  if (!text) return;
  _TQ_WORD word{};
  word.spelling = text;
  word.spelling_len = TextLen(text);
  word.vocab = vocabs[0];
  word.vocab_len = TextLen(vocabs[0]);
  uint32_t begin = words[0].begin_time;
  // For a phrase this is the end of its last word: n = 3 reads words[2]. With n = 0 it falls back
  // to word 0, which exists because nwords is at least 1 here.
  uint32_t end = words[n > 0 ? n - 1 : 0].end_time;
  Notify_Command_Word(0, &word, application, begin, end);
  Notify_Engine_State(0, kEngineStateResult, 0);
}

int WSI_Direct::Recognize_Event_Reply(const char* request_id, int vtype, int nphrases, int nwords,
                                      uint32_t flags, const char* const* vocabs,
                                      const int32_t* scores, const int32_t* index,
                                      _TQ_EVENT_WORD* words, const char* const* texts1,
                                      const char* const* texts2) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Recognize_Event_Reply");
  const ReplyTarget to = ReplyTargetOf(request_id, 0);
  // With no client to answer, nothing is sent and no decode state changes, yet this still counts
  // as success.
  if (!to.found()) return 0;
  // A count without an array becomes 0, so the paths below can take nwords as the number of words
  // they may read.
  if (nwords < 0 || (nwords > 0 && !words)) nwords = 0;
  // Comes before the replies, because Fill and NotifyCommandWord take begin_time and end_time from
  // these same words.
  ExportEventTimes(words, nwords);

  // Such a client gets the event whole, alternates and both text arrays included, whatever the
  // vtype; an unknown vtype is refused only on the other path.
  if (to.reply_check == kReplyCheckEvents) {
    spch_recognized_event(to.handle, flags, nphrases, nwords, scores, vocabs, index, words, texts1,
                          texts2);
  } else if (vtype == kVtypeWords) {
    Recognize_Word_Reply(to.handle, nwords, words);
  } else if (IsPhrase(vtype)) {
    Recognize_Phrase_Reply(to.handle, nphrases, nwords, flags, vocabs, scores, index, words);
  } else if (vtype == kVtypeText) {
    // A text reply carries no alternates, so the count is cut to the best phrase first.
    Recognize_Text_Reply(to.handle, BestPhraseWords(index, nwords), flags, words);
  } else {
    LogMessage(KDZAE0003W, "WSI_Direct::Recognize_Event_Reply",
               "Received invalid parameter for '%s'.", "vtype");
    return -1;
  }

  const char* application = nullptr;
  if (vtype != kVtypeText) {
    // A phrase ends the next-word state, while a single word leaves it set so that following words
    // are marked as well.
    if (wsi_decode.next_word) {
      wsi_decode.next_word_result = 1;
      if (IsPhrase(vtype)) wsi_decode.next_word = 0;
    }
    if (const WsiClientRecord* r = Client_Record(to.record)) application = r->app_name;
  }

  if (vtype == kVtypeText) {
    // Text results send no command word, so the result state is announced here, and only if there
    // was at least one word.
    if (nwords >= 1) Notify_Engine_State(0, kEngineStateResult, 0);
    return 0;
  }
  NotifyCommandWord(vtype, nwords, flags, vocabs, index, words, application);
  // Decoding_Completed reads this flag: once it is 1, each completion clears next_word.
  if (IsPhrase(vtype) && (flags & kFlagRecognizerReady)) wsi_status.recognizer_initialised = 1;
  return 0;
}

int WSI_Direct::Decoding_Completed(const char* request_id, int utterance) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Decoding_Completed");
  const ReplyTarget to = ReplyTargetOf(request_id, 0);
  // A sentence whose recording was not kept is not read: its client heard
  // why the recording ended and reads it again.
  const bool kept = !Take_Not_Kept(request_id, utterance);
  if (to.found() && kept) spch_utterance_completed(to.handle, 0, utterance);
  // Runs whether or not the client was told, since the decode is over either way. With two
  // pending, the first completion leaves 1 and the engine stays busy; the second ends it.
  LowerPendingDecodes();
  if (wsi_decode.pending_decodes == 0) Set_Decoding_Busy(0);
  if (wsi_status.recognizer_initialised == 1) wsi_decode.next_word = 0;
  // An enrollment utterance that was not kept leaves last_completed at its earlier number.
  if (to.session_kind == kKindEnrollment && kept) {
    if (Session* own = Bound_Session(Client_Record(to.record)))
      own->turn().last_completed = utterance;
  }
  return 0;
}

// The code is not passed on: the client gets TQ_RC_BAD_DECO whatever it was. Unlike a completion,
// a failure ends the busy state and next_word at once, even with other decodes pending.
int WSI_Direct::Decoding_Failed(const char* request_id, int utterance, int /*code*/) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Decoding_Failed");
  // The error goes to the client whose utterance failed, wherever the focus
  // has gone since.
  const ReplyTarget to = ReplyTargetOf(request_id, 0);
  // The recording, when still in flight, ends here: its own session and
  // turn decide which files go.
  Set_Decoding_Busy(0);
  wsi_decode.next_word = 0;
  LowerPendingDecodes();
  // One closure serves both cases: End_Recording receives it, and it is called directly when
  // ended.ran says that no recording was ended. It ignores its argument because the error follows
  // the request id, not the recording.
  auto tell = [&](const RecordingEnded&) {
    if (to.found())
      spch_report_engine_error(to.handle, TQ_RC_BAD_DECO, kEngineErrorMicOff,
                               kEngineErrorSeverity);
  };
  const RecordingEnded ended = End_Recording(RecordingEnd::kDecodingFailed,
                                             Engine_Recording_Stops(), tell);
  // An utterance whose recording had ended: its client still hears why.
  if (!ended.ran) tell(ended);
  const UtteranceInFlight& was = ended.utterance;
  // Without a session in the ended utterance, session, kind and turn all fall back together, to
  // the current session, the request's kind and the utterance argument. Mixing the two sources
  // could pair one session with another's turn number and erase the wrong files.
  CurrentSession own(was.session != nullptr ? was.session : sessionState());
  const int kind = was.session != nullptr ? was.kind : to.session_kind;
  if (kind == kKindEnrollment) wsi_decode.enrollment_failed = 1;
  const int turn = was.session != nullptr ? was.utterance : utterance;
  if (!wsi_parms.save_all && turn > 0) Erase_Recognition_Files(turn);
  return 0;
}

int DC_Event_Synch(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "DC_Event_Synch");
  const char* request_id = nullptr;
  int event_id = 0;
  uint32_t options = 0;
  // The braced list runs all three reads, left to right, before any result is judged. A bad field
  // drops the message with a trace, and the caller gets 0 just as for an unknown client.
  if (int rc = FirstReadFailure({TqGetSessionId(msg, &request_id), TqGetEventId(msg, &event_id),
                                 TqGetOptions(msg, &options)});
      rc != 0) {
    TraceBadField("DC_Event_Synch: Warning!", TQ_EVENT_SYNCH_MSG, rc);
    return 0;
  }
  const ReplyTarget to = ReplyTargetOf(request_id, 0);
  if (!to.found()) return 0;
  return spch_event_synch(to.handle, 0, event_id, options);
}
