/*
 * Checks how a cloud turns a baseform id into phones or alloarcs, given the neighbouring words.
 * The tests write toy translator files, adjust their bounds, maps or liaison entries, and load
 * them into a Rendered cloud with a small set of words. Set_Context and Set_ContextX fill a buffer
 * of phones around position 0, and Copy_Baseform uses that buffer when it produces alloarcs.
 * Copy_BaseformX takes its phones from the caller instead, which gives the tests something to
 * compare with.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bsf_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace bsf_cloud_render_test {

using namespace bsf_cloud_fixture;
using acoustic_fixture::ToyTranslatorFiles;
using acoustic_fixture::TranslatorFiles;

// The left bound is stored as a negative position, so WithBounds(4, 2) gives a context that runs
// from -4 to 2.
TranslatorFiles WithBounds(int left, int right) {
  TranslatorFiles f = ToyTranslatorFiles();
  f.tree[0][0] = -left;
  f.tree[0][1] = right;
  return f;
}

// Pool 0 of a cloud: abc, a, b c, a long word.
struct Rendered : Cloud {
  // "same" repeats the phones of "abc" under another id, and "long" has 200 phones so that it
  // overruns the alloarc work area.
  explicit Rendered(const TranslatorFiles& f) : Cloud(f) {
    pool = AddUserPool("words.ppl", {{"abc", "", P({kA, kB, kC})},
                                     {"a", "", P({kA})},
                                     {"bc", "", P({kB, kC})},
                                     {"same", "", P({kA, kB, kC})},
                                     {"long", "", std::string(200, static_cast<char>(kE))}});
  }
  int Id(const char* spelling) { return Find(spelling); }
  // Both ends are included; position 0 is the place of the word itself.
  std::vector<int> Context(int from, int to) {
    std::vector<int> out;
    for (int p = from; p <= to; ++p) out.push_back(cloud->ContextAt(p));
    return out;
  }
  int pool = -1;
};

TEST(BsfCloudRender, SetContextFillsNeighbours) {
  struct Row {
    const char* what;
    int left, right;
    int side;
    const char* word;
    int result;
    int from, to;
    std::vector<int> context;
  };
  // Filling starts next to the word and moves outward: a boundary, the neighbour's phones, then
  // another boundary if it fits. For "a" with a left bound of 4, -1 is kBound, -2 is kA and -3 is
  // kBound, so -4 is returned as the next free position. A result of 0 means that the side is
  // full.
  const Row rows[] = {
      {"left, three phones", 2, 2, -1, "abc", 0, -2, -1, {kC, kBound}},
      {"left, one phone", 2, 2, -1, "a", 0, -2, -1, {kA, kBound}},
      {"left, room for more", 4, 2, -1, "a", -4, -4, -1, {0, kBound, kA, kBound}},
      {"right, one phone", 2, 3, 1, "a", 0, 1, 3, {kBound, kA, kBound}},
      {"right, room for more", 2, 5, 1, "a", 4, 1, 5, {kBound, kA, kBound, 0, 0}},
  };
  for (const Row& r : rows) {
    Rendered c(WithBounds(r.left, r.right));
    ASSERT_EQ(c.loaded, 0);
    ASSERT_EQ(c.pool, 0);
    EXPECT_EQ(c.cloud->Set_Context(0, 0), 0) << r.what;
    EXPECT_EQ(c.cloud->Set_Context(r.side, c.Id(r.word)), r.result) << r.what;
    EXPECT_EQ(c.Context(r.from, r.to), r.context) << r.what;
  }
}

TEST(BsfCloudRender, ContextChainsAndResets) {
  Rendered c(WithBounds(4, 2));
  EXPECT_EQ(c.cloud->Set_Context(-1, c.Id("a")), -4);
  // The -4 returned by the first call is passed back as the place to continue. Only one position
  // remains, so "bc" contributes just its last phone, kC, and the result is 0.
  EXPECT_EQ(c.cloud->Set_Context(-4, c.Id("bc")), 0);
  EXPECT_EQ(c.Context(-4, -1), (std::vector<int>{kC, kBound, kA, kBound}));
  EXPECT_EQ(c.cloud->Set_Context(1, c.Id("abc")), 0);
  EXPECT_EQ(c.Context(1, 2), (std::vector<int>{kBound, kA}));
  EXPECT_EQ(c.cloud->Set_Context(0, 0), 0);
  // A reset leaves one boundary, at -1, and clears the other positions, including those on the
  // right.
  EXPECT_EQ(c.Context(-4, 2), (std::vector<int>{0, 0, 0, kBound, 0, 0, 0}));
  // An id that names nothing leaves boundaries only.
  EXPECT_EQ(c.cloud->Set_Context(-1, BsfCloud::MakeId(9, 0)), 0);
  EXPECT_EQ(c.Context(-4, -1), (std::vector<int>{0, 0, kBound, kBound}));
  const unsigned char phones[] = {0, kD, kE};
  EXPECT_EQ(c.cloud->Set_ContextX(-1, phones, 2), 0);
  // The count of 2 covers kD and kE, which follow index 0 of the array. They keep their order and
  // end at -2, next to the boundary at -1.
  EXPECT_EQ(c.Context(-4, -1), (std::vector<int>{0, kD, kE, kBound}));
  EXPECT_EQ(c.cloud->Set_ContextX(1, phones, 2), 0);
  EXPECT_EQ(c.Context(1, 2), (std::vector<int>{0, kD}));  // side 1 writes from position 2
}

TEST(BsfCloudRender, NoTranslatorWarnsOnce) {
  BsfCloud cloud(nullptr, nullptr);
  fixtures::LogCapture cap;
  EXPECT_EQ(cloud.Set_Context(0, 0), 0);
  // The count is taken before the copies below, so it covers the Set_Context call alone. Without a
  // translator the copies fail with -1 rather than returning an empty result.
  EXPECT_EQ(fixtures::Count(cap, KDZAE0015W), 1);
  int16_t out[8];
  EXPECT_EQ(cloud.Copy_Baseform(0, out, BaseformView::kPhones, 0), -1);
  EXPECT_EQ(cloud.Copy_BaseformX(2, out, out), -1);
}

// Maps (3 x P): map 0 [a] = before, map 1 [a] = i, map 2 all 0.
TranslatorFiles WithMaps(int16_t before) {
  TranslatorFiles f = ToyTranslatorFiles();
  f.liaisons = {{"Number", "2"}, {"L1", "u"}, {"L2", "d"}, {"Number of Acceptors", "1"}, {"Acceptors", "e"}};
  // Three rows of kToyPhones entries each. The second row maps phones to themselves except kA,
  // which becomes kI, so only the first phone of "abc" can show a change.
  f.maps.assign(3 * kToyPhones, 0);
  for (int p = 0; p < kToyPhones; ++p) f.maps[kToyPhones + p] = static_cast<int16_t>(p);
  f.maps[kA] = before;
  f.maps[kToyPhones + kA] = kI;
  return f;
}

TEST(BsfCloudRender, CopyBaseformAppliesMapsAndLiaison) {
  struct Row {
    const char* what;
    TranslatorFiles files;
    int liaison;
    std::vector<int16_t> phones;
  };
  // The first map decides what happens to kA. With kO there, kA is kept and the liaison phone, or
  // kO when there is no liaison, goes before it. With 0 there, the liaison phone takes its place,
  // or the second map turns it into kI. The closing kX appears only in the rows with maps.
  const Row rows[] = {
      {"maps, liaison, f kept", WithMaps(kO), 1, {kU, kA, kB, kC, kX}},
      {"maps, liaison replaces f", WithMaps(0), 1, {kU, kB, kC, kX}},
      {"maps, phone inserted before f", WithMaps(kO), 0, {kO, kA, kB, kC, kX}},
      {"maps, f varied", WithMaps(0), 0, {kI, kB, kC, kX}},
      {"no maps, liaison prepended", [] {
         TranslatorFiles f = ToyTranslatorFiles();
         f.liaisons = {{"Number", "2"}, {"L1", "u"}, {"L2", "d"}, {"Number of Acceptors", "1"}, {"Acceptors", "e"}};
         f.maps.clear();
         return f;
       }(), 2, {kD, kA, kB, kC}},
      {"no maps, onset mode: liaison replaces f", [] {
         // This row lacks the acceptor entries of the row above, and that alone makes kD replace
         // kA instead of preceding it.
         TranslatorFiles f = ToyTranslatorFiles();
         f.liaisons = {{"Number", "2"}, {"L1", "u"}, {"L2", "d"}};
         f.maps.clear();
         return f;
       }(), 2, {kD, kB, kC}},
      {"no maps, no liaison", [] {
         TranslatorFiles f = ToyTranslatorFiles();
         f.maps.clear();
         return f;
       }(), 0, {kA, kB, kC}},
  };
  for (const Row& r : rows) {
    Rendered c(r.files);
    ASSERT_EQ(c.loaded, 0) << r.what;
    int16_t out[300];
    const int n = c.cloud->Copy_Baseform(c.Id("abc"), out, BaseformView::kPhones, r.liaison);
    // A negative result is treated as no phones, so a failed copy shows up as a mismatch and does
    // not form a backward range.
    EXPECT_EQ(std::vector<int16_t>(out, out + (n > 0 ? n : 0)), r.phones) << r.what;
  }
}

TEST(BsfCloudRender, MumbleLongAndUnknownBaseforms) {
  Rendered c(ToyTranslatorFiles());
  int16_t out[600];
  fixtures::LogCapture cap;
  EXPECT_EQ(c.cloud->Copy_Baseform(INT_MAX, out, BaseformView::kPhones, 0), 0);
  EXPECT_EQ(c.cloud->PhoneString(INT_MAX), "");
  EXPECT_EQ(c.cloud->Copy_Baseform(BsfCloud::MakeId(30, 1), out, BaseformView::kAlloarcs, 0), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "Invalid pool number"));
  c.cloud->Set_Context(0, 0);
  // 200 phones and the silence fit the caller's array but not the work area.
  EXPECT_EQ(c.cloud->Copy_Baseform(c.Id("long"), out, BaseformView::kPhones, 0), 201);
  EXPECT_EQ(c.cloud->Copy_Baseform(c.Id("long"), out, BaseformView::kAlloarcs, 0), 0);
  // Three phones and the closing silence give 12 values, which is 3 for each phone.
  EXPECT_EQ(c.cloud->Copy_Baseform(c.Id("abc"), out, BaseformView::kAlloarcs, 0), 12);  // a b c X
  EXPECT_EQ(c.cloud->PhoneString(c.Id("abc")), "a b c");
  // 200 one-letter names and 199 blanks between them make 399 characters; the silence is not part
  // of the string.
  EXPECT_EQ(c.cloud->PhoneString(c.Id("long")).size(), 399u);
}

TEST(BsfCloudRender, AlloarcsFollowTheLeftContext) {
  Rendered c(WithBounds(2, 1));
  int16_t buffered[16];
  // The buffer now holds kBound at -1 and kC at -2, so the phone just before "a" is the boundary,
  // not the last phone of "bc".
  ASSERT_EQ(c.cloud->Set_Context(-1, c.Id("bc")), 0);
  // a X: the toy trees of a ask whether the phone before is a vowel.
  ASSERT_EQ(c.cloud->Copy_Baseform(c.Id("a"), buffered, BaseformView::kAlloarcs, 0), 6);
  const int16_t after_boundary[] = {kBound, kA, kX};
  const int16_t after_vowel[] = {kE, kA, kX};
  int16_t explicit_boundary[16];
  int16_t explicit_vowel[16];
  ASSERT_EQ(c.cloud->Copy_BaseformX(3, after_boundary, explicit_boundary), 6);
  ASSERT_EQ(c.cloud->Copy_BaseformX(3, after_vowel, explicit_vowel), 6);
  EXPECT_EQ(std::vector<int16_t>(buffered, buffered + 6), std::vector<int16_t>(explicit_boundary, explicit_boundary + 6));
  // The vowel context must give other alloarcs; otherwise the match above would hold even if the
  // context were ignored.
  EXPECT_NE(std::vector<int16_t>(explicit_vowel, explicit_vowel + 6),
            std::vector<int16_t>(explicit_boundary, explicit_boundary + 6));
}

TEST(BsfCloudRender, SameBaseformAndPoolNames) {
  Rendered c(ToyTranslatorFiles());
  EXPECT_TRUE(c.cloud->SameBaseform(-1, -1));
  EXPECT_FALSE(c.cloud->SameBaseform(-1, 5));
  EXPECT_TRUE(c.cloud->SameBaseform(c.Id("abc"), c.Id("same")));
  // The ids differ, so the match above rests on comparing the phones and not the ids.
  EXPECT_NE(c.Id("abc"), c.Id("same"));
  EXPECT_FALSE(c.cloud->SameBaseform(c.Id("abc"), c.Id("bc")));
  EXPECT_EQ(std::string(c.cloud->PoolName(c.Id("a"))), c.dir.file("words.ppl"));
  EXPECT_EQ(c.cloud->PoolName(-1), nullptr);
  EXPECT_EQ(c.cloud->SoundsLike(c.Id("a")), nullptr);
  const uint8_t* mumble = c.cloud->PPhones(INT_MAX);
  ASSERT_NE(mumble, nullptr);
  // The mumble id has a real baseform whose length byte is 0, in line with the empty copy and
  // empty phone string it gives elsewhere.
  EXPECT_EQ(mumble[0], 0);
}

}  // namespace bsf_cloud_render_test
