// The letter-to-sound-only search: depth first over the letters, each
// letter's outputs from the most to the least probable, cut by three
// probability floors and a time budget; the best paths are kept in prons.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "addword/aw_alloc.h"
#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "foundation/score.h"

namespace {

const char kGetProb[] = "AWP_Class::getProb";
// Marks a tried output: no normalised log probability is positive.
constexpr int16_t kTriedOutput = 1;

// 10^(v/256) for a log value v of at most 0: a power of ten times a table
// value, as exact as pow and much cheaper in the search's inner loop.
double ScoreProbability(int16_t v) {
  static const auto tables = [] {
    struct {
      double fraction[256];
      double tens[129];
    } t{};
    for (int r = 0; r < 256; ++r) t.fraction[r] = std::pow(10.0, r / 256.0);
    for (int q = 0; q <= 128; ++q) t.tens[q] = std::pow(10.0, -q);
    return t;
  }();
  if (v > 0) return std::pow(10.0, v / 256.0);
  // v = -256 q + r with 0 <= r < 256.
  const int q = (255 - v) / 256;
  const int r = v + 256 * q;
  return tables.tens[q] * tables.fraction[r];
}

}  // namespace

int AWP_Class::getBestProb(const double* values, int count) {
  int best = -1;
  for (int i = 0; i < count; ++i)
    if (best < 0 || values[i] >= values[best]) best = i;
  return best;
}

double AWP_Class::PathFloor(int position) {
  // The threshold moves only when a new best path is found: the powers are
  // kept per position until then.
  if (floor_threshold_ != path_threshold) {
    floor_threshold_ = path_threshold;
    std::fill(floors_.begin(), floors_.end(), -1.0);
  }
  if (position < 0 || position >= static_cast<int>(floors_.size()))
    return std::pow(path_threshold, position + 1);
  double& floor = floors_[static_cast<std::size_t>(position)];
  if (floor < 0.0) floor = std::pow(path_threshold, position + 1);
  return floor;
}

int AWP_Class::Do_Word_LM_only(const char* spelling, std::string* normalised) {
  if (mode_ != kPhonetic || loaded != 1) return kNotAllowed;
  if (spelling == nullptr) return kBadCharacter;
  // The search recurses once per letter.
  if (strnlen(spelling, kMaxLtsLetters + 1) > static_cast<std::size_t>(kMaxLtsLetters))
    return kTooLong;
  std::string copy = spelling;
  if (const int rc = init_lseq(spelling, copy.data()); rc != kOk) return rc;
  if (normalised != nullptr && copy != spelling) *normalised = copy;
  pron_count = 0;
  path_threshold = min_path_score;
  floor_threshold_ = -1.0;
  floors_.assign(static_cast<std::size_t>(letter_count) + 1, -1.0);
  path_phones[0] = 0;
  search_started = StartClock();
  int rc = getProb(0, 0, 1.0, 0);
  if (tree_count == 2) rc = getProb(0, 0, 1.0, 1);
  return rc;
}

int AWP_Class::getProb(int position, int phone_length, double probability, int which_tree) {
  const double started = Now();
  const double budget = static_cast<double>(ps2_time_limit) / (letter_count * 10.0);
  const double hard_limit = static_cast<double>(no_answer_time_limit);

  if (position >= letter_count) {
    if (prons == nullptr || max_prons <= 0 || phone_length > kMaxBaseformLength) return kOk;
    int k = 0;
    while (k < pron_count && prons[k].score > probability) ++k;
    if (k >= max_prons) return kOk;
    if (k == 0) path_threshold = std::pow(probability, 1.0 / (position + 1)) * path_score_scale;
    // The entry pushed off the end lands in the spare last one.
    for (int j = pron_count; j > k; --j) prons[j] = prons[j - 1];
    std::memcpy(prons[k].phones, path_phones.data(), static_cast<std::size_t>(phone_length));
    prons[k].phones[phone_length] = 0;
    prons[k].score = probability;
    if (pron_count < max_prons) ++pron_count;
    return kOk;
  }
  const int16_t letter = letters[static_cast<std::size_t>(position)];
  if (is_separator(letter)) {
    getProb(position + 1, phone_length, probability, which_tree);
    return kOk;
  }

  const int16_t* acro_probs = nullptr;
  const int16_t* acro_outputs = nullptr;
  const bool alone = is_acro_context(position);
  const bool acronym_context = AcronymContext(position, alone, &acro_probs, &acro_outputs);
  const int16_t* outputs = nullptr;
  int count = LetterOutputs(letter, acronym_context, acro_outputs, &outputs);
  if (count <= 0) return kOk;

  auto* out_probs = static_cast<int16_t*>(AwAlloc(static_cast<std::size_t>(count), sizeof(int16_t)));
  if (out_probs == nullptr) {
    LogMessage(KDZAE0001W, kGetProb, "Failed to allocate storage for '%s'.", "outProbs");
    return kNoMemory;
  }
  read_lm_tree(position, count, outputs, out_probs, alone, which_tree);
  int rc = kOk;
  for (;;) {
    int best = -1;
    for (int i = 0; i < count; ++i)
      if (out_probs[i] != kTriedOutput && (best < 0 || out_probs[i] >= out_probs[best])) best = i;
    if (best < 0) break;
    const double elapsed = Now() - started;
    if (elapsed > hard_limit) {
      rc = kTimeLimit;
      break;
    }
    if (elapsed > budget) break;
    const double p = ScoreProbability(out_probs[best]);
    // Outputs come in falling probability: the first below a floor ends
    // the letter.
    if (p < min_lo_score || probability * p < PathFloor(position)) break;
    const int output = outputs[best];
    const uint8_t* counted = output >= 1 && output <= static_cast<int>(output_phones.size())
                                 ? output_phones[static_cast<std::size_t>(output - 1)]
                                 : nullptr;
    const int n = counted != nullptr ? counted[0] : 0;
    // A longer path could never be kept.
    if (phone_length + n <= kMaxBaseformLength) {
      if (n > 0)
        std::memcpy(path_phones.data() + phone_length, counted + 1, static_cast<std::size_t>(n));
      path_phones[static_cast<std::size_t>(phone_length + n)] = 0;
      getProb(position + 1, phone_length + n, probability * p, which_tree);
      path_phones[static_cast<std::size_t>(phone_length)] = 0;
    }
    out_probs[best] = kTriedOutput;
  }
  AwFree(out_probs);
  return rc;
}
