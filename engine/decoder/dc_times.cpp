/*
 * Splits elapsed, user and system time over phases of work by reading the clock at each phase
 * change. A charge books the interval since the last reading to the phase that was running and
 * then switches, so phases do not overlap; the Total row is measured separately from the utterance
 * start. An utterance has to be started first, because that sets the reading the intervals are
 * measured from. The utterance summary adds its figures to the session's, and both summaries go
 * through one table printer.
 */
#include "decoder/dc_times.h"

#include <cstring>

#include "decoder/deco_parms.h"
#include "foundation/logfile.h"

Dc_Times* dc_timP = nullptr;

namespace {

constexpr char kNames[Dc_Times::kCategories][12] = {"HypSrch", "FM",     "DM",    "Viterbi", "LM",   "GetPCM",
                                                    "GetFes",  "Label",  "SigPro", "Misc",   "Total"};
constexpr double kSecondsPerTick = 0.01;

// Ticks between two readings of a wrapping 32-bit clock.
double Seconds(int32_t from, int32_t to) {
  // Unsigned subtraction lets the clock wrap between readings: from 2147483647 to -2147483647
  // gives 2 ticks, 0.02 seconds. Signed subtraction would overflow there.
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from)) * kSecondsPerTick;
}

void AddSince(double* times, const time_model& from, const time_model& to) {
  times[0] += Seconds(from.elapsed, to.elapsed);
  times[1] += Seconds(from.user, to.user);
  times[2] += Seconds(from.system, to.system);
}

}  // namespace

void Dc_Times::getalltimes(time_model* reading, int /*table*/) { decoderEnv().ReadClock(reading); }

void Dc_Times::dc_timechrg(charge_timings category, int count, int table) {
  const int t = Table(table);
  getalltimes(&now_[t], t);
  AddSince(utt_times_[t][current_[t]], last_[t], now_[t]);
  last_[t] = now_[t];
  // One earlier phase is remembered. With HypSrch running, charging FM and then Total books the
  // time in between to FM and resumes HypSrch. The count is ignored for Total.
  if (category == dct::Total) {
    current_[t] = previous_[t];
  } else {
    previous_[t] = current_[t];
    current_[t] = category;
    utt_counts_[t][category] += count;
  }
}

void Dc_Times::dc_times(int session, int table) {
  const int t = Table(table);
  if (session != 0) {
    std::memset(session_times_[t], 0, sizeof session_times_[t]);
    std::memset(session_counts_[t], 0, sizeof session_counts_[t]);
    session_frames_ = 0;
    session_utterances_ = 0;
    session_words_ = 0;
    started_ = 1;
  }
  std::memset(utt_times_[t], 0, sizeof utt_times_[t]);
  std::memset(utt_counts_[t], 0, sizeof utt_counts_[t]);
  getalltimes(&last_[t], t);
  // Sharing one reading makes the Total row cover the same span as the charged intervals.
  start_[t] = last_[t];
  current_[t] = dct::Misc;
  previous_[t] = dct::Misc;
}

void Dc_Times::dc_timeprt(int words, float frames_per_second) {
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  if (started_ == 0) {
    LoggerP->Log("dc_timeprt: timings were never initialized.\n");
    LoggerP->Unlock();
    return;
  }
  // Has to come before the words < 0 test, which would take -99 for a session summary. The early
  // returns must unlock the log themselves.
  if (words == -99) {
    LoggerP->Log(" %s (%s)\n", kNames[current_[0]], kNames[previous_[0]]);
    LoggerP->Unlock();
    return;
  }
  LoggerP->Log("\n");
  const int tables = tables_ > 1 ? tables_ : 1;
  int frames;
  if (words < 0) {
    // PrintTables reads only the utterance tables, so the session sums are copied over them and
    // the utterance's own figures are gone.
    std::memcpy(utt_times_, session_times_, sizeof utt_times_);
    std::memcpy(utt_counts_, session_counts_, sizeof utt_counts_);
    frames = session_frames_;
    LoggerP->Log("    ==>>>>>>>>>>>>>>  Totals for session are:\n");
    LoggerP->Log(
        "         %d utterances : %7.2f seconds : %d iterations : %d words : %u bytes mem : %u shared mem\n",
        session_utterances_, session_frames_ / frames_per_second, utt_counts_[0][dct::Total], session_words_,
        decoderEnv().PeakPrivateBytes(), decoderEnv().PeakSharedBytes());
  } else {
    // Closes the interval still open, so the running phase gets its time before the sums are
    // taken. It also leaves the end reading in now_[0], which is why the loop reads the clock only
    // for the other tables.
    dc_timechrg(dct::Misc, 1, 0);
    for (int t = 0; t < tables; ++t) {
      if (t != 0) getalltimes(&now_[t], t);
      AddSince(utt_times_[t][dct::Total], start_[t], now_[t]);
      utt_counts_[t][dct::Total] = deco_parms.iteration;
    }
    frames = decoderEnv().UtteranceFrames();
    for (int t = 0; t < tables; ++t) {
      for (int c = 0; c < kCategories; ++c) {
        for (int k = 0; k < 3; ++k) session_times_[t][c][k] += utt_times_[t][c][k];
        session_counts_[t][c] += utt_counts_[t][c];
      }
    }
    ++session_utterances_;
    session_frames_ += frames;
    session_words_ += words;
    LoggerP->Log("    ==>> Utterance %d  : %7.2f seconds : %d iterations : %d words\n", deco_parms.utterance,
                 frames / frames_per_second, utt_counts_[0][dct::Total], words);
  }
  PrintTables(frames, frames_per_second, words < 0);
  LoggerP->Unlock();
}

void Dc_Times::PrintTables(int frames, float frames_per_second, bool session) {
  bool any = false;
  for (int c = 0; c < kCategories; ++c) any = any || utt_counts_[0][c] != 0;
  if (!any) return;
  // Keeps the divisor of the percentages from being zero. The percentage is elapsed time against
  // audio length: 0.5 seconds spent on 200 frames at 100 frames per second is 25%.
  if (frames == 0) frames = 1;
  const double audio = frames / frames_per_second;
  if (tables_ <= 1) {
    LoggerP->Log("\t%-12s %7s %6s\t%7s %8s\t%8s\n", "Function", "Elapsed", "& %", "CPU", "TotalCPU", "count");
    for (int c = 0; c < kCategories; ++c) {
      const double* s = utt_times_[0][c];
      if (!session && utt_counts_[0][c] <= 0) continue;
      LoggerP->Log("\t%-12s %7.2f %5.1f%%\t%7.2f %8.2f\t%8d\n", kNames[c], s[0], s[0] * 100.0 / audio, s[1],
                   s[1] + s[2], utt_counts_[0][c]);
    }
    LoggerP->Log("\n");
    return;
  }
  for (int t = 0; t < tables_; ++t) {
    LoggerP->Log("    THREAD # %d\n", t);
    LoggerP->Log("\t%-12s %7s %7s %6s\t%8s\t%8s\n", "Function", "Elapsed", "CPU", "& %", "TotalCPU", "count");
    for (int c = 0; c < kCategories; ++c) {
      const double* s = utt_times_[t][c];
      // With several tables a row is dropped for zero user time, whatever its count; the single
      // table above goes by the count instead.
      if (s[1] == 0.0) continue;
      LoggerP->Log("\t%-12s %7.2f %7.2f %5.1f%%\t%8.2f\t%8d\n", kNames[c], s[0], s[1], s[0] * 100.0 / audio,
                   s[1] + s[2], utt_counts_[t][c]);
    }
  }
}
