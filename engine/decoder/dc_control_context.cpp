// Context words of the next utterance, with the session's excluded
// phrases and the interpolation weights a client may name first.
#include <cstdint>

#include "decoder/dc_clients.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace ci = control_internal;

namespace {

constexpr char kCcRoutine[] = "DC_Direct::Change_Context";
// Applies to each of the three word counts separately, not to their sum.
constexpr int kCcMostWords = 10;

struct CcWord {
  int32_t word;
  uint32_t flags;
  int16_t voc;
};

bool CcBad(int n) { return n < 0 || n > kCcMostWords; }

// A left word as the context takes it: from the first vocabulary of that
// name visible to the client whose spelling list holds it with a usable
// first lexeme. found is false when none does.
CcWord CcLookUp(const char* name, int client, const char* spelling, int16_t context_voc, bool* found) {
  *found = false;
  // The last argument of Find is 0 to start the search and 1 to go on to the next vocabulary of
  // the same name.
  for (DC_Vocab* v = Vocab_List.Find(name, client, 0); v != nullptr; v = Vocab_List.Find(name, client, 1)) {
    if (v->Spellings() == nullptr) continue;
    const int word = v->Wordnum(spelling);
    if (word <= 0) continue;
    const int lexeme = v->First_Lexeme(word);
    // A first lexeme with a negative baseform number makes the word unusable here, and the search
    // goes on in the next vocabulary. A word without a lexeme is accepted with flags 0.
    if (lexeme >= 1 && v->Bsfnum(lexeme) < 0) continue;
    *found = true;
    const uint32_t flags = lexeme >= 1 && lexeme < v->Total_Lexeme() ? static_cast<uint32_t>(v->Flags(lexeme)) : 0u;
    return CcWord{word, flags, static_cast<int16_t>(v->Number())};
  }
  // An unknown word becomes word 0 of the context vocabulary. It still takes up its place in the
  // context.
  return CcWord{0, 0, context_voc};
}

// Puts a word without acoustics before the first path's entry.
sel* CcPrepend(sel* previous, const CcWord& w) {
  // Builds an entry that takes no time: start and end are the time of the previous entry, and
  // likelihood and cumulative score are carried over unchanged. The new entry points back to the
  // previous one and is returned as the new end of the path.
  sel* e = dc_new(static_cast<sel*>(nullptr));
  e->next = nullptr;
  e->from = previous;
  e->stk = nullptr;
  e->time = previous->time;
  e->start = previous->time;
  e->lik = previous->lik;
  e->cumdm = previous->cumdm;
  e->dm = 0;
  e->lm = 0;
  e->fm = 0;
  // The caller resets the context state to 0 before it prepends, and that value is taken over
  // here.
  e->lmst = dc_context.state;
  e->bsf = -1;
  e->word = w.word;
  e->voc = w.voc;
  e->flags = w.flags | kNotSpoken;
  e->score = 99;
  e->mark = 0;
  e->iter = deco_parms.iteration;
  e->xtns = -1;
  e->nbmark = 0;
  e->energy = 0;
  e->frames = 0;
  e->noenergy = 1;
  e->twin = 0;
  e->silflag = 0;
  // Any result but 1 means that the entry was not inserted. It is deleted and the old path
  // returned, so the caller can go on with a valid entry either way.
  if (dc_insel(e, previous) != 1) {
    LogMessage(KDZAE0041W, kCcRoutine, "failed to insert non-acoustic sel for word %d in vocabulary %d.", w.word,
               w.voc);
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, ">>> ERROR: Non-acoustic sel failed to insert\n");
    dc_delete(e);
    return previous;
  }
  // Both marks are 0 during the insertion and take the predecessor's values only afterwards.
  e->silflag = previous->silflag;
  e->mark = previous->mark;
  return e;
}

}  // namespace

