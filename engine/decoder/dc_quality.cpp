/*
 * Compares scores with a criterion curve over energy, for single words and for running means kept
 * in dc_quality_burst across calls. Each new word is folded into the means once and, until one
 * fails, counted as acceptable; the means then decide the outcome. Before firm-up a bad burst
 * stays open and grows with the next call, while a good one is closed. At firm-up the burst is
 * closed either way, after the rejected words have had their flags overwritten.
 */
#include "decoder/dc_quality.h"

#include "decoder/dc_search.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "server/search_records.h"

QualityBurst dc_quality_burst;
int32_t dc_phrase_flags = kPhraseComplete;

namespace {

const DecoderSettings& QualitySettings() {
  // Static, so that the reference returned without a session stays valid.
  static const DecoderSettings kNone;
  const DecoderSettings* s = CurrentDecoderSettings();
  return s != nullptr ? *s : kNone;
}

bool SilenceOrMumble(const sel* s) { return (s->flags & (sel::kSilenceWord | sel::kMumbleWord)) != 0; }

// Trace lines of the check: CONF category, flushed after each group.
template <class... A>
void ConfLine(const char* format, A... args) {
  if (!LoggerP->Enabled(Logfile::CONF, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::CONF);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  LoggerP->Log(format, args...);
#pragma GCC diagnostic pop
  LoggerP->Unlock();
}

void ConfFlush() {
  if (LoggerP->Enabled(Logfile::CONF, 1)) LoggerP->Flush();
}

// partial_path_flag and hold_time keep their values here; check_for_problems zeroes them when it
// next finds back_up_deliver 0.
void ClearBurst(QualityBurst& b) {
  b.back_up_deliver = 0;
  b.prob_block_avg = 0;
  b.enrgy_block_avg = 0;
}

}  // namespace

void ResetQualityBurst() { dc_quality_burst = QualityBurst{}; }

int check_sel_quality(float energy, float score, int /*unused*/, float* criterion, int* type) {
  const DecoderSettings& s = QualitySettings();
  int band = 3;
  if (energy < s.curve_x[1]) {
    band = 0;
  } else if (energy < s.curve_x[2]) {
    band = 1;
  } else if (energy < s.curve_x[3]) {
    band = 2;
  }
  // Each of the first three bands is a straight line, and above them the criterion is constant.
  // With slope 0.5 and intercept -3, energy 4 gives -1: a score of -1.2 is rejected, while -1
  // itself passes.
  const float c = band < 3 ? energy * s.curve_slope[band] + s.curve_intercept[band] : s.curve_y[3];
  const int reject = c > score ? 1 : 0;
  *criterion = c;
  *type = reject != 0 ? band : 0;
  return reject;
}

int check_for_problems(sel** words, int nfirm, int firmup, int* acceptable) {
  QualityBurst& b = dc_quality_burst;
  const DecoderSettings& s = QualitySettings();
  float criterion = 0;
  int type = 0;
  *acceptable = 0;
  if (b.back_up_deliver == 0) {
    b.partial_path_flag = 0;
    b.hold_time = 0;
  }
  for (int i = 0; i < nfirm; ++i) {
    sel* w = words[i];
    // A word held back comes in again with a later call; the mark keeps it from entering the means
    // twice.
    if (w->noenergy == 1) continue;
    w->noenergy = 1;
    const float p = static_cast<float>(w->dm) / 256.0f;
    const auto e = static_cast<float>(w->energy);
    if (b.back_up_deliver == 0) ConfLine(">>> NEW BURST:\n");
    b.hold_time += w->frames;
    // The old mean is turned back into a sum before the count goes up, and divided by the new
    // count below. A mean of -2 over 3 words and a new score of -4 give (-4 - 6) / 4 = -2.5.
    b.prob_block_avg = p + static_cast<float>(b.back_up_deliver) * b.prob_block_avg;
    b.enrgy_block_avg = e + static_cast<float>(b.back_up_deliver) * b.enrgy_block_avg;
    // After the first failure no later word of the burst is acceptable, however good. With
    // start_on_firmup set no word is tested, so the count stays 0.
    if (b.partial_path_flag == 0 && s.start_on_firmup == 0) {
      if (check_sel_quality(e, p, 0, &criterion, &type) == 0) {
        ++*acceptable;
      } else {
        b.partial_path_flag = 1;
      }
    }
    ++b.back_up_deliver;
    b.prob_block_avg /= static_cast<float>(b.back_up_deliver);
    b.enrgy_block_avg /= static_cast<float>(b.back_up_deliver);
    ConfLine(">>> partial_path_flag = %d, num_firm=%d, acceptable_words = %d\n", b.partial_path_flag, nfirm,
             *acceptable);
    ConfLine(">>> num_firm=%d: back_up_deliver=%d, prob_block_avg=%f, enrgy_block_avg=%f\n", nfirm,
             b.back_up_deliver, static_cast<double>(b.prob_block_avg), static_cast<double>(b.enrgy_block_avg));
    ConfFlush();
  }

  const int r = check_sel_quality(b.enrgy_block_avg, b.prob_block_avg, 0, &criterion, &type);
  if (firmup == 0) {
    if (r == 0) {
      ClearBurst(b);
      return kQualityDeliver;
    }
    ConfLine(">>> EM: POSSIBLE PROBLEM, hold up delivery: type_of_rejection=%d\n", type);
    ConfLine(">>> DM Criterion for rejection: dm_criterion = %f, prob_block_avg = %f, enrgy_block_avg = %f\n",
             static_cast<double>(criterion), static_cast<double>(b.prob_block_avg),
             static_cast<double>(b.enrgy_block_avg));
    // This loop only writes the trace; the caller learns what to deliver from *acceptable and the
    // result.
    int released = 0;
    for (int i = 0; i < nfirm; ++i) {
      if (released < *acceptable && !SilenceOrMumble(words[i])) {
        ++released;
        ConfLine(">>> RELEASING FROM HOLD UP %s\n", dc_spelling(words[i]));
      } else {
        ConfLine(">>> HOLDING %s\n", dc_spelling(words[i]));
      }
    }
    ConfFlush();
    return kQualityHoldUp;
  }

  int result = kQualityDeliver;
  if (r == 1) {
    ConfLine(">>> EM: DELIVERING: END OF PHRASE = %d OR START_AND_END = %d, hold_time = %d\n", firmup,
             s.start_on_firmup, b.hold_time);
    ConfLine(">>> TURNING %d SELs into silence, type_of_rejection=%d, DM Criterion=%f, Probability=%f, "
             "Energy=%f\n",
             nfirm - *acceptable, type, static_cast<double>(criterion), static_cast<double>(b.prob_block_avg),
             static_cast<double>(b.enrgy_block_avg));
    int kept = 0;
    for (int i = 0; i < nfirm; ++i) {
      sel* w = words[i];
      // Keeps the first *acceptable real words. With one acceptable word in the sequence A,
      // silence, B, A keeps its flags while silence and B both get the rejected flags.
      if (kept < *acceptable && !SilenceOrMumble(w)) {
        ++kept;
        ConfLine(">>> ACCEPTING %s\n", dc_spelling(w));
      } else {
        ConfLine(">>>  REJECTING %s\n", dc_spelling(w));
        w->flags = kRejectedWordFlags;
      }
    }
    ConfFlush();
    result = kQualitySilenced;
  }
  // The last message completed its phrase and just one entry was judged since, so this is a phrase
  // of its own.
  if ((dc_phrase_flags & kPhraseComplete) != 0 && b.back_up_deliver == 1) {
    for (int i = 0; i < nfirm; ++i) {
      sel* w = words[i];
      if (SilenceOrMumble(w)) continue;
      // A word of exactly phrase_min_length frames is kept.
      if (w->frames < static_cast<int32_t>(s.phrase_min_length)) {
        *acceptable = 0;
        ConfLine(">>> TURNING SINGLE WORD PHRASE into silence: %s, LENGTH = %d\n", dc_spelling(w), w->frames);
        ConfFlush();
        w->flags = kRejectedWordFlags;
        result = kQualitySilenced;
      }
      // Only the first real word is measured; one rejected above now counts as silence and is
      // passed over.
      break;
    }
  }
  ClearBurst(b);
  return result;
}
