#pragma once

#include <cstdint>

// One node of the pronunciation search tree: a choice of letter output for
// every letter up to position.
struct tree {
  int16_t lm_score;  // letter-to-sound log score of the path (256 x log10, -32768 impossible)
  int16_t score;     // combined score, the queues' key (higher is better)
  uint8_t output;    // letter output chosen for the last letter; 0 at the root
  uint8_t position;  // next letter to expand; the letter count marks a complete path
  uint8_t pending;   // children waiting on the frontier
  uint8_t rank;      // 1-based number among the finished answers; 0 before
  tree* parent;      // null at the root; links the free list while the node is free
};

// The node pool of the search: nodes come in blocks of 256 that the pool
// keeps for its whole life and hands out again after every init_tree, so a
// search allocates almost nothing per node. Node pointers never survive
// from one word (init_tree) to the next.
class AW_Tree {
 public:
  static constexpr int kBlockNodes = 256;

  AW_Tree() = default;
  ~AW_Tree();
  AW_Tree(const AW_Tree&) = delete;
  AW_Tree& operator=(const AW_Tree&) = delete;

  // Makes every node reusable and returns a cleared root; null when no node
  // can be had.
  tree* init_tree();
  // A node with uncleared fields, or null.
  tree* get_tree_node();
  // Puts node back; the in-use count changes by delta.
  void free_tree_node(tree* node, int delta);
  // Makes every block reusable.
  void free_tree();

  int32_t in_use() const { return in_use_; }
  int32_t peak() const { return peak_; }

 private:
  struct Block {
    tree* nodes;
    int32_t count;
    Block* next;
  };
  // Chains block's nodes into the free list in array order.
  void Chain(Block* block);
  // A new block of up to kBlockNodes nodes, appended to the list; null when
  // not even one node can be allocated.
  Block* NewBlock();

  int32_t peak_ = 0;
  int32_t in_use_ = 0;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  tree* free_ = nullptr;
  Block* next_kept_ = nullptr;  // next block to reuse after a reset
};
