#pragma once

#include <cstddef>
#include <cstdint>

// Boundary of a search stack: the range of frames where the words that
// follow may start, and one start score per frame of it. The fast and the
// detailed match read it; the stack decoder writes it.
struct bndy {
  static constexpr int kMaxScores = 100;

  int16_t silence;            // 1 when the boundary lies in silence
  int16_t count;              // frames in the range, 1 .. kMaxScores
  int32_t lb;                 // first frame of the range
  int32_t mlb;                // most likely boundary frame
  int16_t score[kMaxScores];  // start score of frame lb + i
};

static_assert(offsetof(bndy, silence) == 0);
static_assert(offsetof(bndy, count) == 2);
static_assert(offsetof(bndy, lb) == 4);
static_assert(offsetof(bndy, mlb) == 8);
static_assert(offsetof(bndy, score) == 12);
static_assert(sizeof(bndy) == 212);

struct sel;

// The hypotheses that end at one frame, best first. Stacks form a list by
// strictly falling time.
struct stack {
  static constexpr int32_t kNothingToExtend = INT32_MAX;  // env of a spent stack

  stack* next;  // stack with the next earlier time
  sel* sels;    // best entry first
  int32_t time; // frame
  int32_t env;  // envelope set by the decision step
  ::bndy bndy;  // where the following words may start
};

// One hypothesised word of the stack search, linked to the word it extends.
// The language models read the path through from and write lmst, arcinfo,
// owner and the 0x10 bit of silflag.
struct sel {
  static constexpr int32_t kFirm = 0x7fffffff;       // mark of a firm (root) entry
  static constexpr int32_t kMumbleBsf = 0x7fffffff;  // bsf of the mumble baseform
  static constexpr uint32_t kSilenceWord = 0x10000000;
  static constexpr uint32_t kMumbleWord = 0x20000000;
  static constexpr uint32_t kTransparentWord = 0x40000000;
  static constexpr int16_t kInitial = 0x3;        // both bits on a path's initial entries
  static constexpr int16_t kPhraseBoundary = 0x4;
  static constexpr int16_t kEnteredNested = 0x10;  // path entered this vocabulary from another

  sel* next;        // next entry of the same stack
  sel* from;        // the word this one extends; null for the root
  stack* stk;       // the stack holding this entry
  int32_t id;       // serial number
  int32_t time;     // end frame
  int32_t word;     // word number in its vocabulary
  int32_t bsf;      // baseform id; -1 without acoustics
  uint32_t flags;   // word flags
  int32_t mark;     // kFirm, a path pass number, or the extended path's index
  int32_t iter;     // inserting iteration
  int32_t lik;      // path score
  int32_t dm;       // detailed-match score
  int32_t cumdm;    // sum of dm along the path
  int16_t lm;       // language-model score
  int16_t fm;       // fast-match score
  int16_t xtns;     // extension state
  int16_t nbmark;   // N-best mark
  int32_t start;    // pre-silence frame
  int32_t lmst;     // grammar state, -1 while unknown
  int32_t score;    // per-word score reported to the client
  int32_t arcinfo;  // grammar annotation index
  sel* owner;       // where a stretch entered through another vocabulary starts
  int16_t voc;      // vocabulary number, -1 none
  int16_t silflag;  // state flags
  uint32_t energy;
  int32_t frames;
  int16_t noenergy;
  int16_t twin;
};

// The paths one search iteration extends.
struct pathx {
  int32_t time;      // frame of the stack being extended
  stack* stk;        // that stack
  sel** paths;       // one entry per path; a slot may be null
  int32_t nopaths;   // 1 when nothing was found to extend
  int16_t* origin;   // index of the path each was derived from
  int16_t count;     // number of paths
  int16_t size;      // capacity of paths and origin
  int16_t added;     // first path added in this step, -1 none
  int16_t popend;
  int16_t pushbeg;
  int16_t nofirm;
};
