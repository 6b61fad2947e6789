#pragma once

#include "decoder/decoder_env.h"
#include "foundation/morvind.h"

// Phases of work that time is charged to. Their names would clash with the
// language models' LM and the front end's SigPro, so they are qualified:
// dct::FM.
namespace dct {
enum charge_timings {
  HypSrch = 0,
  FM = 1,
  DM = 2,
  Viterbi = 3,
  LM = 4,
  GetPCM = 5,
  GetFes = 6,
  Label = 7,
  SigPro = 8,
  Misc = 9,
  Total = 10,  // charging it switches back to the previous phase
};
}  // namespace dct
using dct::charge_timings;

// Elapsed, user and system time per phase of work, per utterance and per
// session, with summaries written to the trace log. Up to three tables (one
// per thread of work); with one table in use every table argument means
// table 0. The clock and memory figures come from decoderEnv().
class Dc_Times : public Morvind {
 public:
  static constexpr int kCategories = 11;
  static constexpr int kTables = 3;

  Dc_Times() = default;
  ~Dc_Times() override = default;
  Dc_Times(const Dc_Times&) = delete;
  Dc_Times& operator=(const Dc_Times&) = delete;

  // Charges the time since the last charge to the current phase, then makes
  // category current and adds count to it.
  void dc_timechrg(charge_timings category, int count, int table);
  // Starts an utterance; with session not 0 also a session.
  void dc_times(int session, int table);
  // words < 0: the session summary; -99: the current and previous phase
  // names; else the utterance summary for that many delivered words.
  void dc_timeprt(int words, float frames_per_second);
  void getalltimes(time_model* reading, int table);

  void SetTables(int tables) { tables_ = tables; }
  int Tables() const { return tables_; }
  int Started() const { return started_; }
  int Current(int table) const { return current_[Table(table)]; }
  int Previous(int table) const { return previous_[Table(table)]; }
  int UtteranceCount(int table, int category) const { return utt_counts_[Table(table)][category]; }
  // Seconds of this utterance: kind 0 elapsed, 1 user, 2 system.
  double UtteranceTime(int table, int category, int kind) const {
    return utt_times_[Table(table)][category][kind];
  }

 private:
  int Table(int table) const { return tables_ == 1 || table < 0 || table >= kTables ? 0 : table; }
  void PrintTables(int frames, float frames_per_second, bool session);

  int started_ = 0;
  time_model now_[kTables] = {};
  time_model last_[kTables] = {};
  time_model start_[kTables] = {};
  double utt_times_[kTables][kCategories][3] = {};
  double session_times_[kTables][kCategories][3] = {};
  int utt_counts_[kTables][kCategories] = {};
  int session_counts_[kTables][kCategories] = {};
  int session_frames_ = 0;
  int session_utterances_ = 0;
  int session_words_ = 0;
  int current_[kTables] = {};
  int previous_[kTables] = {};
  int tables_ = 0;
};

// The decoder's timing tables; null until the decoder start-up makes them.
extern Dc_Times* dc_timP;
