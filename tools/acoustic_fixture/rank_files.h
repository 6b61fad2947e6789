#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"

// Writers of an acoustic model's rank files (little-endian int32 counts and
// float32 values) and the toy model's rank data.
namespace acoustic_fixture {

// Rank-tail matrix: int32 row count, then per row an int32 column count
// and the row's floats. The file holds inverse tails (the reader takes
// reciprocals).
std::string RankTailBytes(const std::vector<std::vector<float>>& rows);
// Rank probabilities: int32 row count, an unused int32, then the values by
// rank position. rows < 0 writes values.size().
std::string RankProbBytes(const std::vector<float>& values, int rows = -1);
// Transition probabilities: int32 arc count, then per arc an int32 column
// count (2 or 3, as each row's size) and the row's floats.
std::string TransProbBytes(const std::vector<std::vector<float>>& rows);
// Bare little-endian floats (the form package entries hold).
std::string FloatBytes(const std::vector<float>& values);

// The toy model's rank data for arcs A and a list of `ranks` positions.
struct ToyRanks {
  int arcs = 0;
  int ranks = 0;
  int min_position = 0;                  // both floors' position
  std::vector<float> probabilities;      // 2^-(r+1), then floors 2^-30
  std::vector<std::vector<float>> tails; // (A + 1) x (A + 1), all 1.0
  std::vector<std::vector<float>> trans; // (0.5, 0.5) per arc
};
ToyRanks ToyRankFiles(int arcs = 30, int ranks = 20);

// The "Ranks" stanza lines naming the three files.
std::vector<StanzaLine> ToyRanksLines(const ToyRanks& toy, const std::string& tail_file,
                                      const std::string& prob_file, const std::string& trans_file);
// The "Ranks" stanza naming the three files (as written to a description
// beside them).
std::string ToyRanksStanza(const ToyRanks& toy, const std::string& tail_file,
                           const std::string& prob_file, const std::string& trans_file);

}  // namespace acoustic_fixture
