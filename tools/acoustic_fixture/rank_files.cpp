/*
 * Encodes rank tails, rank probabilities and transition probabilities as bytes, and makes a toy
 * data set with the stanza lines that describe it. Tails and transitions share one matrix layout.
 * The toy builder only fills memory: the caller encodes and writes the three files and passes
 * their names to the stanza functions.
 */
#include "acoustic_fixture/rank_files.h"

#include <cmath>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

namespace {

// Floor positions past the list, so that both floors have a stored value
// and the last stored position (never read) follows them.
constexpr int kFloorPositions = 3;
// 2^-30 lies below the last listed probability of the default toy, 2^-20.
constexpr float kFloor = 0x1p-30f;

std::string Matrix(const std::vector<std::vector<float>>& rows) {
  std::string out;
  AppendI32(&out, static_cast<int32_t>(rows.size()));
  for (const auto& row : rows) {
    // Each row carries its own length, so rows may differ in width. Two rows of two floats take 4
    // + 2 * (4 + 8) = 28 bytes.
    AppendI32(&out, static_cast<int32_t>(row.size()));
    AppendF32s(&out, row);
  }
  return out;
}

}  // namespace

std::string RankTailBytes(const std::vector<std::vector<float>>& rows) { return Matrix(rows); }

std::string RankProbBytes(const std::vector<float>& values, int rows) {
  std::string out;
  // A rows value of 0 or more is written as given and need not match the number of values.
  AppendI32(&out, rows < 0 ? static_cast<int32_t>(values.size()) : rows);
  AppendI32(&out, 0);
  AppendF32s(&out, values);
  return out;
}

std::string TransProbBytes(const std::vector<std::vector<float>>& rows) { return Matrix(rows); }

std::string FloatBytes(const std::vector<float>& values) {
  std::string out;
  AppendF32s(&out, values);
  return out;
}

ToyRanks ToyRankFiles(int arcs, int ranks) {
  ToyRanks t;
  t.arcs = arcs;
  t.ranks = ranks;
  // With 20 ranks the list fills indices 0 to 19 and the floors 20 to 22, so 21 is the middle
  // floor.
  t.min_position = ranks + 1;
  // Halves at each rank, from 0.5 to 2^-20 for 20 ranks; ldexp keeps the powers of two exact.
  for (int r = 0; r < ranks; ++r) t.probabilities.push_back(std::ldexp(1.0f, -(r + 1)));
  for (int i = 0; i < kFloorPositions; ++i) t.probabilities.push_back(kFloor);
  // One row and column more than there are arcs, 31 x 31 for 30 arcs. A tail of 1.0 is its own
  // reciprocal, so the reader gets 1.0 back.
  t.tails.assign(static_cast<size_t>(arcs) + 1, std::vector<float>(static_cast<size_t>(arcs) + 1, 1.0f));
  t.trans.assign(static_cast<size_t>(arcs), std::vector<float>{0.5f, 0.5f});
  return t;
}

std::vector<StanzaLine> ToyRanksLines(const ToyRanks& toy, const std::string& tail_file,
                                     const std::string& prob_file, const std::string& trans_file) {
  return {
      {"Ranks", "Arcs_Per_Frame", std::to_string(toy.ranks)},
      {"Ranks", "Num_Rank_Probs", std::to_string(toy.ranks)},
      {"Ranks", "Min_Position_FM", std::to_string(toy.min_position)},
      {"Ranks", "Min_Position_DM", std::to_string(toy.min_position)},
      {"Ranks", "Tail_File", tail_file},
      {"Ranks", "Rank_Prob_File", prob_file},
      {"Ranks", "Trans_Prob_File", trans_file},
  };
}

std::string ToyRanksStanza(const ToyRanks& toy, const std::string& tail_file,
                           const std::string& prob_file, const std::string& trans_file) {
  return StanzaText(ToyRanksLines(toy, tail_file, prob_file, trans_file));
}

}  // namespace acoustic_fixture
