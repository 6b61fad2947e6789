/*
 * Delivers the best path of the search to the client, then lets go of history that the delivered
 * words no longer need. A call with a path frees the stacks flagged earlier, reads firm and infirm
 * words through dc_path, drops what the quality check holds back, splits the firm part at phrase
 * ends and passes the remaining runs to send_msg. After sending, it marks the new firm point,
 * feeds the trainer, releases labels, shortens the path and flags stacks for a later call.
 * dc_delivery and dc_phrase_flags carry state between messages, so the overload without arguments
 * must reset them before decoding starts.
 */
#include "decoder/dc_send.h"

#include <cstring>

#include "audio/pap_direct.h"
#include "decoder/altmap.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_deliver_tables.h"
#include "decoder/dc_focus_hold.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_nbest_link.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send_internal.h"
#include "decoder/dc_wordtag.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "frontend/trainer.h"
#include "match/fm_class.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "server/wsi_direct.h"

int total_words = 0;
int32_t QuickFirmup = 0;
DeliveryState dc_delivery;

namespace {

using dc_send_detail::kSendFine;
using dc_send_detail::kSendTrace;

DeliveryOutlet server_outlet;
DeliveryOutlet* installed_outlet = &server_outlet;

Trainer* ActiveTrainer() {
  Session* session = sessionState();
  Trainer* t = session != nullptr ? session->getTrainer() : nullptr;
  return t != nullptr && t->active != 0 ? t : nullptr;
}

void SendForcedReject() {
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: sending forced reject msg\n");
  dc_send_detail::SendEmptyRejection(deco_parms.request_id, kVtypePhrases);
  Clients.Stop(Clients.AppId(deco_parms.request_id));
}

// Fills the table with the path's spoken words ending at last, oldest
// first; the number taken (fewer than n only when the path runs out).
int FillPath(growable_array<sel*>& sels, sel* last, int n) {
  // Slots are filled from the back, so k ends as the count left empty. With n = 5 and three spoken
  // words, slots 2 to 4 are filled, k is 2, and they move to 0 to 2. The table keeps its size of
  // 5, so only the returned count tells which entries are valid.
  sels.clear();
  for (int k = 0; k < n; ++k) sels.append(nullptr);
  int k = n;
  for (sel* s = last; s != nullptr && k > 0; s = s->from)
    if ((s->flags & kNotSpoken) == 0) sels[--k] = s;
  if (k == 0) return n;
  for (int i = k; i < n; ++i) sels[i - k] = sels[i];
  return n - k;
}

// The nearest sel at or before s that carries the firm mark.
sel* FirmAtOrBefore(sel* s) {
  while (s != nullptr && s->mark != sel::kFirm) s = s->from;
  return s;
}

void TraceDelivered(sel* last, sel* last_firm, int nfirm, int pathlen) {
  if (!LoggerP->Enabled(Logfile::SRCH, kSendFine) || last_firm == nullptr) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::SRCH);
  LoggerP->Log("dc_send: have %d firm from %d# at %d", nfirm, last_firm->id, last_firm->time);
  if (pathlen <= nfirm || last == nullptr)
    LoggerP->Log(" (none infirm)");
  else
    LoggerP->Log(" and %d infirm from %d# at %d", pathlen - nfirm, last->id, last->time);
  int marks = 0;
  // The walk ends at the second firm mark, which is the previous firm point. The caller has to
  // mark last_firm first, or the trace would run one firm part too far back.
  for (const sel* s = last != nullptr ? last : last_firm; s != nullptr; s = s->from) {
    LoggerP->Log(" %s", dc_spelling(s));
    if (s->mark == sel::kFirm && ++marks == 2) break;
  }
  LoggerP->Log("\n");
  LoggerP->Unlock();
  dc_print(last != nullptr ? last : last_firm, static_cast<short>(0), static_cast<short>(0));
}

// Keeps at most kKeptHistory words behind the firm point: the rest of the
// path is cut off and left unmarked for the stacks' release.
void Behead(sel* last_firm) {
  sel* s = last_firm;
  for (int k = 0; k < kKeptHistory && s != nullptr; ++k) s = s->from;
  if (s == nullptr) return;
  while (s->owner != nullptr) s = s->owner;
  sel* p = s->from;
  if (p == nullptr) return;
  // p loses the extension that s was, so its count drops before the link is cut.
  --p->xtns;
  s->from = nullptr;
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: behead path up to %d\n", p->time);
  for (sel* x = p; x != nullptr; x = x->from) x->mark = 0;
}

}  // namespace

