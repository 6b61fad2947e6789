#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "lm/fsgram.h"

namespace lm_fakes {

// One arc as a test writes it; word 0 is a null arc.
struct ArcSpec {
  int word;
  int next;
  int16_t score;
  int anno = 0;
};

template <class Arc>
struct ArcKind;

template <>
struct ArcKind<FSGarc_> {
  static int External(int slot) { return 0x10000 - slot; }
  static FSGarc_ Make(const ArcSpec& a) {
    return FSGarc_{static_cast<uint16_t>(a.word), static_cast<uint16_t>(a.next), a.score,
                   static_cast<uint16_t>(a.anno)};
  }
  // Annotation count with a table mapping index i to 40 + i.
  static constexpr int kAnnotations = 4;
  static int Annotation(int anno) { return anno < kAnnotations ? 40 + anno : anno; }
};

template <>
struct ArcKind<FSGarcX_> {
  static int External(int slot) { return 0x7FFFFFFF - slot + 1; }
  static FSGarcX_ Make(const ArcSpec& a) { return FSGarcX_{a.word, a.next, a.anno, 0, a.score}; }
  static constexpr int kAnnotations = -1;
  static int Annotation(int anno) { return anno; }
};

// A compiled grammar image built from per-state arc lists (the last state
// is normally given empty: the final state).
template <class Arc>
class GrammarImage {
 public:
  explicit GrammarImage(const std::vector<std::vector<ArcSpec>>& states, int32_t flags = 0) {
    first_.push_back(0);
    for (const std::vector<ArcSpec>& s : states) {
      for (const ArcSpec& a : s) arcs_.push_back(ArcKind<Arc>::Make(a));
      first_.push_back(static_cast<int32_t>(arcs_.size()));
    }
    for (int i = 0; i < 4; ++i) table_.push_back(40 + i);
    grammar_.states = static_cast<int32_t>(states.size());
    grammar_.arcs = static_cast<int32_t>(arcs_.size());
    grammar_.annotations = ArcKind<Arc>::kAnnotations;
    grammar_.firstArc = first_.data();
    grammar_.arc = arcs_.data();
    grammar_.annotation = table_.data();
    grammar_.flags = flags;
  }
  FSGram_& get() { return grammar_; }
  const Arc& arc(int i) const { return arcs_[i]; }

 private:
  std::vector<int32_t> first_;
  std::vector<Arc> arcs_;
  std::vector<int32_t> table_;
  FSGram_ grammar_{};
};

}  // namespace lm_fakes
