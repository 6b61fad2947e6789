#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/rlabel_fuzz_seeds.h"

// Phone networks of the real-time phone labeller: the control, transition
// and probability files and the optional state-to-phone map, as
// little-endian 32-bit items.
namespace acoustic_fixture {

struct PhoneNetwork {
  int32_t version = 1;
  std::vector<int32_t> transition_counts;  // one per state: N = its size
  std::vector<int32_t> start_states;
  std::vector<int32_t> final_states;
  std::vector<int32_t> targets;  // grouped by source state
  std::vector<float> probabilities;
  std::vector<int32_t> map;  // empty: no map file
  // T written in the control file; -1: the number of targets.
  int32_t total = -1;
};

// version, N, the transition counts, K1, the start states, K2, the final
// states, T.
std::string PhoneControlBytes(const PhoneNetwork& network);
std::string PhoneTransitionBytes(const PhoneNetwork& network);
std::string PhoneProbabilityBytes(const PhoneNetwork& network);
std::string PhoneMapBytes(const PhoneNetwork& network);

// One state per label, every state a start and a final state: each loops
// to itself with 0.9 and moves to each other state with 0.1 / (labels - 1)
// (one label: the self-loop alone). No map.
PhoneNetwork LabelNetwork(int labels);

// Where WritePhoneNetwork put the files; map is empty without one.
struct PhoneNetworkFiles {
  std::string control;
  std::string transitions;
  std::string probabilities;
  std::string map;
};

// Writes <dir>/<stem>.pnc, .pnt, .pnp and, with a map, .pnm. False when a
// file could not be written.
bool WritePhoneNetwork(const std::string& dir, const std::string& stem,
                       const PhoneNetwork& network, PhoneNetworkFiles* files);

// The "Phonetics" stanza lines naming the files.
std::vector<StanzaLine> PhoneNetworkStanza(const PhoneNetworkFiles& files);

// Inputs of the phone labeller's fuzz target (fuzz/phonetics_fuzz.cpp): a
// "PKG1" package with the entries "ctl", "trn", "prb" and "map" (the four
// files; absent entries are absent files) and "lab", the label rows the
// target feeds (16-bit little-endian entries, rows of kPhoneticsFuzzStride).
inline constexpr int kPhoneticsFuzzStride = 4;
std::vector<FuzzSeed> PhoneticsFuzzSeeds();

}  // namespace acoustic_fixture
