#pragma once

#include <cstdint>

struct FM_ScoreStruct;
struct dmResStruct;
struct pathx;
struct sel;
class BsfTrans;
class DC_Vocab;

// One step of the stack search, in phases: INIT prepares the paths the last
// decision chose (language-model context, pops and pushes of nested
// grammars, sentence boundaries, the speed knob), FM asks the fast match for
// candidates and queues them for the detailed match, DM collects the
// detailed match's results and inserts the extended hypotheses, HS runs the
// decision. A phase that waits for labels keeps its place for the next step.
// The matches, the baseform store, the knob and the label buffer are the
// current session's; the settings its DecoderSettings. One thread; the step
// state below is one set for the process.

// Result codes of the step and of its phases.
inline constexpr int kIterOk = 0;       // firm up and go on
inline constexpr int kIterSkip = 1;     // a phase extended nothing; never returned by the step
inline constexpr int kIterEou = 2;      // end of the utterance
inline constexpr int kIterNeedFes = 3;  // labels missing; the phase is kept
inline constexpr int kIterTrouble = 4;  // the step mumbled, or the phase was invalid
inline constexpr int kIterError = 5;    // a match failed

// Phases.
inline constexpr int kPhaseInit = 0;
inline constexpr int kPhaseFm = 1;
inline constexpr int kPhaseDm = 2;
inline constexpr int kPhaseVit = 3;  // the grammar decoder's phase
inline constexpr int kPhases = 4;

// One search step on px with the session's phone translator (null: no
// liaisons). px's arrays belong to its holder and are grown with new[] as
// dc_decid grows them. Returns kIterOk, kIterEou, kIterNeedFes,
// kIterTrouble or kIterError.
int dc_iter(pathx* px, BsfTrans* trans);
// Flush. voc < 0: releases the stacks the firm-up left for later, then
// flushes. voc >= 0: flushes only while a step is under way with voc among
// its vocabularies. The flush returns to INIT and drops the detailed
// match's queue.
void dc_iter(int voc);
// Sets the session's current search limits from the knob setting (> 0 a
// preset: 2 accuracy, 4 speed, others balanced; <= 0 the slider position
// -setting - 1, 0 speed .. 100 accuracy) and remembers it as applied.
void twistKnob(short setting);
// A hypothesis without acoustics after path from, appended to the step's
// path table (which grows by 10) with its own index as origin and xtns 0.
// It is used even when its stack refused it; then it has no stack. Null
// when from names no hypothesis or the table cannot grow.
sel* Add_Path(int from, int word, int voc, int flags, int lik, short lm);
// Releases the hypotheses of paths first .. end - 1 that were not extended
// (xtns 0) and clears their slots.
void Free_Paths(short first, short end);
// Reports a lexeme of v whose baseform cannot be used.
void Illegal_Baseform(DC_Vocab* v, int bsf, int lexeme);

// The step's state.
struct DcIterState {
  static constexpr int kMaxEnabled = 500;

  int32_t phase = kPhaseInit;
  pathx* pathxp = nullptr;
  int32_t enabled[kMaxEnabled] = {};
  int32_t num_enabled = 0;
  int32_t dict_mode = 0;      // 0, or the enabled type bits 0x41
  int32_t anyCommands = 0;    // enabled command and grammar bits
  int32_t nomumble_gram = 0;  // a grammar without mumble is enabled
  int32_t paced_mode = 0;
  int32_t mumbling = 0;
  int32_t mumbleFailed = 0;
  int32_t noVocabs = 0;
  // Fast-match range of each enabled vocabulary in the candidate list.
  int32_t starts[kMaxEnabled] = {};
  int32_t ends[kMaxEnabled] = {};
  int32_t second_pass = 0;  // Build_DM_List left paths for pass 1
};

DcIterState& dc_iter_state();
// Back to the state at program start, for tests.
void ResetIterState();

// Parts of the step, reached by tests.

// Keeps only silence words in the ranges of the enabled vocabularies
// (text vocabularies only when text_only is set). Without text_only, when
// no silence entry is left anywhere, list is rebuilt from the vocabularies'
// silence lexemes (score 0). list holds FM_Workspace::kMaxScores entries.
void silence_list(int text_only, int n, const int32_t* vocabs, int32_t* starts, int32_t* ends,
                  FM_ScoreStruct* list);
// Queues the candidates of the paths of pass (0, or 1 for the paths whose
// silflag has bit 4) for the detailed match; the number queued. Sets
// dc_iter_state().second_pass when paths were left for pass 1.
int Build_DM_List(int pass, const int32_t* starts, const int32_t* ends, FM_ScoreStruct* list,
                  BsfTrans* trans);
// Extends path hypothesis from by s with the detailed-match result res;
// min_end is the earliest end allowed. s is inserted or released.
void extendSel(sel* s, sel* from, const dmResStruct* res, int min_end);
