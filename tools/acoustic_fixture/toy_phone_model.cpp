#include "acoustic_fixture/toy_phone_model.h"

#include "acoustic_fixture/phone_translator_files.h"
#include "acoustic_fixture/rank_files.h"

namespace acoustic_fixture {

namespace {
constexpr int kToyArcs = 30;
}

bool ToyPhoneModelFits(const ModelSetOptions& options) {
  return options.set.labels >= kToyArcs && options.set.labels <= 2 * kToyArcs &&
         options.ranks_per_frame >= 1;
}

bool WriteToyPhoneModel(const std::string& models_dir, const ModelSetOptions& options,
                        std::vector<StanzaLine>* lines) {
  const ModelSetLayout layout = ModelSetPaths(models_dir, options);
  const std::string prefix = options.id + "/";
  if (!WriteTranslatorFiles(layout.location, ToyTranslatorFiles(options.set.labels), prefix,
                            lines))
    return false;
  const ToyRanks toy = ToyRankFiles(kToyArcs, options.ranks_per_frame);
  if (!WriteFileAtomic(layout.location + "/ranks.tls", RankTailBytes(toy.tails)) ||
      !WriteFileAtomic(layout.location + "/ranks.rnk", RankProbBytes(toy.probabilities)) ||
      !WriteFileAtomic(layout.location + "/ranks.trn", TransProbBytes(toy.trans)))
    return false;
  const std::vector<StanzaLine> ranks =
      ToyRanksLines(toy, prefix + "ranks.tls", prefix + "ranks.rnk", prefix + "ranks.trn");
  lines->insert(lines->end(), ranks.begin(), ranks.end());
  return true;
}

std::vector<StanzaLine> ToyScoreLines() {
  return {{"Parameters", "FM Paced Path Cutoff", "-15"},
          {"Parameters", "DC-bad-dm-score", "-30"},
          {"Parameters", "DC-good-dm-score", "-25"},
          {"Parameters", "DC-average-dm-score", "-30"}};
}

}  // namespace acoustic_fixture
