/*
 * Checks a bounded queue of tree nodes that gives up its lowest or highest score on demand, and
 * the pool that hands out such nodes. The queue works on pointers, so a test that keeps its nodes
 * in a vector must not let it grow while nodes are queued. One test replays random operations
 * against a multiset; others look at fixed orders, limits and heap slots. AllocLimit makes large
 * requests fail while it lives, which lets the tests reach the paths for a queue, a pool or a
 * builder short of memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "addword/aw_alloc.h"
#include "addword/awqueue.h"
#include "addword/awtree.h"
#include "addword_rig.h"

namespace addword_queue_test {

// Nodes with the given scores, owned by the caller.
std::vector<tree> Nodes(const std::vector<int16_t>& scores) {
  std::vector<tree> nodes(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i)
    nodes[i] = tree{0, scores[i], 0, 0, 0, 0, nullptr};
  return nodes;
}

// Slots of the heap, open for the layout tests.
class SlotQueue : public AW_Queue {
 public:
  using AW_Queue::AW_Queue;
  using Min_Max_Queue::slot;
};

// Makes allocations larger than the limit fail while alive.
class AllocLimit {
 public:
  explicit AllocLimit(std::size_t bytes) {
    limit_ = bytes;
    // The comparison is strict, so a limit of sizeof(tree) still lets one node through, while 0
    // refuses any request that is not empty.
    previous_ = SetAwAllocFault([](std::size_t n) { return n > limit_; });
  }
  ~AllocLimit() { SetAwAllocFault(previous_); }
  AllocLimit(const AllocLimit&) = delete;
  AllocLimit& operator=(const AllocLimit&) = delete;

 private:
  // Static so that the lambda needs no capture; two objects alive together would share the later
  // limit, so the tests keep one at a time.
  static inline std::size_t limit_ = 0;
  AwAllocFault previous_;
};

// Random insertions and removals from both ends agree with a multiset,
// also with few distinct keys.
TEST(AddwordQueue, BehavesLikeASortedMultiset) {
  for (const int keys : {3, 50, 30000}) {
    SCOPED_TRACE(testing::Message() << keys << " distinct keys");
    std::mt19937 rng(61 + keys);
    std::vector<tree> pool(4000);
    AW_Queue queue(200);
    std::multiset<int16_t> model;
    std::size_t next = 0;
    for (int step = 0; step < 20000; ++step) {
      const int action = static_cast<int>(rng() % 3);
      if (action == 0 || model.empty()) {
        tree& node = pool[next++ % pool.size()];
        // Scores are centred on zero: 3 keys give -1 to 1, and 30000 give -15000 to 14999, which
        // fits 16 bits.
        node.score =
            static_cast<int16_t>(static_cast<int>(rng() % static_cast<unsigned>(keys)) - keys / 2);
        const int rc = queue.enqueue(&node);
        if (model.size() == 200) {
          ASSERT_EQ(rc, Min_Max_Queue::kQueueFull);
        } else {
          ASSERT_EQ(rc, 0);
          model.insert(node.score);
        }
      } else if (action == 1) {
        ASSERT_EQ(queue.peekmin(), *model.begin());
        tree* node = queue.deletemin();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->score, *model.begin());
        // Erasing by iterator removes one entry; erasing by value would drop all entries of equal
        // score from the model.
        model.erase(model.begin());
      } else {
        ASSERT_EQ(queue.peekmax(), *model.rbegin());
        tree* node = queue.deletemax();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->score, *model.rbegin());
        model.erase(std::prev(model.end()));
      }
      ASSERT_EQ(queue.num_in_queue(), static_cast<int>(model.size()));
    }
  }
}

TEST(AddwordQueue, DrainingAlternatelyGivesBothOrders) {
  std::vector<tree> nodes = Nodes({5, 1, 9, 5, 5, 3, 9, 0, 7, 5, 2, 8, 5});
  AW_Queue queue(20);
  for (tree& n : nodes) ASSERT_EQ(queue.enqueue(&n), 0);
  std::vector<int16_t> low, high;
  while (queue.num_in_queue() > 0) {
    low.push_back(queue.deletemin()->score);
    // Thirteen nodes end with a deletemin that empties the queue, so the count is tested again
    // before taking the highest. The five 5s split three and two.
    if (queue.num_in_queue() > 0) high.push_back(queue.deletemax()->score);
  }
  EXPECT_EQ(low, (std::vector<int16_t>{0, 1, 2, 3, 5, 5, 5}));
  EXPECT_EQ(high, (std::vector<int16_t>{9, 9, 8, 7, 5, 5}));
}

TEST(AddwordQueue, CapacityAndEmptyQueue) {
  std::vector<tree> nodes = Nodes({1, 2, 3, 4});
  AW_Queue queue(3);
  // With nothing queued, the highest is the lowest 16-bit value and the lowest the highest, so any
  // real score compares at least as well.
  EXPECT_EQ(queue.peekmax(), -32768);
  EXPECT_EQ(queue.peekmin(), 32767);
  EXPECT_EQ(queue.deletemax(), nullptr);
  EXPECT_EQ(queue.deletemin(), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.enqueue(&nodes[static_cast<std::size_t>(i)]), 0);
  EXPECT_EQ(queue.enqueue(&nodes[3]), Min_Max_Queue::kQueueFull);
  EXPECT_EQ(queue.num_in_queue(), 3);
  EXPECT_EQ(queue.peekmax(), 3);
  EXPECT_EQ(queue.peekmin(), 1);
  AW_Queue none(0);
  EXPECT_EQ(none.enqueue(&nodes[0]), Min_Max_Queue::kQueueFull);
  AW_Queue negative(-5);
  EXPECT_TRUE(negative.valid());
  EXPECT_EQ(negative.enqueue(&nodes[0]), Min_Max_Queue::kQueueFull);
}

TEST(AddwordQueue, WhereTheGreatestLies) {
  std::vector<tree> two = Nodes({1, 4});
  SlotQueue q2(5);
  for (tree& n : two) q2.enqueue(&n);
  EXPECT_EQ(q2.slot(2), &two[1]);
  // The qualified call reaches the base version, which gives the node itself; the one in AW_Queue
  // gives its score.
  EXPECT_EQ(static_cast<tree*>(q2.Min_Max_Queue::peekmax()), &two[1]);
  // Equal keys in slots 2 and 3: slot 2.
  std::vector<tree> three = Nodes({1, 6, 6});
  SlotQueue q3(5);
  for (tree& n : three) q3.enqueue(&n);
  EXPECT_EQ(static_cast<tree*>(q3.Min_Max_Queue::peekmax()), q3.slot(2));
  // After clear the next node is the root again.
  q3.clear();
  EXPECT_EQ(q3.num_in_queue(), 0);
  EXPECT_EQ(q3.peekmax(), -32768);
  tree fresh{0, -7, 0, 0, 0, 0, nullptr};
  ASSERT_EQ(q3.enqueue(&fresh), 0);
  EXPECT_EQ(q3.slot(1), &fresh);
  std::vector<tree> more = Nodes({-9, 3});
  for (tree& n : more) q3.enqueue(&n);
  EXPECT_EQ(q3.peekmin(), -9);
  EXPECT_EQ(q3.peekmax(), 3);
}

TEST(AddwordQueue, QueueWithoutStorage) {
  AllocLimit limit(0);
  AW_Queue queue(10);
  EXPECT_FALSE(queue.valid());
  tree node{};
  // Without storage the queue answers as if full to an insertion and as if empty to a look.
  EXPECT_EQ(queue.enqueue(&node), Min_Max_Queue::kQueueFull);
  EXPECT_EQ(queue.peekmax(), -32768);
}

TEST(AddwordQueue, AnUnallocatableQueueFailsTheLoad) {
  addword_rig::Rig rig;
  // At 8 bytes a slot, 20000 slots ask for 160000 bytes, beyond the 100000 allowed below. That
  // limit starts after Open, so it is Initialize that meets it.
  rig.options.overrides = {{"Phonetic Baseform Builder", "Frontier Lim", "20000"}};
  ASSERT_TRUE(rig.Write());
  rig.Open();
  // The frontier's slots are the only request this large.
  AllocLimit limit(100000);
  EXPECT_EQ(rig.builder->Initialize(rig.resolver.get(), rig.trans.get(), &rig.session,
                                    AWP_Class::kTreeOnly),
            AWP_Class::kAllocation);
}

TEST(AddwordNodePool, NodesComeFromReusedBlocks) {
  AW_Tree pool;
  tree* root = pool.init_tree();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(root->score, 0);
  EXPECT_EQ(root->output, 0);
  EXPECT_EQ(pool.in_use(), 2);  // the root counts twice
  std::vector<tree*> first_word{root};
  for (int i = 0; i < 600; ++i) {
    tree* n = pool.get_tree_node();
    ASSERT_NE(n, nullptr);
    first_word.push_back(n);
  }
  EXPECT_EQ(pool.peak(), 602);
  pool.free_tree_node(first_word.back(), -1);
  EXPECT_EQ(pool.in_use(), 601);
  // A freed node comes back first.
  EXPECT_EQ(pool.get_tree_node(), first_word.back());
  // The next word hands out the first block's nodes again, in order.
  tree* again = pool.init_tree();
  EXPECT_EQ(again, first_word[0]);
  for (int i = 1; i < 300; ++i)
    EXPECT_EQ(pool.get_tree_node(), first_word[static_cast<std::size_t>(i)]) << i;
}

TEST(AddwordNodePool, ShortMemoryGivesSmallerBlocks) {
  AW_Tree pool;
  {
    // Only a single node at a time.
    AllocLimit limit(sizeof(tree));
    // A block of several nodes is refused, so the pool has to fall back to blocks of one; two
    // nodes mean two blocks.
    tree* root = pool.init_tree();
    ASSERT_NE(root, nullptr);
    tree* next = pool.get_tree_node();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, root);
  }
  {
    AllocLimit limit(0);
    // Both blocks are kept, so a new word still finds nodes.
    ASSERT_NE(pool.init_tree(), nullptr);
    ASSERT_NE(pool.get_tree_node(), nullptr);
    // Both single-node blocks are used up by now and no further one can be had, so the third
    // request gets null.
    EXPECT_EQ(pool.get_tree_node(), nullptr);
  }
  AW_Tree empty;
  AllocLimit limit(0);
  EXPECT_EQ(empty.init_tree(), nullptr);
}

}  // namespace addword_queue_test
