/*
 * Hands out the nodes of a search tree from linked blocks. A node comes from the free list; when
 * that is empty, the next block kept from an earlier search is chained in, and after those a new
 * block is allocated. init_tree must come before each word's search: it makes all blocks reusable
 * at once, which voids the nodes handed out before.
 */
#include "addword/awtree.h"

#include <new>

#include "addword/aw_alloc.h"
#include "foundation/logfile.h"

AW_Tree::~AW_Tree() {
  while (first_ != nullptr) {
    Block* next = first_->next;
    AwFree(first_->nodes);
    delete first_;
    first_ = next;
  }
}

void AW_Tree::Chain(Block* block) {
  // Runs backwards because each node is pushed at the head, so node 0 ends up first.
  for (int32_t i = block->count - 1; i >= 0; --i) {
    block->nodes[i].parent = free_;
    free_ = &block->nodes[i];
  }
}

AW_Tree::Block* AW_Tree::NewBlock() {
  auto* block = new (std::nothrow) Block{nullptr, 0, nullptr};
  if (block == nullptr) return nullptr;
  // Memory is short: a smaller block still serves the search.
  for (int32_t n = kBlockNodes; n >= 1; n /= 2) {
    block->nodes = static_cast<tree*>(AwAlloc(static_cast<std::size_t>(n), sizeof(tree)));
    if (block->nodes != nullptr) {
      block->count = n;
      break;
    }
  }
  if (block->nodes == nullptr) {
    delete block;
    return nullptr;
  }
  if (last_ != nullptr)
    last_->next = block;
  else
    first_ = block;
  last_ = block;
  return block;
}

tree* AW_Tree::get_tree_node() {
  if (free_ == nullptr) {
    if (next_kept_ != nullptr) {
      Block* block = next_kept_;
      next_kept_ = block->next;
      Chain(block);
    } else if (Block* block = NewBlock(); block != nullptr) {
      Chain(block);
    }
  }
  tree* node = free_;
  if (node != nullptr) free_ = node->parent;
  ++in_use_;
  if (in_use_ > peak_) peak_ = in_use_;
  KEL_TRACE(Logfile::AW, 3, "   Add_node called:  TSIZE = %d, MAX_TSIZE = %d\n", in_use_, peak_);
  return node;
}

void AW_Tree::free_tree_node(tree* node, int delta) {
  if (node == nullptr) return;
  // parent becomes the free-list link here, so a caller that needs it must read it before freeing
  // the node.
  node->parent = free_;
  free_ = node;
  in_use_ += delta;
  KEL_TRACE(Logfile::AW, 3, "   Free_tree_node called.  Tree size = %d\n", in_use_);
}

void AW_Tree::free_tree() {
  KEL_TRACE(Logfile::AW, 3, "    %-24s %s.\n", "awtree::free_tree", "Entered");
  free_ = nullptr;
  // The blocks are not walked now: get_tree_node chains them again one at a time as they are
  // needed.
  next_kept_ = first_;
  in_use_ = 0;
  peak_ = 0;
}

tree* AW_Tree::init_tree() {
  KEL_TRACE(Logfile::AW, 3, "    %-24s %s.\n", "awtree::init_tree", "Entered");
  free_tree();
  tree* root = get_tree_node();
  if (root == nullptr) return nullptr;
  *root = tree{0, 0, 0, 0, 0, 0, nullptr};
  ++in_use_;
  if (in_use_ > peak_) peak_ = in_use_;
  return root;
}