// The words array holds the left words first, then the excluded phrases, then the right words.
// Returns 1 when the request is rejected, before any context is changed, and 0 when the context
// has been set.
int DC_Direct::Change_Context(int client, const char* vocabulary, int numleft, int numexclude, int numright,
                              const char** words) {
  Morvind::Sequence(Trace, 3, "DC_Direct Change_Context");
  // The counts are checked before anything else because they serve as offsets into the words
  // array.
  const struct {
    int count;
    const char* name;
  } counts[] = {{numleft, "numleft"}, {numexclude, "numexclude"}, {numright, "numright"}};
  for (const auto& c : counts) {
    if (!CcBad(c.count)) continue;
    LogMessage(KDZAE0003W, kCcRoutine, "Received invalid parameter for '%s'.", c.name);
    return 1;
  }
  const char* name = vocabulary != nullptr ? vocabulary : "";
  if (LoggerP->Enabled(Logfile::ENG, ci::kTraceLevel)) {
    // The line is written in several pieces; the lock keeps them together in the log.
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("Change-Context: '%s' %d %d %d ", name, numleft, numexclude, numright);
    const int total = numleft + numexclude + numright;
    for (int i = 0; i < total && words != nullptr; ++i) LoggerP->Log(" '%s'", words[i] != nullptr ? words[i] : "");
    LoggerP->Log("\n");
    LoggerP->Unlock();
  }
  // A running search must not have its context changed. An utterance that is halted midway is
  // accepted, and its first path is then extended at the end of this method.
  if (Clients.Running() != 0 && deco_parms.state != kDecoderIdle) {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, ">>> Reject TqNewContext -- engine not halted!\n");
    return 1;
  }
  const char* const no_words[1] = {nullptr};
  const char* const* given = words != nullptr ? words : no_words;
  // Without an array both counts drop to 0, so the placeholder is never read as a word.
  if (words == nullptr) numleft = numexclude = 0;

  SetExcludePhrases(numexclude, given + numleft);

  DC_Vocab* v = Vocab_List.Find(name, client, 0);
  // Words of an unknown vocabulary cannot be looked up, so they are dropped and the context falls
  // back to sentence boundaries in "text". If that is not found either, vocabulary number 0 is
  // used.
  if (v == nullptr) {
    if (numleft > 0)
      KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Ignoring context words -- unknown vocabulary '%s'.\n", name);
    numleft = 0;
    name = "text";
    v = Vocab_List.Find(name, client, 0);
  }
  const int16_t context_voc = static_cast<int16_t>(v != nullptr ? v->Number() : 0);
  const int32_t boundary = LM.Sent_Bndy(context_voc);

  // The first left word may name interpolation weights. When the language model accepts it, first
  // becomes 1 and the word is kept out of the context.
  int first = 0;
  if (numleft > 0 && given[0] != nullptr && given[0][0] != '\0' && LM.Set_Lambdas(context_voc, given[0]) != 0)
    first = 1;

  // The last left word is the newer context word, the one before it the
  // older; transparent words give their place to the word before them.
  CcWord places[2];
  int next = numleft - 1;
  // Both places share next, which runs backwards. Left words a, b, c put c in the newer place and
  // b in the older, and a is not read. If c is transparent, b and a are used. A null or empty word
  // uses up its place and leaves the sentence boundary there, as does running out of words.
  for (CcWord& place : places) {
    place = CcWord{boundary, 0, context_voc};
    while (next >= first) {
      const char* spelling = given[next--];
      if (spelling == nullptr || *spelling == '\0') break;
      bool found = false;
      const CcWord w = CcLookUp(name, client, spelling, context_voc, &found);
      if (found && (w.flags & sel::kTransparentWord) != 0) {
        KEL_TRACE(Logfile::ENG, ci::kTraceLevel, ">>> WARNING: Ignoring context word '%s' since it is LM transparent.\n",
                  spelling);
        continue;
      }
      place = w;
      break;
    }
  }
  dc_context.word = places[0].word;
  dc_context.flags = places[0].flags;
  dc_context.voc = places[0].voc;
  dc_context.word0 = places[1].word;
  dc_context.flags0 = places[1].flags;
  dc_context.voc0 = places[1].voc;
  dc_context.state = 0;
  LM.Set_Global(context_voc, dc_context.word0);

  pathx* px = &dc_path_record;
  // With an utterance open, setting dc_context is not enough, because the path was already seeded
  // from the old context.
  if (deco_parms.state != kDecoderIdle && px->count > 0 && px->paths[0] != nullptr) {
    // The older word goes in first so that the newer one ends up last on the path, next to the
    // speech that follows.
    sel* e = CcPrepend(px->paths[0], places[1]);
    e = CcPrepend(e, places[0]);
    px->paths[0] = e;
    px->origin[0] = 0;
  }
  return 0;
}
