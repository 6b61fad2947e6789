#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "addword/awtree.h"
#include "addword_fixture/addword_set.h"

// Hand-made letter-to-sound trees over the fixture's letters: every root a
// leaf ("flat": the letter's distribution whatever its context), or one
// letter asking one question.
namespace addword_flat {

using addword_fixture::LtsData;

inline int Letter(char c) { return c == '_' ? 26 : c - 'a'; }

inline int16_t Log(double p) {
  return p <= 0.0 ? int16_t{-32768} : static_cast<int16_t>(std::trunc(256.0 * std::log10(p)));
}

// Appends the log values of probs (uniform over n when empty) to prob.
inline int32_t AddDistribution(std::string* prob, const std::vector<double>& probs, std::size_t n) {
  const auto at = static_cast<int32_t>(prob->size());
  for (std::size_t i = 0; i < n; ++i) {
    const double p = probs.empty() ? 1.0 / static_cast<double>(n) : probs[i];
    acoustic_fixture::AppendLe16(prob, static_cast<uint16_t>(Log(p)));
  }
  return at;
}

// Tree `which` of d with every root a leaf: the distribution of letter c is
// probs[c] (one probability per output of its list), uniform when absent.
inline void FlatTree(LtsData& d, const std::map<char, std::vector<double>>& probs, int which = 0) {
  std::string& tree = d.tree[which];
  std::string& prob = d.prob[which];
  tree.clear();
  prob.clear();
  for (int s = 0; s < d.map_size; ++s) {
    const char c = s == 26 ? '_' : static_cast<char>('a' + s);
    const auto it = probs.find(c);
    const int32_t at = AddDistribution(&prob, it != probs.end() ? it->second : std::vector<double>{},
                                       d.lists[static_cast<std::size_t>(s)].size());
    acoustic_fixture::AppendI32(&tree, -at);
  }
}

// Flat trees, but letter c's root asks question q: yes (its value among
// yes_values) leads to distribution yes_probs, no to no_probs.
inline void QuestionTree(LtsData& d, char c, int q, const std::vector<int>& yes_values,
                         const std::vector<double>& yes_probs,
                         const std::vector<double>& no_probs) {
  FlatTree(d, {});
  const std::size_t n = d.lists[static_cast<std::size_t>(Letter(c))].size();
  const int32_t yes = AddDistribution(&d.prob[0], yes_probs, n);
  const int32_t no = AddDistribution(&d.prob[0], no_probs, n);
  const int32_t node = 4 * d.map_size;
  std::string roots;
  for (int s = 0; s < d.map_size; ++s) {
    int32_t root = 0;
    std::memcpy(&root, d.tree[0].data() + 4 * s, 4);
    acoustic_fixture::AppendI32(&roots, s == Letter(c) ? node : root);
  }
  d.tree[0] = roots + addword_fixture::TreeNodeBytes(-yes, -no, q, yes_values);
}

// Recomputes the most outputs of a letter after lists changed.
inline void Recount(LtsData& d) {
  d.max_outputs_per_letter = 0;
  for (const auto& list : d.lists)
    d.max_outputs_per_letter = std::max(d.max_outputs_per_letter, static_cast<int>(list.size()));
}

// Search nodes for spelling up to position: node k chose the first output
// of letter k - 1.
inline std::vector<tree> Path(const LtsData& d, const std::string& spelling, int position) {
  std::vector<tree> nodes(static_cast<std::size_t>(position) + 1);
  for (int k = 0; k <= position; ++k) {
    tree& n = nodes[static_cast<std::size_t>(k)];
    n = tree{0, 0, 0, static_cast<uint8_t>(k), 0, 0, nullptr};
    if (k > 0) {
      n.parent = &nodes[static_cast<std::size_t>(k - 1)];
      n.output = static_cast<uint8_t>(
          d.lists[static_cast<std::size_t>(Letter(spelling[static_cast<std::size_t>(k - 1)]))][0]);
    }
  }
  return nodes;
}

}  // namespace addword_flat
