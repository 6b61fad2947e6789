/*
 * Builds one recognition message from a run of path words and sends it through the delivery
 * outlet. send_msg picks the message type from the phrase's vocabulary, fills the shared delivery
 * tables with event words, works out the phrase flags, adds alternatives, parse texts and
 * spellings, and then replies and stamps the audio. dc_phrase_flags and dc_delivery.last_client
 * outlive the call: they tell the next message whether a text phrase is still open and which
 * client must get its closing message. The tables are refilled for each message, so their contents
 * are of no use to a later one.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "decoder/dc_clients.h"
#include "decoder/dc_deliver_tables.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/dc_send_internal.h"
#include "decoder/dc_wordtag.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "protocol/word_records.h"
#include "server/search_records.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/wsi_direct.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "yqgp.h"

namespace {

using dc_send_detail::CloseOpenPhrase;
using dc_send_detail::kApiFine;
using dc_send_detail::kSendTrace;

// Keeps the low 24 bits of a sel's flags. The mask is applied before spellings are joined, so
// flags of 0x01800000 become 0x800000 and then match kSpellingHiddenFlags.
constexpr uint32_t kEventFlagBits = 0xffffffu;
// A command goes out with at most this many alternates.
constexpr int kMaxCommandWords = kAltWords + 1;
// Words whose event flags are exactly this stay out of phrase spellings.
constexpr uint32_t kSpellingHiddenFlags = 0x800000u;
// With this as prompt_end, no last_end lies beyond it, so kPhraseBeforePromptEnd is set for a
// phrase with words and only the trace is left out.
constexpr int32_t kNoPromptEnd = 0x7fffffff;

const char* NameOf(const DC_Vocab* v) { return v != nullptr ? v->Get_Id() : ""; }

// The word's spelling; "" for word 0.
const char* SpellingOf(DC_Vocab* v, int word) {
  if (v == nullptr || word == 0) return "";
  const char* s = v->Spelling(word);
  return s != nullptr ? s : "";
}

// The sel whose vocabulary names the phrase ending at last.
sel* PhraseHead(sel* last, sel* last_firm) {
  sel* s = last;
  while (s->owner != nullptr) s = s->owner;
  if ((s->silflag & sel::kPhraseBoundary) != 0) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "!!Help: at start of extern-only phrase!!\n");
    if (last_firm != nullptr) {
      if (last_firm->owner != nullptr) KEL_TRACE(Logfile::SRCH, kSendTrace, "!!HELP: path end not popped!?!\n");
      s = last_firm;
    }
  }
  return s;
}

// The sounds-like field of a firm word.
const char* SoundsLikeOf(const sel* w, const char* spelling) {
  if (w->word == 0 || w->bsf == -1) return "";
  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  if (cloud == nullptr) return "";
  if (deco_parms.reco_phonetic == 0) {
    const char* like = cloud->SoundsLike(w->bsf);
    return like != nullptr && *like != '\0' && std::strcmp(like, spelling) != 0 ? like : "";
  }
  const std::string phones = cloud->PhoneString(w->bsf);
  if (phones.empty() || phones == spelling) return "";
  // phones is a local string that ends with this function, so its text has to be copied into the
  // message pool.
  const char* copy = PoolText(phones.c_str());
  return copy != nullptr ? copy : "";
}

// The sels table is left alone on purpose: dc_send passes words as a pointer into it, and clearing
// it here would take away the input of the message being built.
void ClearMessageTables(DeliveryTables& t) {
  t.vocabs.clear();
  t.scores.clear();
  t.indices.clear();
  t.phrase_words.clear();
  dc_send_detail::DeleteParses(t.parses);
  t.phrase_spelling.clear();
  t.spellings.clear();
}

// Keeps entries first .. first + n - 1 of the table, moved to its start.
void KeepRange(growable_array<_TQ_EVENT_WORD>& words, int first, int n) {
  // Copying upwards works in place because the target never lies after the source. With first 1
  // and n 3 in a table of 5, entries 1 to 3 move to 0 to 2 and two are removed from the end.
  for (int i = 0; i < n; ++i) words[i] = words[first + i];
  while (words.size() > n) words.remove(words.size() - 1);
}

void TraceBestPath(int type, sel* const* words, int n, int ninfirm) {
  if (!LoggerP->Enabled(Logfile::SRCH, kSendTrace) || n <= 0) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::SRCH);
  if (type == kVtypeWords)
    LoggerP->Log("BestPath: %d alternates at %d\n", n - 1, words[0]->time);
  else
    LoggerP->Log("BestPath: %d firm, %d infirm\n", n - ninfirm, ninfirm);
  for (int i = 0; i < n; ++i) {
    const sel* w = words[i];
    const DC_Vocab* v = Vocab_List.Get(w->voc);
    LoggerP->Log(" %d# %8xX (%3d) %7d %-25s (%s)\n", w->id, w->flags, w->score, w->time, dc_spelling(w),
                 v != nullptr ? v->Get_Id() : "?");
  }
  LoggerP->Unlock();
}

}  // namespace

namespace dc_send_detail {

void CloseOpenPhrase() {
  char id[64];
  std::snprintf(id, sizeof id, "%s", Clients.SessId(dc_delivery.last_client));
  const int32_t indices[2] = {0, 0};
  // Carries neither phrases nor words, so the default outlet does not count it as delivered words.
  // Whether a phrase is open is for the caller to test.
  deliveryOutlet().Reply(id, kVtypeText, 0, 0, kPhraseComplete, nullptr, nullptr, indices, nullptr, nullptr,
                         nullptr);
  dc_phrase_flags |= kPhraseComplete;
}

void DeleteParses(growable_array<char*>& parses) {
  // Entries may be null, since send_msg stores null for a phrase without a parse.
  for (int k = 0; k < parses.size(); ++k) yqgpDelete(parses[k]);
  parses.clear();
}

const char* PhraseSpelling(const _TQ_EVENT_WORD* words, int from, int to, uint32_t skip_flags,
                           growable_array<char>& scratch) {
  scratch.clear();
  for (int i = from; i < to; ++i) {
    const char* s = words[i].spelling;
    if (s == nullptr || *s == '\0' || (skip_flags != 0 && words[i].flags == skip_flags)) continue;
    // The blank goes in only once there is text, so "new", "" and "york" give "new york" with no
    // stray blanks.
    if (scratch.size() > 0) scratch.append(' ');
    for (; *s != '\0'; ++s) scratch.append(*s);
  }
  if (scratch.size() == 0) return nullptr;
  scratch.append('\0');
  return PoolText(scratch.data());
}

void TraceMessage(const char* request_id, const char* vocabulary, int nphrases, const int32_t* indices,
                  const _TQ_EVENT_WORD* words, const char* const* spellings, char* const* parses) {
  if (!LoggerP->Enabled(Logfile::API, kApiFine)) return;
  auto text = [](const char* s) { return s != nullptr ? s : "(null)"; };
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::API);
  LoggerP->Log("Sending recognized event to %s: %s\n", text(request_id), text(vocabulary));
  for (int k = 0; k < nphrases; ++k) {
    if (k == 1) LoggerP->Log("Phrase alternatives:\n");
    for (int i = indices[k]; i < indices[k + 1]; ++i)
      LoggerP->Log("  %08x %6d %6u-%-6u %s\n", words[i].tag, words[i].score, words[i].begin_time, words[i].end_time,
                   text(words[i].spelling));
    LoggerP->Log(" Phrase spelling: %s\n", text(spellings != nullptr ? spellings[k] : nullptr));
    LoggerP->Log(" Logical Parse: %s\n", text(parses != nullptr ? parses[k] : nullptr));
  }
  // How long after the last speech the result leaves (ms on the process
  // clock).
  time_model now{};
  decoderEnv().ReadClock(&now);
  // Elapsed counts are turned into milliseconds by the factor 10: 1234 gives 12340, and with the
  // last speech at 12000 the latency is 340 ms. The product is unsigned, so it wraps instead of
  // overflowing.
  LoggerP->Log("Engine Latency Measurement: %d ms\n",
               static_cast<int32_t>(static_cast<uint32_t>(now.elapsed) * 10u - wsi_parms.last_speech_audio_time));
  LoggerP->Unlock();
}

}  // namespace dc_send_detail

void send_msg(sel** words, int n, int ninfirm, sel* last_firm, int accept, int firmup, short score) {
  // A firm-up that brings no firm word still has to end an open text phrase. This stands before
  // the test for an empty run because dc_send calls with n = 0 for just that.
  if (firmup != 0 && n == ninfirm && (dc_phrase_flags & kPhraseComplete) == 0) CloseOpenPhrase();
  if (n <= 0 || words == nullptr) return;
  BeginMessagePool();
  DeliveryTables& t = SearchDeliveryTables();
  ClearMessageTables(t);

  sel* head = PhraseHead(words[n - 1], last_firm);
  DC_Vocab* voc = Vocab_List.Get(head->voc);
  Session* session = sessionState();
  if (voc == nullptr) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: lost vocab V%d?\n", head->voc + 1);
    voc = session != nullptr ? Vocab_List.Get(session->getsilvoc()) : nullptr;
  }
  // A single infirm word makes the message text, whatever the vocabulary; the vocabulary decides
  // only when all words are firm.
  int type = ninfirm > 0 || voc == nullptr ? kVtypeText : voc->Type(DC_Vocab::kDictation | DC_Vocab::kCommand |
                                                                    DC_Vocab::kGrammar);
  KEL_TRACE(Logfile::SRCH, kSendTrace, "Sending %d/%d sels as %s\n", n - ninfirm, ninfirm, VocTypeName(type));
  // The utterance fills the upper 16 bits and the running tag is below: utterance 3 with tag 5
  // gives 0x00030005, so the first word is tagged 0x00030006.
  const uint32_t tag_base = (static_cast<uint32_t>(deco_parms.utterance) << 16) | static_cast<uint32_t>(dc_wordtags.tag);

  sel* command_words[kMaxCommandWords];
  if (type == kVtypeWords) {
    sel* c = words[0];
    int found = 0;
    // A command uses only words[0]. If rejected, its word number is cleared in the sel itself,
    // which gives an empty spelling and marks the phrase rejected below. Alternates equal to the
    // best word are skipped: with three found and one equal, n is 3 and ninfirm 2, so one word
    // counts as firm.
    if (c->word != 0 && accept != 0) {
      get_alt_words(c->from != nullptr ? c->from->stk : nullptr, c->stk, found, 0);
    } else {
      c->word = 0;
    }
    command_words[0] = c;
    n = 1;
    for (int k = 0; k < found && n < kMaxCommandWords; ++k)
      if (altwds[k]->word != c->word) command_words[n++] = altwds[k];
    ninfirm = n - 1;
    words = command_words;
  }

  t.vocabs.append(NameOf(voc));
  t.scores.append(score);
  t.indices.append(0);
  const int nfirm = n - ninfirm;
  // Infirm words of a text path are not part of the message: its table
  // holds the firm words, and alternatives follow them.
  const int slots = type == kVtypeText ? nfirm : n;
  for (int i = 0; i < slots; ++i) t.phrase_words.append(_TQ_EVENT_WORD{});

  for (int i = 0; i < nfirm; ++i) {
    sel* w = words[i];
    DC_Vocab* wv = Vocab_List.Get(w->voc);
    if (wv == nullptr) {
      wv = voc;
      w->word = 0;
    }
    _TQ_EVENT_WORD& e = t.phrase_words[i];
    e.tag = tag_base + static_cast<uint32_t>(i + 1);
    e.flags = w->flags & kEventFlagBits;
    // The low 16 bits are read as a signed number, so 65535 goes out as -1.
    e.score = static_cast<int16_t>(w->score & 0xffff);
    // A word begins at the boundary of its predecessor's stack, or at 0 without one. Its end is
    // taken from start, the same field last_end uses.
    e.begin_time = static_cast<uint32_t>(w->from != nullptr && w->from->stk != nullptr ? w->from->stk->bndy.mlb : 0);
    e.end_time = static_cast<uint32_t>(w->start);
    e.vocab = NameOf(wv);
    e.spelling = SpellingOf(wv, w->word);
    e.annotation = wv != nullptr && wv->Type(DC_Vocab::kGrammar) != 0 ? static_cast<uint32_t>(w->arcinfo) : 0;
    e.pronunciation = SoundsLikeOf(w, e.spelling);
    save_word_times(w, e.spelling, e.vocab, static_cast<short>(e.score));
  }
  if (type == kVtypeWords) {
    for (int i = nfirm; i < n; ++i) {
      sel* w = words[i];
      DC_Vocab* wv = Vocab_List.Get(w->voc);
      _TQ_EVENT_WORD& e = t.phrase_words[i];
      // Alternates share the tag of the best word, since they compete for the same place, and
      // their times are not filled in.
      e.tag = tag_base + 1;
      e.flags = w->flags & kEventFlagBits;
      e.score = static_cast<int16_t>(w->score & 0xffff);
      e.vocab = NameOf(wv != nullptr ? wv : voc);
      e.spelling = SpellingOf(wv, w->word);
      e.pronunciation = "";
    }
  }

  // Phrase state: a text message continues an open text phrase; any other
  // message closes it first.
  if ((dc_phrase_flags & kPhraseComplete) == 0) {
    if (type == kVtypeText) {
      dc_phrase_flags = 0;
    } else {
      CloseOpenPhrase();
      dc_phrase_flags = kPhraseFirst;
    }
  } else {
    dc_phrase_flags = kPhraseFirst;
  }
  // Only a text message without firm-up leaves the phrase open. An accepted text phrase sent in
  // three parts gets 0x11, then 0x01, then 0x21 on the firm-up, or 0x25 if its vocabulary lacks
  // kNoHalt; the prompt flag may be added to each.
  if (type != kVtypeText || firmup != 0) {
    dc_phrase_flags |= kPhraseComplete;
    if (voc == nullptr || voc->Type(DC_Vocab::kNoHalt) == 0) dc_phrase_flags |= kPhraseStopsClient;
  }
  // Must follow the CloseOpenPhrase above, which still needs the client of the previous message.
  dc_delivery.last_client = voc != nullptr ? voc->Owner() : 0;
  char request_id[64];
  std::snprintf(request_id, sizeof request_id, "%s", Clients.SessId(dc_delivery.last_client));

  // The best phrase: its words in the table and its last sel.
  int best_words = nfirm;
  sel* best_last = nfirm > 0 ? words[nfirm - 1] : nullptr;
  bool accepted = accept > 0;
  if (type == kVtypePhrases) {
    int first = 0;
    while (first < n && (words[first]->flags & sel::kSilenceWord) != 0) ++first;
    // A phrase of silence alone sends nothing, though the phrase flags and last_client have
    // already changed. Past this test a spoken word exists, so the backward search needs no bound.
    // For silence, A, silence, B, silence, first is 1, last is 3 and best_words is 3.
    if (first == n) {
      KEL_TRACE(Logfile::SRCH, kSendTrace, "BestPath: ignoring all-silence phrase at %d\n", words[n - 1]->time);
      return;
    }
    int last = n - 1;
    while ((words[last]->flags & sel::kSilenceWord) != 0) --last;
    best_words = last - first + 1;
    best_last = words[last];
    KeepRange(t.phrase_words, first, best_words);
    const DecoderSettings* settings = CurrentDecoderSettings();
    accepted = accept != 0;
    if (settings != nullptr && settings->rejection_type > 0 && score < deco_parms.rejection_threshold) accepted = false;
  } else if (type == kVtypeWords) {
    best_words = n;
    best_last = words[0];
    // Word 0 has an empty spelling, so a command that lost its word number is reported as
    // rejected.
    accepted = *t.phrase_words[0].spelling != '\0';
  }
  dc_phrase_flags |= accepted ? kPhraseAccepted : kPhraseRejected;
  const int32_t last_end = best_last != nullptr ? best_last->start : 0;
  if (best_words > 0 && last_end <= deco_parms.prompt_end) {
    dc_phrase_flags |= kPhraseBeforePromptEnd;
    if (deco_parms.prompt_end != 0 && deco_parms.prompt_end != kNoPromptEnd)
      KEL_TRACE(Logfile::SRCH, kSendTrace, "%d-word phrase spans frames %d - %d and prompt stopped at %d\n",
                best_words, t.phrase_words[0].begin_time, last_end, deco_parms.prompt_end);
  }

  int nphrases = 1;
  int nwords = best_words;
  // The best phrase must be complete in the tables, as indices 0 and best_words, before
  // alternatives are added behind it. Commands skip that step because their alternates are already
  // words of this phrase.
  t.indices.append(best_words);
  if (accepted && type != kVtypeWords)
    nBest.GatherAlternatives(&nphrases, &nwords, t.vocabs, t.scores, t.indices, t.phrase_words);

  for (int k = 0; k < nphrases; ++k) {
    char* parse = nullptr;
    if (accepted && t.indices[k] < t.indices[k + 1]) {
      int at = t.indices[k];
      parse = parsePhrase(t.phrase_words.data(), at, t.indices[k + 1], dc_delivery.last_client, 0);
    }
    // Null is stored too, so that parses stays in step with the phrase numbers.
    t.parses.append(parse);
  }
  for (int k = 0; k < nphrases; ++k)
    t.spellings.append(dc_send_detail::PhraseSpelling(t.phrase_words.data(), t.indices[k], t.indices[k + 1],
                                                      kSpellingHiddenFlags, t.phrase_spelling));
  dc_send_detail::TraceMessage(request_id, NameOf(voc), nphrases, t.indices.data(), t.phrase_words.data(),
                               t.spellings.data(), t.parses.data());

  // Words that arrive while the last reported state is silence are wrapped in a start and a stop,
  // so the client sees speech around the result.
  const bool speech_start = wsi_parms.last_speech_boundary == kSpeechStateSilence && best_words > 0;
  if (speech_start) deliveryOutlet().SpeechState(kSpeechStateStart, t.phrase_words[0].begin_time);
  deliveryOutlet().Reply(request_id, type, nphrases, nwords, static_cast<uint32_t>(dc_phrase_flags), t.vocabs.data(),
                         t.scores.data(), t.indices.data(), t.phrase_words.data(), t.parses.data(),
                         t.spellings.data());
  if (speech_start) deliveryOutlet().SpeechState(kSpeechStateStop, static_cast<uint32_t>(last_end));

  const double ms_per_frame = session != nullptr ? session->getmsecs_per_frame() : 0.0;
  // The 0.5 rounds to the nearest millisecond: a base of 5000, 10 ms per frame and frame 123 give
  // 6230. Without a firm sel the stamp is the time base alone.
  const double at = wsi_parms.client_time_base + ms_per_frame * (last_firm != nullptr ? last_firm->time : 0) + 0.5;
  char stamp[40];
  const int length = std::snprintf(stamp, sizeof stamp, "SD:Reco_Event=%u", static_cast<unsigned>(at));
  deliveryOutlet().AudioSource(static_cast<int16_t>(length + 1), stamp);
  wsi_parms.end_of_speech_frame = 0x7fffffff;

  if (type == kVtypeWords)
    KEL_TRACE(Logfile::API, kApiFine, "!MSG->WS %s recognized-word: %s\n", request_id, t.phrase_words[0].spelling);
  // The stop comes after the reply, so the result is handed over first.
  if ((dc_phrase_flags & kPhraseStopsClient) != 0) Clients.Stop(Clients.AppId(request_id));
  TraceBestPath(type, words, n, ninfirm);
  // Reply has returned, so the parse texts can go; an outlet that wants them later needs its own
  // copies.
  dc_send_detail::DeleteParses(t.parses);
}
