/*
 * Reads n-gram blocks back through LMOPNG and compares them with the model they were written from.
 * NgramBytes turns a model into index and data bytes, Open hands them to lmopng, OpenBlock selects
 * a class's block and returns its key and successor list, and FindHistory searches the block
 * opened last. ListScore then looks a class up in either kind of list. The handle points into the
 * test's own bytes, so these have to stay in place while it is used. Versions 3 and 4 store 16-bit
 * scores, version 5 packed ones, and damaged parts must read as empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/ngram_files.h"
#include "foundation/logfile.h"
#include "lm/ngram_file.h"

namespace ngram_file_block_test {

using fixtures::NgramFiles;
using fixtures::NgramModel;

constexpr int kAbsent = kNgramAbsent;

// Six classes; class 2 has three histories, class 4 successors only,
// class 5 no block at all.
NgramModel ToyModel(int version) {
  NgramModel m;
  m.version = version;
  m.unigrams = {-100, -200, -300, -32768, -400, -500};
  fixtures::NgramClassBlock& b = m.blocks[2];
  b.lambda_key = 0xA123;  // spans both halves of the packed key
  // The 0 for class 5 is a real score, which a reader must keep apart from an absent class.
  b.successors = {{0, -10}, {1, -20}, {3, -30}, {5, 0}};
  b.histories = {
      {0, 0x1001, {{1, -100}, {4, -200}}}, {3, 7, {{0, -50}, {2, -60}, {5, -70}}}, {5, 0xF00F, {}}};
  m.blocks[4].lambda_key = 9;
  m.blocks[4].successors = {{2, -4095}, {4, -1}};
  return m;
}

struct Opened {
  // Declared before the handle, so that the handle is closed first, while the bytes it points into
  // still exist.
  NgramFiles files;
  std::unique_ptr<LMOPNG, void (*)(LMOPNG*)> handle{nullptr, lmclng};
};

// Opens files in the memory form; the files stay with the result.
std::unique_ptr<Opened> Open(NgramFiles files) {
  // On the heap, so the strings keep their address when the result is returned; they are moved in
  // before lmopng takes pointers to them.
  auto o = std::make_unique<Opened>();
  o->files = std::move(files);
  o->handle.reset(lmopng("idx", o->files.index.data(), static_cast<int>(o->files.index.size()),
                         "dat", o->files.data.data(), static_cast<int>(o->files.data.size()),
                         nullptr, LoggerP));
  return o;
}

struct Layout {
  int version;
  uint32_t header_word;  // 3 and 4: the unread header word; 5: filler before the first list
};

void PrintTo(const Layout& l, std::ostream* os) { *os << "v" << l.version << "_" << l.header_word; }

class NgramBlockLayouts : public ::testing::TestWithParam<Layout> {
 protected:
  NgramModel Model() const {
    NgramModel m = ToyModel(GetParam().version);
    if (GetParam().version == 5)
      m.first_list_gap = GetParam().header_word;
    else
      m.unused_header_word = GetParam().header_word;
    return m;
  }
};

TEST_P(NgramBlockLayouts, BlockHistoriesAndListsReadBack) {
  auto o = Open(fixtures::NgramBytes(Model()));
  LMOPNG* h = o->handle.get();
  ASSERT_NE(h, nullptr);
  const NgramBlock b = h->OpenBlock(2);
  EXPECT_EQ(b.lambdaKey, 0xA123);
  EXPECT_EQ(b.successors.count, 4);
  EXPECT_EQ(h->blockEntries, 3);
  // The index has a 16-byte header and then 8 bytes per class, offset before length, so class 2 is
  // at 32 and 36.
  const int32_t offset = fixtures::GetLe32(o->files.index, 16 + 8 * 2);
  const int32_t length = fixtures::GetLe32(o->files.index, 16 + 8 * 2 + 4);
  EXPECT_EQ(h->block, reinterpret_cast<const unsigned char*>(o->files.data.data()) + offset);
  EXPECT_EQ(h->blockEnd, offset + length);

  const int successors[] = {-10, -20, kAbsent, -30, kAbsent, 0, kAbsent};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(LMOPNG::ListScore(b.successors, c), successors[c]) << c;
  EXPECT_EQ(LMOPNG::ListScore(b.successors, -1), kAbsent);

  struct Want {
    int c2;
    uint16_t key;
    std::vector<int> scores;  // for classes 0 .. 5
  };
  // The key tells an empty history from a missing one: 5 has no trigrams but keeps 0xF00F, while
  // 1, 4 and 9, two gaps and a class past the last, give key 0.
  const Want wants[] = {
      {0, 0x1001, {kAbsent, -100, kAbsent, kAbsent, -200, kAbsent}},
      {3, 7, {-50, kAbsent, -60, kAbsent, kAbsent, -70}},
      {5, 0xF00F, {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}},
      {1, 0, {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}},
      {4, 0, {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}},
      {9, 0, {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}},
  };
  for (const Want& w : wants) {
    const NgramHistory hist = h->FindHistory(w.c2);
    EXPECT_EQ(hist.lambdaKey, w.key) << w.c2;
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(LMOPNG::ListScore(hist.trigrams, c), w.scores[c]) << w.c2 << " " << c;
  }
  EXPECT_EQ(h->FindHistory(0).trigrams.count, 2);
  EXPECT_EQ(h->FindHistory(3).trigrams.count, 3);
  EXPECT_EQ(h->FindHistory(5).trigrams.count, 0);

  // A block without histories.
  const NgramBlock four = h->OpenBlock(4);
  EXPECT_EQ(four.lambdaKey, 9);
  EXPECT_EQ(four.successors.count, 2);
  EXPECT_EQ(LMOPNG::ListScore(four.successors, 2), -4095);
  EXPECT_EQ(LMOPNG::ListScore(four.successors, 4), -1);
  // Block 2 has a history for class 0, so the 0 here shows that FindHistory moved on to block 4.
  EXPECT_EQ(h->FindHistory(0).trigrams.count, 0);
}

TEST_P(NgramBlockLayouts, ClassWithoutBlockOrAtOrAboveCountIsEmpty) {
  auto o = Open(fixtures::NgramBytes(Model()));
  LMOPNG* h = o->handle.get();
  ASSERT_NE(h, nullptr);
  // Classes 5 and 3 have no block, 6 equals the class count, and 1000 and -1 lie outside. Opening
  // block 2 first leaves state that the empty answer has to clear.
  for (int c1 : {5, 6, 1000, -1, 3}) {
    h->OpenBlock(2);
    const NgramBlock b = h->OpenBlock(c1);
    EXPECT_EQ(b.lambdaKey, 0) << c1;
    EXPECT_EQ(b.successors.count, 0) << c1;
    EXPECT_EQ(h->blockEntries, 0) << c1;
    EXPECT_EQ(h->FindHistory(0).trigrams.count, 0) << c1;
    EXPECT_EQ(h->FindHistory(0).lambdaKey, 0) << c1;
  }
}

// Many histories and long lists: every present class is found by the
// bisection and every missing one between them is absent.
TEST_P(NgramBlockLayouts, BisectionFindsEveryEntryOfLongLists) {
  NgramModel m = Model();
  m.unigrams.assign(700, -1000);
  fixtures::NgramClassBlock& b = m.blocks[1];
  b.lambda_key = 1;
  b.histories.clear();
  b.successors.clear();
  for (int c = 0; c < 700; c += 2) b.successors.push_back({c, static_cast<int16_t>(-c)});
  // Classes 1, 4 and so on to 598 make 200 histories. The one for c2 lists the classes with the
  // same remainder by 5, so c2 = 1 has 1, 6, 11 and on, with class 6 scored -7. The sums stay
  // below 1300, so the remainder by 4000 leaves them as they are.
  for (int c2 = 1; c2 < 600; c2 += 3) {
    fixtures::NgramHistoryEntry e{c2, static_cast<uint16_t>(c2), {}};
    for (int c = c2 % 5; c < 700; c += 5)
      e.trigrams.push_back({c, static_cast<int16_t>(-(c + c2) % 4000)});
    b.histories.push_back(e);
  }
  auto o = Open(fixtures::NgramBytes(m));
  LMOPNG* h = o->handle.get();
  ASSERT_NE(h, nullptr);
  const NgramBlock open = h->OpenBlock(1);
  ASSERT_EQ(open.successors.count, 350);
  for (int c = 0; c < 700; ++c)
    ASSERT_EQ(LMOPNG::ListScore(open.successors, c), c % 2 ? kAbsent : -c) << c;
  for (int c2 = 0; c2 < 600; ++c2) {
    const NgramHistory hist = h->FindHistory(c2);
    if (c2 % 3 != 1) {
      ASSERT_EQ(hist.trigrams.count, 0) << c2;
      continue;
    }
    ASSERT_EQ(hist.lambdaKey, c2);
    for (int c = 0; c < 700; ++c)
      ASSERT_EQ(LMOPNG::ListScore(hist.trigrams, c), c % 5 == c2 % 5 ? -(c + c2) % 4000 : kAbsent)
          << c2 << " " << c;
  }
}

// Versions 3 and 4 must read alike whatever the unread word holds, and version 5 with and without
// filler before its first list.
INSTANTIATE_TEST_SUITE_P(Layouts, NgramBlockLayouts,
                         ::testing::Values(Layout{3, 0x5A5A5A5A}, Layout{3, 0},
                                           Layout{4, 0xFFFFFFFF}, Layout{4, 12}, Layout{5, 0},
                                           Layout{5, 3}));

TEST(NgramBlock, PackedScoreCodesSpanMinus4095ToZero) {
  NgramModel m = ToyModel(5);
  auto o = Open(fixtures::NgramBytes(m));
  ASSERT_NE(o->handle, nullptr);
  // Class 0 of block 4's successor list: code all ones, then code 0.
  const int32_t offset = fixtures::GetLe32(o->files.index, 16 + 8 * 4);
  // A packed list word holds the score code in its upper 12 bits and the class in the lower 20.
  // 0xFFF00002 is code 4095 for class 2, and code - 4095 gives 0; the next word, 4, is code 0 for
  // class 4, giving -4095. Block 4 has no histories, so its list begins right after the 8-byte
  // header.
  fixtures::SetLe32(&o->files.data, static_cast<std::size_t>(offset) + 8,
                    static_cast<int32_t>(0xFFF00002u));
  fixtures::SetLe32(&o->files.data, static_cast<std::size_t>(offset) + 12, 4);
  const NgramBlock b = o->handle->OpenBlock(4);
  EXPECT_EQ(LMOPNG::ListScore(b.successors, 2), 0);
  EXPECT_EQ(LMOPNG::ListScore(b.successors, 4), -4095);
}

TEST(NgramBlock, PositiveSixteenBitScoreIsAbsent) {
  NgramModel m = ToyModel(3);
  // Sixteen signed bits can hold 5, but scores run up to 0, so a positive value counts as absent
  // while 0 itself stays valid.
  m.blocks[4].successors = {{2, 5}, {4, 0}};
  auto o = Open(fixtures::NgramBytes(m));
  ASSERT_NE(o->handle, nullptr);
  const NgramBlock b = o->handle->OpenBlock(4);
  EXPECT_EQ(LMOPNG::ListScore(b.successors, 2), kAbsent);
  EXPECT_EQ(LMOPNG::ListScore(b.successors, 4), 0);
}

TEST(NgramBlock, VersionsWithoutKnownLayoutGiveEmptyBlocks) {
  // Opening succeeds for these versions, and the block readers then give nothing.
  for (int version : {2, 6, 9}) {
    auto o = Open(fixtures::NgramBytes(ToyModel(version)));
    ASSERT_NE(o->handle, nullptr) << version;
    EXPECT_EQ(o->handle->OpenBlock(2).successors.count, 0) << version;
    EXPECT_EQ(o->handle->FindHistory(3).trigrams.count, 0) << version;
  }
}

// Damaged blocks: what reaches outside the block or the data is empty.
TEST(NgramBlock, DamagedBlocksOpenEmpty) {
  struct Damage {
    const char* name;
    int version;
    // Changes the index or data given class 2's block offset.
    void (*apply)(NgramFiles*, int32_t offset);
    bool block_empty;     // whole block refused
    int history_3_count;  // entries found for c2 = 3 otherwise
  };
  // Within the block the entry count is at +4 and the histories follow from +8, 8 bytes each with
  // the list end first, so +16 belongs to c2 = 3 and +24 to c2 = 5. Damage to the count, the last
  // end or the first start empties the whole block. A wrong middle end still lets the block open
  // and shows only when FindHistory reaches that entry.
  const Damage damages[] = {
      {"length_below_header", 3,
       [](NgramFiles* f, int32_t) { fixtures::SetLe32(&f->index, 16 + 8 * 2 + 4, 4); }, true, 0},
      {"entries_past_block_16", 4,
       [](NgramFiles* f, int32_t o) { (*f).data[static_cast<std::size_t>(o) + 4] = 40; }, true, 0},
      {"entries_past_block_packed", 5,
       [](NgramFiles* f, int32_t o) {
         // 40 entries of 8 bytes would take 320 bytes, more than the block has.
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 4, 40);
       },
       true, 0},
      {"last_end_past_data_16", 3,
       [](NgramFiles* f, int32_t o) {
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 24, 1 << 20);
       },
       true, 0},
      {"last_end_past_data_packed", 5,
       [](NgramFiles* f, int32_t o) {
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 24, 0xFFFFFFF);
       },
       true, 0},
      {"first_start_past_data_packed", 5,
       [](NgramFiles* f, int32_t o) {
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o), 0xFFFFFFF);
       },
       true, 0},
      {"middle_end_runs_backwards_16", 3,
       [](NgramFiles* f, int32_t o) {
         // An end of 4 lies before the end of the list ahead of it, which would give this list a
         // negative length.
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 16, 4);
       },
       false, 0},
      {"middle_end_negative_16", 4,
       [](NgramFiles* f, int32_t o) {
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 16, -4);
       },
       false, 0},
      {"middle_end_past_data_packed", 5,
       [](NgramFiles* f, int32_t o) {
         fixtures::SetLe32(&f->data, static_cast<std::size_t>(o) + 16, 0x0FFFFFF);
       },
       false, 0},
  };
  for (const Damage& d : damages) {
    NgramFiles f = fixtures::NgramBytes(ToyModel(d.version));
    d.apply(&f, fixtures::GetLe32(f.index, 16 + 8 * 2));
    fixtures::LogCapture cap;
    auto o = Open(std::move(f));
    ASSERT_NE(o->handle, nullptr) << d.name << fixtures::Dump(cap);
    const NgramBlock b = o->handle->OpenBlock(2);
    EXPECT_EQ(b.successors.count == 0 && b.lambdaKey == 0, d.block_empty) << d.name;
    EXPECT_EQ(o->handle->FindHistory(3).trigrams.count, d.history_3_count) << d.name;
    if (!d.block_empty) {
      // The untouched first history still reads.
      EXPECT_EQ(LMOPNG::ListScore(o->handle->FindHistory(0).trigrams, 4), -200) << d.name;
    }
  }
}

}  // namespace ngram_file_block_test