int DeliveryOutlet::Reply(const char* request_id, int type, int nphrases, int nwords, uint32_t flags,
                          const char* const* vocabs, const int32_t* scores, const int32_t* indices,
                          _TQ_EVENT_WORD* words, const char* const* parses, const char* const* spellings) {
  if (nwords > 0 && request_id != nullptr && *request_id != '\0') Words_Delivered();
  return WSI_Dir.Recognize_Event_Reply(request_id, type, nphrases, nwords, flags, vocabs, scores, indices, words,
                                       parses, spellings);
}

int DeliveryOutlet::SpeechState(int state, uint32_t frame) { return WSI_Dir.Speech_State(state, frame); }

int DeliveryOutlet::AudioSource(int16_t length, const char* text) {
  return PAP_Dir.Set_Audio_Source(length, const_cast<char*>(text));
}

DeliveryOutlet& deliveryOutlet() { return *installed_outlet; }

DeliveryOutlet* InstallDeliveryOutlet(DeliveryOutlet* outlet) {
  DeliveryOutlet* previous = installed_outlet;
  // installed_outlet is never null, which is why deliveryOutlet can dereference it without a test.
  installed_outlet = outlet != nullptr ? outlet : &server_outlet;
  return previous;
}

namespace dc_send_detail {

void SendEmptyRejection(const char* request_id, int type) {
  const char* const vocabs[1] = {""};
  const int32_t scores[1] = {0};
  const int32_t indices[2] = {0, 1};
  _TQ_EVENT_WORD word{};
  word.vocab = "";
  word.spelling = "";
  word.pronunciation = "";
  const char* const texts[1] = {""};
  // The flags 0x36 are 0x20 complete, 0x10 first, 0x04 client stopped and 0x02 rejected. The word
  // and the arrays live on this stack frame, so an outlet that keeps them must copy them during
  // the call.
  deliveryOutlet().Reply(request_id, type, 1, 1, kPhraseRejectedAndStopped, vocabs, scores, indices, &word, texts,
                         texts);
}

}  // namespace dc_send_detail

// Nothing is freed here; the stack is only remembered until a later dc_send with a path. A request
// older than the pending one is ignored: with 300 pending, 250 changes nothing, while 350 replaces
// it.
void free_sels(stack* s) {
  if (s == nullptr) return;
  const stack* d = deco_parms.deferred_stack;
  if (d != nullptr && d->time > s->time) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: flagging stacks at %d but already at %d ??\n", s->time,
              d->time);
    return;
  }
  deco_parms.deferred_stack = s;
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: flag stacks from %d back\n", s->time);
}

void free_labels() {
  const stack* base = deco_parms.base_stack;
  if (base == nullptr) return;
  const DecoderSettings* settings = CurrentDecoderSettings();
  const int continuous = settings != nullptr ? settings->continuous_speech : 0;
  // The limit is a label boundary when speech is not continuous, otherwise the base stack's time.
  // From 640, keep becomes 540, and a trainer whose oldest_frame is 420 lowers it to 420 while
  // there is room. At 100 or less nothing is released.
  int32_t keep = continuous == 0 && base->sels != nullptr && base->sels->stk != nullptr ? base->sels->stk->bndy.mlb
                                                                                         : base->time;
  keep -= kKeptLabels;
  Session* session = sessionState();
  LabelBufferHead* head = session != nullptr ? session->getlabelBuf() : nullptr;
  auto* labels = static_cast<labelBuffer*>(head);
  // The trainer's pending phrase keeps its labels only while the buffer
  // has room for the audio to go on: a phrase as long as the buffer would
  // hold every label, the audio would wait for room and the search for
  // labels, and the utterance would never end. Past that the phrase loses
  // its labels and is not aligned.
  const bool room = labels == nullptr || labels->numFree() > labels->capacity() / 4;
  if (const Trainer* t = ActiveTrainer(); t != nullptr && t->oldest_frame < keep && room)
    keep = t->oldest_frame;
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: freeing labels before %d\n", keep);
  if (keep <= 0) return;
  if (labels != nullptr) labels->freeLabels(keep);
}

void dc_send() {
  deco_parms.infirm_update = 0;
  ResetWordTags();
  total_words = 0;
  dc_delivery.last_selid = 0;
  dc_delivery.last_time = 0;
  dc_delivery.msg_time = 0;
  ResetQualityBurst();
  dc_phrase_flags = kPhraseComplete;
  Session* session = sessionState();
  if (FM_Class* fm = session != nullptr ? session->getFM() : nullptr) fm->clear_mlb();
}

