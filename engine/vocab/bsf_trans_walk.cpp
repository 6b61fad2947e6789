/*
 * Maps phones to leaf numbers by walking, for each run of equal arcs a phone has, a yes/no tree
 * whose questions look at the phones around it.
 */
#include "vocab/bsf_trans.h"

int BsfTrans::ContextBounds(int& left, int& right) const {
  left = -header_[0];
  right = header_[1];
  return 0;
}

// Loading made every tree acyclic, so the walk ends at a leaf.
int16_t BsfTrans::WalkTree(int arc, const int16_t* context) const {
  const Node* node = &nodes_[roots_[arc]];
  while (node->no != 0) {
    // The position is an offset from the current phone, so phones must be readable on either side
    // of it, as far as the questions reach, even at the ends of the n phones. A phone out of range
    // answers no.
    const int16_t c = context[node->position];
    const bool yes = c >= 0 && c < num_phones_ &&
                     questions_[static_cast<std::size_t>(node->question) * num_phones_ + c] != 0;
    node = &nodes_[yes ? node->yes : node->no];
  }
  return static_cast<int16_t>(node->position);
}

int BsfTrans::Phones2Alloarcs(int n, const int16_t* phones, int16_t* out) const {
  if (!ready_) return -1;
  int written = 0;
  for (int i = 0; i < n; ++i) {
    const int16_t p = phones[i];
    if (p < 0 || p >= num_phones_) continue;
    const int32_t first = phone_index_[p];
    const int32_t end = phone_index_[p + 1];
    if (first >= end) continue;
    const int16_t lead = phone_arcs_[first];
    if (lead < 0 || roots_[lead] == 0) continue;
    // A later -1 or tree-less arc yields nothing: there is no tree to walk.
    int16_t previous = -1;
    int16_t leaf = -1;
    for (int32_t j = first; j < end; ++j) {
      const int16_t a = phone_arcs_[j];
      // Equal arcs in a row share one walk: arcs 5, 5, 7 take two walks and write three leaves.
      if (a != previous) {
        previous = a;
        leaf = a >= 0 && roots_[a] != 0 ? WalkTree(a, phones + i) : int16_t{-1};
      }
      if (leaf >= 0) out[written++] = leaf;
    }
  }
  return written;
}
