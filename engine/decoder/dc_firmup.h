#pragma once

#include <cstdint>

struct pathx;
struct sel;
struct stack;

// The firm-up: decides when the words of the stack search become final.
// After a search step, or when decoding control forces it, it measures the
// silence after the current paths, sorts the candidates into text and
// command, applies the timeouts, the score checks of commands, the excluded
// phrases and the priority of grammar vocabularies, then closes the chosen
// path (language-model pops, completion, trailing silence, all without
// acoustics), makes it the only path of px and hands it to result delivery.
// Reads the current session's decoder settings and deco_parms; one thread.

// The firm-up flags it leaves in a hypothesis's silflag.
inline constexpr int16_t kFirmCommand = 0x1;      // a command may be firmed
inline constexpr int16_t kFirmText = 0x2;         // a text may be firmed
inline constexpr int16_t kFirmAttention = 0x4;    // attention word, or it is optional
inline constexpr int16_t kFirmUnambiguous = 0x8;  // an unambiguous command may be firmed

// Command flags of the best command candidate.
inline constexpr int kCmdNotGlobal = 0x1;   // its vocabulary lacks type bit 7
inline constexpr int kCmdComplete = 0x2;    // the grammar may end here
inline constexpr int kCmdCannotGoOn = 0x8;  // completion score exactly 0

// 1 when a path was firmed and sent, 0 when nothing was firmed, -1 when
// every path was firm already. force 0: only what the timeouts allow;
// nonzero: a choice is forced; negative: also the last acoustic word
// becomes a mumble word. An upto later than px->time searches the stacks
// up to that frame too. px's arrays keep their owner. A forced firm-up
// leaves no text phrase open.
int dc_firmup(pathx* px, int force, int upto);

// A hypothesis without acoustics after from, ending at time, with path
// score lik: word 0, from's vocabulary, no flags. Inserted into its stack
// (from's silflag is cleared then); a refusal is reported (KDZAE0237W) and
// the hypothesis released: null.
sel* Add_Path(sel* from, int lik, int time);

// The steps of the firm-up, reached by tests.

// The timeouts in frames that apply to the current session.
struct FirmupTimeouts {
  int32_t command;
  int32_t text;
  int32_t unambiguous;
};
FirmupTimeouts CurrentTimeouts();

// Sets the firm-up flags of the n paths from the silence that follows each
// at frame t (INT_MAX: as long as it gets); the paths that allow a firm
// decision.
int compute_silence(int n, sel** paths, int t);
// Silence matched from s's boundary, cached per boundary frame: its score
// and, in *end, the frame where it ends (s's mlb when no silence pads it).
// A null s resets the cache.
int score_silence(stack* s, int* end);
// Classifies h as a text or command candidate, with silstack (may be null)
// as the stack whose silence ends at silence_end.
void check_sel(sel* h, stack* silstack, int silence_end);
// The score check of command c: 1 accept. quality 0..100; attn 1 when its
// phrase starts at an attention point.
int check_scores(sel* c, int complete, short* quality, int* attn);
// Drops the paths of px that end in two or more short, poor silences.
void check_multiple_silences(pathx* px);
// Closes the open command hypotheses in the stacks of frames from .. to.
void zap_cmds(int from, int to);
// 1 when h's phrase equals one of the session's excluded phrases, or the
// given text.
int excludeMatch(sel* h);
int excludeMatch(const char* text, sel* h);
// The command candidate, or the hypothesis of a higher-ranked grammar that
// spells the same phrase.
sel* check_grammar_priority(sel* k);

// Candidates of the last firm-up, and what it sent. Valid until the next.
struct FirmupState {
  sel* bestTselP;  // best text
  int32_t bestTlik;
  sel* bestXselP;  // best text that matched an excluded phrase
  int32_t bestXlik;
  sel* bestCselP;  // best command
  int32_t bestClik;
  int32_t bestflgs;  // kCmd* bits
  int32_t bestNoH;   // its vocabulary has type bit 6
  sel* bestselP;     // the chosen path, null when nothing was firmed
  int32_t accept;    // what went to delivery with it
  int16_t quality;
};
FirmupState& firmup_state();
// Clears the candidates (not the silence cache).
void ResetFirmupCandidates();

// The session's excluded phrases: replaced by copies of the n texts (null
// ones skipped), or all released. The array and its texts are the
// decoder's; DropExcludePhrases also frees the array.
void SetExcludePhrases(int n, const char* const* texts);
void ClearExcludePhrases();
void DropExcludePhrases();
