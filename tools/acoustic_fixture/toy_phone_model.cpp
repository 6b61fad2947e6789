/*
 * Writes the toy phone model's files into a model set's directory and appends the stanza lines
 * that name them to the caller's list. The translator files, the phone network and ToyLabelPlan
 * all start from ToyTranslatorFiles with the same label count, which is what keeps their alloarc
 * and phone numbers in agreement. ToyPhoneModelFits is a separate check that WriteToyPhoneModel
 * does not make itself.
 */
#include "acoustic_fixture/toy_phone_model.h"

#include <algorithm>

#include "acoustic_fixture/phone_network_files.h"
#include "acoustic_fixture/phone_translator_files.h"
#include "acoustic_fixture/rank_files.h"

namespace acoustic_fixture {

namespace {
constexpr int kToyArcs = 30;

// The phone number whose arcs hold arc, or -1 (phone p has phone_arcs[3p ..
// 3p + 2]).
int PhoneOfArc(const TranslatorFiles& f, int16_t arc) {
  // Integer division undoes the layout: index 7 belongs to phone 2. If an arc is listed twice, the
  // first phone wins.
  for (std::size_t i = 0; i < f.phone_arcs.size(); ++i)
    if (f.phone_arcs[i] == arc) return static_cast<int>(i / 3);
  return -1;
}

int PhoneNamed(const TranslatorFiles& f, const char* name) {
  for (std::size_t p = 0; p < f.phones.size(); ++p)
    if (f.phones[p] == name) return static_cast<int>(p);
  return -1;
}

// The real-time phone labeller's network over the labels: a state per
// label (an alloarc), mapped to the number of its phone, silence to "X".
PhoneNetwork ToyPhoneNetwork(const TranslatorFiles& f) {
  const int labels = static_cast<int>(f.alloarc_arc.size());
  PhoneNetwork network = LabelNetwork(labels);
  // An arc that no phone holds falls back to phone 0, so no negative number enters the map.
  for (int l = 0; l < labels; ++l)
    network.map.push_back(std::max(0, PhoneOfArc(f, f.alloarc_arc[static_cast<std::size_t>(l)])));
  // Must follow the loop: the silence entry comes after those of all labels, so 30 labels append
  // 31 entries.
  network.map.push_back(std::max(0, PhoneNamed(f, "X")));
  return network;
}
}  // namespace

// Accepts 30 to 60 labels, both ends included, and at least one rank per frame.
bool ToyPhoneModelFits(const ModelSetOptions& options) {
  return options.set.labels >= kToyArcs && options.set.labels <= 2 * kToyArcs &&
         options.ranks_per_frame >= 1;
}

bool WriteToyPhoneModel(const std::string& models_dir, const ModelSetOptions& options,
                        std::vector<StanzaLine>* lines) {
  const ModelSetLayout layout = ModelSetPaths(models_dir, options);
  // Goes only into the names in the stanza lines; the files themselves are written under
  // layout.location.
  const std::string prefix = options.id + "/";
  if (!WriteTranslatorFiles(layout.location, ToyTranslatorFiles(options.set.labels), prefix,
                            lines))
    return false;
  const TranslatorFiles translator = ToyTranslatorFiles(options.set.labels);
  PhoneNetworkFiles network;
  if (!WritePhoneNetwork(layout.location, "phones", ToyPhoneNetwork(translator), &network))
    return false;
  // Named like the other files, below the models directory.
  network.control = prefix + "phones.pnc";
  network.transitions = prefix + "phones.pnt";
  network.probabilities = prefix + "phones.pnp";
  network.map = prefix + "phones.pnm";
  const std::vector<StanzaLine> phonetics = PhoneNetworkStanza(network);
  lines->insert(lines->end(), phonetics.begin(), phonetics.end());
  const ToyRanks toy = ToyRankFiles(kToyArcs, options.ranks_per_frame);
  // If one of these writes fails, the lines and files of the earlier steps stay, so after a false
  // return the caller's list may be partly extended.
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
          {"Parameters", "DM_Tail_Scale", "2.0"},
          {"Parameters", "DM_Silence_Cutoff", "1e10"},
          {"Parameters", "DC-bad-dm-score", "-100"},
          {"Parameters", "DC-good-dm-score", "-45"},
          {"Parameters", "DC-average-dm-score", "-60"}};
}

LabelPlan ToyLabelPlan(const ModelSetOptions& options, int tones) {
  // Has to use the same label count as WriteToyPhoneModel, since the plan's numbers are positions
  // in alloarc_arc.
  const TranslatorFiles f = ToyTranslatorFiles(options.set.labels);
  // Arcs of phone p are phone_arcs[3p .. 3p + 2].
  auto alloarcs_of = [&](int phone) {
    // Collects every label whose arc is one of the phone's three, in rising label order. The phone
    // number must be valid, as it indexes phone_arcs directly.
    std::vector<int32_t> out;
    for (std::size_t l = 0; l < f.alloarc_arc.size(); ++l)
      for (int k = 0; k < 3; ++k)
        if (f.phone_arcs[static_cast<std::size_t>(3 * phone + k)] == f.alloarc_arc[l])
          out.push_back(static_cast<int32_t>(l));
    return out;
  };
  LabelPlan plan;
  plan.labels = static_cast<int32_t>(f.alloarc_arc.size());
  plan.silence = alloarcs_of(PhoneNamed(f, "X"));
  // The bound leaves out the last phone: with 10 phones and a first tone phone of 2, tones could
  // use phones 2 to 8. Asking for more tones than that gives a shorter list, not an error.
  for (int k = 0; k < tones && kFirstTonePhone + k + 1 < static_cast<int>(f.phones.size()); ++k)
    plan.tones.push_back(alloarcs_of(kFirstTonePhone + k));
  return plan;
}

}  // namespace acoustic_fixture
