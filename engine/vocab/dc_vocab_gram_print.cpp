/*
 * Dumps a grammar to the VOC log, state by state and arc by arc. PrintMach walks either the packed
 * arc table or the list of separate states, and passes each run of arcs to PrintState, which
 * prints them through the PrintArc overload for the arc type. Both PrintArc versions recognise
 * external vocabularies by word numbers at the top of their range and leave the naming to
 * ArcSpelling.
 */
#include <cmath>
#include <cstdint>

#include "foundation/logfile.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

int ExternalCount(const int32_t* slots) { return slots != nullptr ? slots[0] : 0; }

}  // namespace

// Spelling shown for an arc word; slot is the external slot the word stands
// for (0 when it is no external word).
static const char* ArcSpelling(DC_Vocab& v, Word_List* list, int word, int slot) {
  // The vocabulary's own list is asked first, so a spelling found there wins even when slot is
  // set.
  if (list != nullptr)
    if (const char* s = list->Get(word); s != nullptr) return s;
  if (slot > 0 && v.Type(DC_Vocab::kGrammar)) {
    const int bound = v.ExternVocs()[slot];
    // A negative entry means the slot was never bound, whereas a number that Vocab_List no longer
    // knows means the vocabulary has gone.
    if (bound < 0) return "undefinedVoc";
    const DC_Vocab* other = Vocab_List.Get(bound);
    return other != nullptr ? other->Get_Id() : "droppedVoc??";
  }
  return "<undefined>";
}

void DC_Vocab::PrintArc(int index, FSGarc_& arc, FSGram_& grammar) {
  const int n = ExternalCount(ExternVocs());
  // External words count down from the top of the 16-bit range: with n = 2, word 0xFFFF is slot 1
  // and 0xFFFE is slot 2, while 0xFFFD is an ordinary word with slot 0.
  const int slot = n > 0 && arc.word >= 0x10000 - n ? 0x10000 - arc.word : 0;
  // An annotation beyond the table, or a grammar without one, is shown as its own mapping.
  const int mapped = arc.anno < grammar.annotations && grammar.annotation != nullptr
                         ? grammar.annotation[arc.anno]
                         : arc.anno;
  // Scores are base-10 logarithms scaled by 256, so -256 prints as probability 0.100 and logprob
  // -1.00.
  KEL_TRACE(Logfile::VOC, 1, "    \t%d:  ->  %d\t(%6.3f %6.2f ) [%d: %d] \t%d ", index, arc.next,
            std::pow(10.0, arc.score / 256.0), arc.score / 256.0, arc.anno, mapped, arc.word);
  const char* spelling = ArcSpelling(*this, spellings_, arc.word, slot);
  if (slot > 0)
    KEL_TRACE(Logfile::VOC, 1, "<%s>\n", spelling);
  else
    KEL_TRACE(Logfile::VOC, 1, "%s\n", spelling);
}

void DC_Vocab::PrintArc(int index, FSGarcX_& arc, FSGram_&) {
  const int n = ExternalCount(ExternVocs());
  // Widened to 64 bits because 0x80000000 does not fit a signed 32-bit int. The scheme is that of
  // the short arcs, moved to the top of the 31-bit range: 0x7FFFFFFF is slot 1.
  const int64_t word = arc.word;
  const int slot = n > 0 && word > 0x7FFFFFFFLL - n ? static_cast<int>(0x80000000LL - word) : 0;
  KEL_TRACE(Logfile::VOC, 1, "    \t%d:  ->  %d\t(%6.3f %6.2f ) [%d] \t%d ", index, arc.next,
            std::pow(10.0, arc.score / 256.0), arc.score / 256.0, arc.anno, arc.word);
  const char* spelling = ArcSpelling(*this, spellings_, arc.word, slot);
  if (slot > 0)
    KEL_TRACE(Logfile::VOC, 1, "<%s>\n", spelling);
  else
    KEL_TRACE(Logfile::VOC, 1, "%s\n", spelling);
}

void DC_Vocab::PrintState(FSGarc_* arcs, int n, FSGram_& grammar) {
  for (int i = 0; i < n; ++i) PrintArc(i, arcs[i], grammar);
}

void DC_Vocab::PrintState(FSGarcX_* arcs, int n, FSGram_& grammar) {
  for (int i = 0; i < n; ++i) PrintArc(i, arcs[i], grammar);
}

void DC_Vocab::PrintMach(FSGram_& grammar) {
  if (!LoggerP->Enabled(Logfile::VOC, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::VOC);
  LoggerP->Header("Dumping a compiled grammar");
  LoggerP->Unlock();
  KEL_TRACE(Logfile::VOC, 1, "    Final State is %d, with %d external vocabs\n", grammar.states - 1,
            ExternalCount(ExternVocs()));
  KEL_TRACE(Logfile::VOC, 1, "  rel arc:  ->  next    ( prob logprb )        Word\n");
  // The last state is the final one and is not listed, so the loop stops one short. This also
  // keeps firstArc[s + 1] within a table of one entry per state.
  for (int s = 0; s < grammar.states - 1; ++s) {
    if (grammar.firstArc != nullptr) {
      // Arcs of a state run from its entry up to the next state's: firstArc {0, 2, 5} gives state
      // 0 two arcs and state 1 three, starting at arc 2.
      const int first = grammar.firstArc[s];
      const int count = grammar.firstArc[s + 1] - first;
      KEL_TRACE(Logfile::VOC, 1, "\n    State #%d has %d arcs\n", s, count);
      if (grammar.Extended())
        PrintState(const_cast<FSGarcX_*>(grammar.ArcsX()) + first, count, grammar);
      else
        PrintState(const_cast<FSGarc_*>(grammar.Arcs()) + first, count, grammar);
      continue;
    }
    // A null state or one past the end of the list prints as having 0 arcs.
    fsgState* state = grammar.stateList != nullptr && s < grammar.stateList->size() ? (*grammar.stateList)[s]
                                                                                      : nullptr;
    const int count = state != nullptr ? state->size() : 0;
    KEL_TRACE(Logfile::VOC, 1, "\n    State #%d has %d arcs\n", s, count);
    if (count > 0) PrintState(state->data(), count, grammar);
  }
  KEL_TRACE(Logfile::VOC, 1, "\n");
}

void DC_Vocab::PrintMach(growable_array<fsgState*>* states, const char* note) {
  FSGram_ view;
  // One more than the list holds, because the dump skips the last state; without it the final
  // listed state would not be printed.
  view.states = (states != nullptr ? states->size() : 0) + 1;
  view.stateList = states;
  PrintMach(view);
  KEL_TRACE(Logfile::VOC, 1, "    -->> %s\n", note != nullptr ? note : "");
}
