/*
 * Turns an in-memory phone network into little-endian images and either writes them to disk or
 * packs them into fuzz seeds. Both routes share the same byte builders, so a file and the package
 * entry for it hold identical bytes. The writer fills in the paths it used, and the stanza builder
 * reads them back. An empty map list becomes an empty map path, which in turn drops the stanza
 * line.
 */
#include "acoustic_fixture/phone_network_files.h"

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"

namespace acoustic_fixture {

std::string PhoneControlBytes(const PhoneNetwork& network) {
  std::string bytes;
  AppendI32(&bytes, network.version);
  // N, K1 and K2 come from the list sizes, so they cannot disagree with the lists that follow
  // them.
  AppendI32(&bytes, static_cast<int32_t>(network.transition_counts.size()));
  AppendI32s(&bytes, network.transition_counts);
  AppendI32(&bytes, static_cast<int32_t>(network.start_states.size()));
  AppendI32s(&bytes, network.start_states);
  AppendI32(&bytes, static_cast<int32_t>(network.final_states.size()));
  AppendI32s(&bytes, network.final_states);
  // A total of 0 or more is written as given, even if it differs from the number of targets, which
  // lets a caller build a control file with a mismatched T.
  AppendI32(&bytes, network.total >= 0 ? network.total
                                       : static_cast<int32_t>(network.targets.size()));
  return bytes;
}

std::string PhoneTransitionBytes(const PhoneNetwork& network) {
  std::string bytes;
  AppendI32s(&bytes, network.targets);
  return bytes;
}

std::string PhoneProbabilityBytes(const PhoneNetwork& network) {
  std::string bytes;
  AppendF32s(&bytes, network.probabilities);
  return bytes;
}

std::string PhoneMapBytes(const PhoneNetwork& network) {
  std::string bytes;
  AppendI32s(&bytes, network.map);
  return bytes;
}

PhoneNetwork LabelNetwork(int labels) {
  PhoneNetwork network;
  // With 4 labels each other state gets 0.1 / 3, about 0.033, so a row sums to 1. One label would
  // divide by zero, hence the guard; its only row then sums to 0.9.
  const float other = labels > 1 ? 0.1f / static_cast<float>(labels - 1) : 0.0f;
  for (int i = 0; i < labels; ++i) {
    network.transition_counts.push_back(labels);
    network.start_states.push_back(i);
    network.final_states.push_back(i);
    // Targets and probabilities grow in step, so entry k of one belongs to entry k of the other; 4
    // labels give 16 of each, grouped by source state.
    for (int j = 0; j < labels; ++j) {
      network.targets.push_back(j);
      network.probabilities.push_back(j == i ? 0.9f : other);
    }
  }
  return network;
}

bool WritePhoneNetwork(const std::string& dir, const std::string& stem,
                       const PhoneNetwork& network, PhoneNetworkFiles* files) {
  const std::string base = dir + "/" + stem;
  // The paths are set before any write, so *files is filled in even when the function returns
  // false.
  files->control = base + ".pnc";
  files->transitions = base + ".pnt";
  files->probabilities = base + ".pnp";
  files->map = network.map.empty() ? std::string() : base + ".pnm";
  // The chain stops at the first failure; files written before it stay on disk.
  return WriteFileAtomic(files->control, PhoneControlBytes(network)) &&
         WriteFileAtomic(files->transitions, PhoneTransitionBytes(network)) &&
         WriteFileAtomic(files->probabilities, PhoneProbabilityBytes(network)) &&
         (files->map.empty() || WriteFileAtomic(files->map, PhoneMapBytes(network)));
}

std::vector<StanzaLine> PhoneNetworkStanza(const PhoneNetworkFiles& files) {
  std::vector<StanzaLine> lines = {{"Phonetics", "Phonetics_Control", files.control},
                                   {"Phonetics", "Phonetics_Transitions", files.transitions},
                                   {"Phonetics", "Phonetics_Probabilities", files.probabilities}};
  if (!files.map.empty()) lines.push_back({"Phonetics", "Phonetics_Map", files.map});
  return lines;
}

namespace {

// Label rows: speech rows cycling through labels, then a silence row whose
// count grows, then speech again.
std::string LabelRows(int labels, int speech, int silence) {
  std::string bytes;
  // Appends one row of four 16-bit entries, low byte first, matching kPhoneticsFuzzStride; -1
  // becomes FF FF.
  auto row = [&](int a, int b, int c, int d) {
    for (int v : {a, b, c, d}) {
      bytes.push_back(static_cast<char>(v & 0xff));
      bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
  };
  for (int f = 0; f < speech; ++f) row(0, f % labels, (f + 1) % labels, (f + 2) % labels);
  for (int s = 1; s <= silence; ++s) row(-1, s, 0, 0);
  // Multiplying by 3 changes the visiting order: 4 labels give 0, 3, 2, 1. With 3 labels the
  // second entry is 0 in every row.
  for (int f = 0; f < speech; ++f) row(0, (f * 3) % labels, f % labels, 0);
  return bytes;
}

std::string Seed(const PhoneNetwork& network, const std::string& rows) {
  std::vector<PackageItem> items = {{"ctl", PhoneControlBytes(network)},
                                    {"trn", PhoneTransitionBytes(network)},
                                    {"prb", PhoneProbabilityBytes(network)}};
  // Without a map the entry is left out rather than stored empty, because the fuzz target takes an
  // absent entry as an absent file.
  if (!network.map.empty()) items.push_back({"map", PhoneMapBytes(network)});
  items.push_back({"lab", rows});
  return PackageBytes(items);
}

}  // namespace

std::vector<FuzzSeed> PhoneticsFuzzSeeds() {
  PhoneNetwork mapped = LabelNetwork(4);
  mapped.map = {10, 11, 12, 13, 99};
  PhoneNetwork chain;  // 0 -> 1 -> 2, each also looping; only 2 is final
  // The counts cut the targets into {0, 1}, {1, 2} and {2}; their sum, 5, must equal the number of
  // targets and probabilities.
  chain.transition_counts = {2, 2, 1};
  chain.targets = {0, 1, 1, 2, 2};
  chain.probabilities = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f};
  chain.start_states = {0};
  chain.final_states = {2};
  return {{"labels4", Seed(LabelNetwork(4), LabelRows(4, 40, 35))},
          {"labels4_mapped", Seed(mapped, LabelRows(4, 10, 3))},
          {"single_loop", Seed(LabelNetwork(1), LabelRows(1, 50, 0))},
          {"chain3", Seed(chain, LabelRows(3, 20, 5))},
          {"labels32", Seed(LabelNetwork(32), LabelRows(32, 70, 31))}};
}

}  // namespace acoustic_fixture
