/*
 * Checks the decoder's basic containers: a growable array with binary stream operators, a hash
 * that keeps one copy of equal records, and a heap that yields the largest key first. The array
 * tests watch size, capacity and block address together, because growth, shrinking and reuse of
 * old slots differ from call to call. The hash stores the caller's pointers, so the records live
 * in a helper declared before the hash and destroyed after it. The heap tests fill it and then
 * drain it until a removal returns 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vitdec/arc_graph.h"
#include "vitdec/array.h"
#include "vitdec/heap_sort.h"
#include "vitdec/tehash.h"

namespace containers_test {

using namespace vitdec;

TEST(VitArray, AdvanceGrowDoublesOnlyWhenNeeded) {
  Array<int32_t> a;
  // Growth reserves twice the requested size: 3 gives capacity 6, 5 still fits in the same block,
  // and 7 gives 14.
  a.advance_grow(3);
  EXPECT_EQ(a.capacity, 6u);
  EXPECT_EQ(a.getSize(), 3u);
  for (int32_t i = 0; i < 3; ++i) a[i] = i + 1;
  const int32_t* block = a.array;
  a.advance_grow(5);
  EXPECT_EQ(a.capacity, 6u);
  EXPECT_EQ(a.getSize(), 5u);
  EXPECT_EQ(a.array, block);
  a[3] = 4;
  a[4] = 5;
  a.advance_grow(7);
  EXPECT_EQ(a.capacity, 14u);
  EXPECT_EQ(a.getSize(), 7u);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], i + 1);
}

TEST(VitArray, GetItemKeepsOldSlotsAndZeroesNewOnes) {
  Array<int32_t> a;
  a.resize(4, 0);
  for (int32_t i = 0; i < 4; ++i) a[i] = 10 + i;
  // Shrinking lowers the size alone. The values in slots 1 to 3 stay in the block, and the next
  // read relies on that.
  a.resize(1, 0);
  // Below capacity: the old contents come back.
  EXPECT_EQ(a.get_item(3), 13);
  EXPECT_EQ(a.getSize(), 4u);
  EXPECT_EQ(a[2], 12);
  // Beyond capacity: grown to twice, the new slots read as zero.
  EXPECT_EQ(a.get_item(9), 0);
  EXPECT_EQ(a.getSize(), 10u);
  EXPECT_EQ(a.capacity, 20u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], 10 + i);
  for (int32_t i = 4; i < 10; ++i) EXPECT_EQ(a[i], 0) << i;
}

TEST(VitArray, ResizeToZeroKeepsTheBlockNegativeFreesOrRaises) {
  Array<int32_t> a(5);
  const int32_t* block = a.array;
  // Size 0 is an ordinary shrink that keeps the block for reuse. A negative size frees it when the
  // second argument is 0 and throws when it is 1.
  a.resize(0, 0);
  EXPECT_EQ(a.getSize(), 0u);
  EXPECT_EQ(a.capacity, 5u);
  EXPECT_EQ(a.array, block);
  a.resize(-1, 0);
  EXPECT_EQ(a.getSize(), 0u);
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.array, nullptr);
  try {
    a.resize(-1, 1);
    FAIL() << "no exception";
  } catch (const VitError& e) {
    EXPECT_STREQ(e.what(), "Array::resize: negative size %d");
  }
}

TEST(VitArray, ResizeAboveCapacityKeepsOnlyWithKeep) {
  Array<int32_t> a(2);
  a[0] = 7;
  a[1] = 8;
  // resize allocates exactly what is asked, 3 and not 6, unlike advance_grow. The second argument
  // 1 makes it carry the old elements over.
  a.resize(3, 1);
  EXPECT_EQ(a.capacity, 3u);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[1], 8);
}

TEST(VitArray, AppendersGrowThroughAdvanceGrow) {
  Array<int32_t> a;
  a.push_back(1);
  EXPECT_EQ(a.capacity, 2u);
  *a.get_next() = 2;
  EXPECT_EQ(a.getSize(), 2u);
  // getNext returns the index of the first of the three new slots. Size 5 exceeds capacity 2, so
  // the block grows to 10.
  const uint32_t first = a.getNext(3);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(a.getSize(), 5u);
  EXPECT_EQ(a.capacity, 10u);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  a.zero();
  for (uint32_t i = 0; i < a.getSize(); ++i) EXPECT_EQ(a[i], 0);
}

TEST(VitArray, ArraysOfArraysGrowAsEmptyArrays) {
  Array<Array<int32_t>> rows;
  // Slots 0 to 2 come into being as a side effect and must be valid empty arrays, since they are
  // later read, moved and destroyed like the one that is filled.
  rows.get_item(3).push_back(9);
  ASSERT_EQ(rows.getSize(), 4u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].getSize(), 0u);
  rows.get_item(20);  // moves the rows into a new block
  EXPECT_EQ(rows[3][0], 9);
  EXPECT_EQ(rows[20].array, nullptr);
}

TEST(VitArray, StreamOperatorsAreRawFourByteWords) {
  Array<int32_t> ints;
  ints.push_back(1);
  ints.push_back(-2);
  Array<float> floats;
  floats.push_back(0.5f);
  std::ostringstream out;
  out <<= ints;
  out <<= floats;
  const std::string bytes = out.str();
  // Five words: count 2, the two integers, count 1 and the bits of the float. An array is thus
  // preceded by its length and nothing else.
  ASSERT_EQ(bytes.size(), 4u * 5);
  int32_t words[5];
  std::memcpy(words, bytes.data(), sizeof words);
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], -2);
  EXPECT_EQ(words[3], 1);
  float half;
  std::memcpy(&half, &words[4], 4);
  EXPECT_EQ(half, 0.5f);

  // Both arrays come from one stream, so the first read must stop right after its two elements for
  // the second to find its own count.
  std::istringstream in(bytes);
  Array<int32_t> ints_back;
  Array<float> floats_back;
  in >>= ints_back;
  in >>= floats_back;
  ASSERT_EQ(ints_back.getSize(), 2u);
  EXPECT_EQ(ints_back[1], -2);
  ASSERT_EQ(floats_back.getSize(), 1u);
  EXPECT_EQ(floats_back[0], 0.5f);
}

TEST(VitArray, ReadingCountZeroOrNothingEmptiesTheTarget) {
  for (const std::string& bytes : {std::string(4, '\0'), std::string()}) {
    // Starts with three elements, so that a size left over from before the read would show.
    Array<int32_t> a(3);
    std::istringstream in(bytes);
    in >>= a;
    EXPECT_EQ(a.getSize(), 0u);
  }
}

TEST(VitArray, GraphRecordsStreamFieldByField) {
  Array<ArcGraphArc> arcs;
  arcs.push_back({0x80000005u, -1.5f, 42});
  Array<FLexArc> flex;
  FLexArc entry;
  entry.packed = 0x03000007u;
  entry.dest = 9;
  flex.push_back(entry);
  std::ostringstream out;
  out <<= arcs;
  out <<= flex;
  std::istringstream in(out.str());
  Array<ArcGraphArc> arcs_back;
  Array<FLexArc> flex_back;
  in >>= arcs_back;
  in >>= flex_back;
  ASSERT_EQ(arcs_back.getSize(), 1u);
  EXPECT_EQ(arcs_back[0].dest, 0x80000005u);
  // The top bit of 0x80000005 survives the round trip in dest, while destination() leaves it out
  // and yields 5.
  EXPECT_EQ(arcs_back[0].destination(), 5);
  EXPECT_EQ(arcs_back[0].cost, -1.5f);
  EXPECT_EQ(arcs_back[0].label, 42);
  ASSERT_EQ(flex_back.getSize(), 1u);
  // The packed word 0x03000007 holds the lexeme 7 in its low part and the 3 returned by q() in its
  // top byte.
  EXPECT_EQ(flex_back[0].lexeme(), 7);
  EXPECT_EQ(flex_back[0].q(), 3u);
  EXPECT_EQ(flex_back[0].dest, 9);
}

// Records for the hash, one arc each, distinct by lexeme.
class Records {
 public:
  LeafGraphBuildState* Make(int32_t lexeme, int32_t dest = 1, float cost = -1.0f) {
    // Storage in 64-bit words gives the record 8-byte alignment; the division needs Bytes(1) to be
    // a multiple of 8. When the outer vector grows it moves the inner ones, whose buffers stay
    // put, so pointers handed out earlier remain valid.
    storage_.emplace_back(LeafGraphBuildState::Bytes(1) / 8, 0);
    auto* r = reinterpret_cast<LeafGraphBuildState*>(storage_.back().data());
    r->count = 1;
    r->arcs()[0] = GraphArc{dest, lexeme, cost};
    return r;
  }

 private:
  std::vector<std::vector<uint64_t>> storage_;
};

TEST(VitTeHash, SizesArePowersOfFour) {
  struct Case {
    uint32_t n;
    // The slot count is the smallest power of four that holds n, and at least 4. The shift is 30
    // minus its base-2 logarithm: 1025 needs 4096 = 2^12 slots, hence 18.
    uint32_t slots;
    int32_t shift;
  } cases[] = {{0, 4, 28},       {4, 4, 28},       {5, 16, 26},
               {1000, 1024, 20}, {1024, 1024, 20}, {1025, 4096, 18}};
  for (const Case& c : cases) {
    TeHash<LeafGraphBuildState> hash(c.n);
    EXPECT_EQ(hash.slot_count(), c.slots) << c.n;
    EXPECT_EQ(hash.shift(), c.shift) << c.n;
    EXPECT_EQ(hash.mask(), c.slots - 1) << c.n;
    EXPECT_EQ(hash.limit(), static_cast<int32_t>(3 * c.slots)) << c.n;
    EXPECT_EQ(hash.count(), 0);
  }
}

TEST(VitTeHash, HashCoversCountAndArcsButNotTheIndex) {
  Records records;
  LeafGraphBuildState* a = records.Make(7, 5, 0.0f);
  // The hash is a plain sum here: count 1, destination 5 and lexeme 7 make 13, and the cost 0.0f
  // adds nothing.
  EXPECT_EQ(a->hash_value(), 1u + 5u + 7u);
  LeafGraphBuildState* b = records.Make(7, 5, 0.0f);
  b->index = 99;
  EXPECT_TRUE(a->same_as(*b));
  EXPECT_EQ(a->hash_value(), b->hash_value());
  EXPECT_FALSE(a->same_as(*records.Make(7, 6, 0.0f)));
}

TEST(VitTeHash, EqualRecordReturnsTheStoredOne) {
  Records records;
  TeHash<LeafGraphBuildState> hash(16);
  int is_new = -1;
  LeafGraphBuildState* first = records.Make(3);
  EXPECT_EQ(hash.insert(first, is_new), first);
  EXPECT_EQ(is_new, 1);
  // The two arguments may be evaluated in either order. Whichever insert runs first stores its
  // record; the other returns that same pointer and leaves is_new at 0.
  EXPECT_EQ(hash.insert(records.Make(4), is_new), hash.insert(records.Make(4), is_new));
  EXPECT_EQ(is_new, 0);
  EXPECT_EQ(hash.insert(records.Make(3), is_new), first);
  EXPECT_EQ(is_new, 0);
  EXPECT_EQ(hash.count(), 2);
}

TEST(VitTeHash, GrowsFourfoldPastItsLimit) {
  Records records;
  TeHash<LeafGraphBuildState> hash(1000);
  std::vector<LeafGraphBuildState*> stored;
  int is_new = 0;
  testing::internal::CaptureStdout();
  // The limit is 3 * 1024 = 3072 records, so this loop fills the table exactly to its limit
  // without growing it or printing.
  for (int32_t i = 0; i < 3072; ++i) stored.push_back(hash.insert(records.Make(i), is_new));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(hash.slot_count(), 1024u);
  testing::internal::CaptureStdout();
  stored.push_back(hash.insert(records.Make(3072), is_new));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TeHash: new size:  4096\nTeHash: new limit: 12288\n");
  EXPECT_EQ(hash.slot_count(), 4096u);
  EXPECT_EQ(hash.limit(), 12288);
  EXPECT_EQ(hash.count(), 3073);
  // Every record is still found after the move.
  for (int32_t i = 0; i <= 3072; i += 97) {
    EXPECT_EQ(hash.insert(records.Make(i), is_new), stored[i]);
    EXPECT_EQ(is_new, 0);
  }
}

struct Scored {
  float score;
  int id;
  // The heap orders by this value; id is there to tell entries with equal keys apart.
  float key() const { return score; }
};

TEST(VitHeap, RemovesLargestFirst) {
  TEHeapSort<Scored> heap;
  heap.make_space(4);
  Scored out{};
  EXPECT_EQ(heap.remove_from_heap(out), 0);
  for (float k : {1.0f, 3.0f, 2.0f}) heap.add_to_heap({k, 0});
  std::vector<float> order;
  while (heap.remove_from_heap(out) == 1) order.push_back(out.score);
  EXPECT_EQ(order, (std::vector<float>{3, 2, 1}));
}

TEST(VitHeap, GrowsPastItsSpace) {
  TEHeapSort<Scored> heap;
  heap.make_space(2);
  const float keys[] = {5, 1, 9, 5, 7, 3, 8, 2, 6, 4};
  // Ten entries go into space made for two, and 5 occurs twice: growth must lose nothing and merge
  // nothing.
  for (int i = 0; i < 10; ++i) heap.add_to_heap({keys[i], i});
  Scored out{};
  std::vector<float> order;
  while (heap.remove_from_heap(out) == 1) order.push_back(out.score);
  EXPECT_EQ(order, (std::vector<float>{9, 8, 7, 6, 5, 5, 4, 3, 2, 1}));
}

TEST(VitHeap, EqualKeyStaysBelowItsParent) {
  TEHeapSort<Scored> heap;
  heap.make_space(4);
  heap.add_to_heap({5, 0});
  // A new entry rises only past a strictly smaller parent, so the second 5 stays below the first
  // and comes out after it.
  heap.add_to_heap({5, 1});
  Scored out{};
  ASSERT_EQ(heap.remove_from_heap(out), 1);
  EXPECT_EQ(out.id, 0);
  ASSERT_EQ(heap.remove_from_heap(out), 1);
  EXPECT_EQ(out.id, 1);
}

}  // namespace containers_test