void dc_complete_phrase() {
  if ((dc_phrase_flags & kPhraseComplete) != 0) return;
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: completing the open text phrase\n");
  dc_send_detail::CloseOpenPhrase();
  // The alignment comes before free_labels, whose limit can be held back by the trainer's
  // oldest_frame.
  if (Trainer* trainer = ActiveTrainer()) trainer->viterbi();
  free_labels();
}

void dc_send(sel* best, int accept, short /*quality*/) {
  if (accept < 0) {
    SendForcedReject();
    return;
  }
  if (stack* deferred = deco_parms.deferred_stack; deferred != nullptr) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "!! dc_send: freeing unmarked stacks from %d back just before re-marking!\n",
              deferred->time);
    // The store's entries point into these stacks.
    EmptyAlternatives(nBest);
    dc_free(deferred);
  }

  const int firmup = best != nullptr ? 1 : 0;
  const bpath* bp = dc_path(best);
  sel* last = bp->best;
  sel* last_firm = bp->firm;
  int pathlen = bp->nwords;
  int nfirm = bp->nfirm;
  const DecoderSettings* settings = CurrentDecoderSettings();
  const int hide = settings != nullptr ? settings->hide_infirm_words : 0;
  // Hiding, or a quick firm-up with no firm word yet, cuts the path to its firm part. If that part
  // is empty, a call without best returns below and sends nothing.
  if (hide >= 1 || (QuickFirmup != 0 && nfirm == 0)) {
    pathlen = nfirm;
    last = last_firm;
  }
  if (pathlen < 0) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "!! dc_send: firmup %d found pathlen %d at %d in %d ??\n", firmup, pathlen,
              last != nullptr ? last->time : -1, deco_parms.utterance);
    return;
  }
  // The mark is set near the end of this function, so a second firm-up of the same sel stops here
  // and its words do not go out twice.
  if (firmup != 0 && last_firm != nullptr && last_firm->mark == sel::kFirm) {
    const bool stateful = last_firm->lmst != 0 || last_firm->owner != nullptr;
    KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: firming up already-firm path %d# at %d !%s\n", last_firm->id,
              last_firm->time, stateful ? " ... but it is not at state 0 !!??" : "");
    return;
  }
  // A non-null owner means the path is still inside a nested one. Only a firm-up clears owner and
  // lmst, so a plain update must not go on from here.
  if (firmup == 0 && last != nullptr && last->owner != nullptr) {
    KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: Must not casually firm up a nested path! %d\n", last->id);
    return;
  }

  const int now = decoderEnv().UtteranceFrames();
  bool flush = false;
  if (firmup == 0 && nfirm == 0) {
    if (pathlen == 0) return;
    // Infirm words alone go out only with an update pending and 150 frames since the last message:
    // with msg_time 400, from frame 550 on.
    flush = deco_parms.infirm_update != 0 && now - dc_delivery.msg_time >= kFlushFrames;
    if (flush)
      KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: flush %d   caughtUp %d   deltaT %d\n", now,
                deco_parms.infirm_update, now - dc_delivery.msg_time);
    if (!flush && hide == 0) return;
  }
  deco_parms.infirm_update = 0;
  if (firmup != 0 && best->stk != nullptr) deco_parms.base_stack = best->stk;

  DeliveryTables& t = SearchDeliveryTables();
  pathlen = FillPath(t.sels, last, pathlen);
  // FillPath may find fewer spoken words than dc_path counted; unclamped, nfirm - 1 could point
  // past the filled entries.
  if (nfirm > pathlen) nfirm = pathlen;

  int cut = 0;
  const int quality = check_for_problems(t.sels.data(), nfirm, firmup, &cut);
  if (quality == kQualityHoldUp || quality == kQualitySilenced) {
    // When held up with cut 0, the firm point falls back to an earlier firm sel or null; when
    // silenced with cut 0, last_firm stays and is still marked. With cut 2 of 5, words 0 and 1
    // remain, word 1 becomes last_firm and no infirm word is left.
    if (quality == kQualityHoldUp && cut == 0) last_firm = FirmAtOrBefore(pathlen > 0 ? t.sels[0] : last);
    nfirm = pathlen = cut;
    if (cut > 0) last_firm = t.sels[cut - 1];
  }

  int shown = pathlen;
  if (hide == 0 && nfirm > 0) {
    // Infirm words are shown up to the first that reaches last_time. With two firm words, times
    // 40, 80, 120 and 160 and last_time 120, word 2 qualifies, so three words are shown and one is
    // hidden. If none qualifies, the whole path is shown.
    for (int i = nfirm - 1; i < pathlen; ++i) {
      if (t.sels[i]->time >= dc_delivery.last_time) {
        shown = i + 1;
        break;
      }
    }
  }
  KEL_TRACE(Logfile::SRCH, kSendTrace, "dc_send: %d %s - show %d firm & %d infirm & hid %d %s\n", firmup,
            HideModeName(hide), nfirm, shown - nfirm, pathlen - shown, flush ? "(flush)" : "");

  if (shown > 0) {
    const sel* w = t.sels[shown - 1];
    if (nfirm == 0 && w->id == dc_delivery.last_selid) {
      free_labels();
      return;
    }
    dc_delivery.last_selid = w->id;
    dc_delivery.last_time = w->time;
  }

  // Phrase ends inside the firm part: a text phrase that another
  // vocabulary follows goes out on its own; other finished phrases there
  // are dropped.
  int p = 0;
  for (int i = 1; i < nfirm; ++i) {
    const sel* before = t.sels[i]->from;
    if (before == nullptr || (before->silflag & sel::kPhraseBoundary) == 0) continue;
    const int text_nohalt = DC_Vocab::kDictation | DC_Vocab::kNoHalt;
    const DC_Vocab* prev = Vocab_List.Get(t.sels[i - 1]->voc);
    const DC_Vocab* next = Vocab_List.Get(t.sels[i]->voc);
    // Both bits are required. A phrase whose own vocabulary is gone is dropped, while a missing
    // next vocabulary still lets a text phrase go out.
    if (prev == nullptr || prev->Type(text_nohalt) != text_nohalt) {
      if (LoggerP->Enabled(Logfile::SRCH, kSendFine))
        for (int k = p; k < i; ++k) dc_print(t.sels[k], "IGN");
      KEL_TRACE(Logfile::SRCH, kSendFine, "dc_send: Ignoring imbedded phrase %d# %d:%d of %d\n", t.sels[i - 1]->id, p,
                i - 1, nfirm);
      p = i;
    } else if (next != nullptr && next->Type(text_nohalt) == text_nohalt) {
      KEL_TRACE(Logfile::SRCH, kSendTrace, "!! ignore imbedded text phrase boundary at %d of %d\n", i, nfirm);
    } else {
      KEL_TRACE(Logfile::SRCH, kSendTrace, "!! found imbedded phrase at %d of %d\n", i, nfirm);
      // With five firm words and a boundary after word 1, words 0 and 1 go out here and the last
      // message starts at p = 2. Compute_Alternates is an argument, so it finishes before send_msg
      // gathers alternatives from nBest.
      send_msg(&t.sels[p], i - p, 0, last_firm, 1, 1, nBest.Compute_Alternates(t.sels[i]->from));
      p = i;
    }
  }
  // An empty path still makes this call, because send_msg closes an open phrase on a firm-up. With
  // firm words, p stays below nfirm and shown is at least nfirm, so one word or more remains.
  send_msg(pathlen > 0 ? &t.sels[p] : nullptr, shown - p, shown - nfirm, last_firm, accept, firmup,
           nBest.Compute_Alternates(last_firm));
  dc_delivery.msg_time = now;

  if (dc_files.altwd_file != nullptr && nfirm > 0) save_alt_words(nfirm, t.sels.data());
  total_words += nfirm;
  if (last_firm != nullptr) {
    if (firmup != 0) {
      last_firm->lmst = 0;
      last_firm->owner = nullptr;
    }
    last_firm->mark = sel::kFirm;
  }
  TraceDelivered(last, last_firm, nfirm, pathlen);

  if (Trainer* trainer = ActiveTrainer()) {
    // send_msg has updated dc_phrase_flags by now, so the alignment below runs only once the
    // phrase is complete.
    if (accept == 0) trainer->reject();
    trainer->save(last_firm);
    if ((dc_phrase_flags & kPhraseComplete) != 0) trainer->viterbi();
  }
  free_labels();
  Behead(last_firm);
  if (firmup != 0) {
    // A firm-up flags from the head of the stacks, a plain update only from the one after
    // base_stack.
    free_sels(deco_parms.stack_head);
  } else if (deco_parms.base_stack != nullptr && deco_parms.base_stack->next != nullptr) {
    free_sels(deco_parms.base_stack->next);
  }
  if (accept != 0 && nfirm > 0) QuickFirmup = 0;
}
