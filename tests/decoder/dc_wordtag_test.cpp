/*
 * Checks what save_word_times leaves behind for a word of the search stack: entries in the tag map
 * under a running tag, a record in the baseform-sequence file, and calls that replay earlier words
 * as context. A test sets up a StackScope with its words, then UtteranceFiles, which opens the
 * files and swaps in the scripted ArcCloud, then links words with Chain and saves them one by one.
 * The tag map is read back by tag, the file as 16-bit units.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decoder/dc_wordtag.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "fixtures/temp_dir.h"
#include "server/tag_map.h"
#include "stack_fixture.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace dc_wordtag_test {

using stack_fixture::StackScope;

// A baseform store whose arcs and context calls are scripted: baseform id
// -> arc count (negative: the store's failure value).
class ArcCloud : public BsfCloud {
 public:
  ArcCloud() : BsfCloud(nullptr, nullptr) {}
  int Set_Context(int state, int id) override {
    calls.emplace_back(state, id);
    return -1;  // always asks for an earlier word
  }
  // Arc i of a baseform is id * 100 + i, so a value in the file shows its word: baseform 2 gives
  // 200, 201. Ids not listed in arcs get 2 arcs, and a negative count writes nothing. From id 328
  // on the product no longer fits 16 bits; the context test uses such ids but does not look at the
  // arcs.
  int Copy_Baseform(int id, int16_t* out, int /*type*/, int /*liaison*/) override {
    auto it = arcs.find(id);
    const int n = it != arcs.end() ? it->second : 2;
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(id * 100 + i);
    return n;
  }
  std::map<int, int> arcs;
  std::vector<std::pair<int, int>> calls;
};

// The tag map and the baseform-sequence file of one utterance, closed and
// reset afterwards.
class UtteranceFiles {
 public:
  // The StackScope must outlive this object, since the destructor gives the scope's own cloud back
  // to the session.
  explicit UtteranceFiles(StackScope& s, bool with_bsf = true) : s_(s) {
    ResetWordTags();
    EXPECT_EQ(Tag_Setter.Open_For_Update(dir_.file("1.tag").c_str()), 0);
    if (with_bsf) dc_files.bsfsq_file = std::fopen(bsf_path().c_str(), "wb");
    s_.table.session.setBaseformCloud(&cloud);
  }
  // The files are closed in the body, before dir_ is destroyed, and the session is taken off the
  // scripted cloud while that still exists.
  ~UtteranceFiles() {
    CloseResultFiles();
    Tag_Setter.Close_File();
    ResetWordTags();
    s_.table.session.setBaseformCloud(&s_.cloud);
  }
  UtteranceFiles(const UtteranceFiles&) = delete;
  UtteranceFiles& operator=(const UtteranceFiles&) = delete;

  std::string bsf_path() const { return dir_.file("1.bsf"); }
  std::string BsfBytes() {
    // Buffered bytes are not in the file yet; without the flush the read would miss them.
    if (dc_files.bsfsq_file != nullptr) std::fflush(dc_files.bsfsq_file);
    return fixtures::ReadFile(bsf_path());
  }
  static std::string Key(int tag, const char* key) {
    const char* v = nullptr;
    if (std::string(key) == "spell") return Tag_Setter.Get_Spelling(tag, &v) == 0 ? v : "<none>";
    if (std::string(key) == "soundslike") return Tag_Setter.Get_SoundsLike(tag, &v) == 0 ? v : "<none>";
    return "<?>";
  }
  // Returns where the word's record starts in the sequence file, in 16-bit units, and its arc
  // count. A pair of -100 means no arc information, unlike an empty record such as {4, 0}.
  static std::pair<int, int> ArcInfo(int tag) {
    int a = -100;
    int b = -100;
    if (Tag_Setter.Get_Alloarc_Info(tag, &a, &b) != 0) return {-100, -100};
    return {a, b};
  }

  ArcCloud cloud;

 private:
  StackScope& s_;
  fixtures::TempDir dir_;
};

// Head at frame 0; a chain of words after it, one per end frame.
std::vector<sel*> Chain(StackScope& s, const std::vector<int>& ends, const std::vector<int>& bsfs) {
  std::vector<sel*> out;
  sel* from = s.Start();
  // Each word hangs on the one before it and takes its baseform from bsfs[i], so bsfs needs at
  // least as many entries as ends. Scores run -100, -200, -300.
  for (std::size_t i = 0; i < ends.size(); ++i) {
    sel* w = StackScope::Insert(from, 0, static_cast<int>(i % 3) + 1, ends[i], -100 * static_cast<int>(i + 1),
                                bsfs[i]);
    out.push_back(w);
    from = w;
  }
  return out;
}

TEST(DcWordTag, TimesCarryBothBoundariesAndThePreSilenceFrame) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"hello", "world", "again"});
  UtteranceFiles u(s);
  std::vector<sel*> w = Chain(s, {12, 20}, {1, 2});
  ASSERT_TRUE(w[0] && w[1]);
  // The numbers differ so that a swapped field shows: 10 and 11 come from the predecessor's
  // boundary, 18 from the word's own, 19 is its start, and 12 and 20 are the end frames.
  w[0]->stk->bndy = bndy{0, 3, 10, 11, {}};
  w[1]->stk->bndy = bndy{0, 5, 18, 20, {}};
  w[1]->start = 19;
  save_word_times(w[1], "world", "text", -37);
  int v[9];
  ASSERT_EQ(Tag_Setter.Get_Times(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 9), (std::vector<int>{12, 20, 10, 11, 12, 19, 18, 20, 22}));
  EXPECT_EQ(Tag_Setter.Get_Score(1), -37);
  const char* vocab = nullptr;
  ASSERT_EQ(Tag_Setter.Get_Vocab(1, &vocab), 0);
  EXPECT_STREQ(vocab, "text");
}

TEST(DcWordTag, SpellingsWithBlanksOrALeadingQuoteAreQuoted) {
  // A blank or a leading quote puts the text in single quotes, and the leading quote is doubled,
  // so 'tis becomes '''tis'. A quote further in, as in it's, changes nothing. An empty spelling
  // becomes a pair of quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"new york", "'new york'"}, {"'tis", "'''tis'"}, {"it's", "it's"}, {"plain", "plain"}, {"", "''"}};
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s, false);
  std::vector<sel*> w = Chain(s, {10}, {-1});
  int tag = 0;
  for (const auto& [spelling, stored] : cases) {
    save_word_times(w[0], spelling, "text", 0);
    EXPECT_EQ(UtteranceFiles::Key(++tag, "spell"), stored) << spelling;
  }
}

TEST(DcWordTag, SoundsLikeOnlyWhenItDiffersFromTheSpelling) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"hello", "world", "x"});
  UtteranceFiles u(s, false);
  ASSERT_EQ(u.cloud.Add_Pool("", 1), 0);
  const unsigned char phones[] = {1, 2};
  ASSERT_GT(u.cloud.TempPool()->Add("hello", "hal lo", phones, 4, 2), 0);
  ASSERT_GT(u.cloud.TempPool()->Add("world", "world", phones, 4, 2), 0);
  // Finds the baseform id by spelling, passing over entries that have none; -1 means not found.
  auto idOf = [&](const char* spelling) {
    for (int i = 0; i < u.cloud.TempPool()->Iterate() + 1; ++i)
      if (const char* sp = u.cloud.TempPool()->Spelling(i); sp != nullptr && std::string(sp) == spelling)
        return BsfCloud::MakeId(0, i);
    return -1;
  };
  ASSERT_GE(idOf("hello"), 0);
  std::vector<sel*> w = Chain(s, {10, 20}, {idOf("hello"), idOf("world")});
  save_word_times(w[0], "hello", "text", 0);
  save_word_times(w[1], "world", "text", 0);
  EXPECT_EQ(UtteranceFiles::Key(1, "soundslike"), "'hal lo'");
  EXPECT_EQ(UtteranceFiles::Key(2, "soundslike"), "<none>");
}

TEST(DcWordTag, AMissingStackIsReportedAndTakesNoTag) {
  struct Case {
    bool no_before;
    bool no_own;
  };
  const Case cases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    StackScope s;
    s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
    UtteranceFiles u(s);
    fixtures::LogCapture cap;
    std::vector<sel*> w = Chain(s, {10, 20}, {1, 2});
    // Copies are broken, not the stack's own words, so w[0] can still be saved at the end and take
    // tag 1.
    sel broken = *w[1];
    sel pred = *w[0];
    if (c.no_before) {
      pred.stk = nullptr;
      broken.from = &pred;
    }
    if (c.no_own) broken.stk = nullptr;
    save_word_times(&broken, "b", "text", 0);
    // Both stacks are checked before giving up: when both are missing, each message comes once.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0404W), c.no_before ? 1 : 0);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0405W), c.no_own ? 1 : 0);
    EXPECT_EQ(dc_wordtags.tag, 0);
    EXPECT_EQ(u.BsfBytes(), "");
    save_word_times(w[0], "a", "text", 0);
    EXPECT_EQ(UtteranceFiles::Key(1, "spell"), "a");
  }
}

TEST(DcWordTag, ArcRecordsAndTheirOffsets) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s);
  // A record is a count followed by its arcs. The first fills units 0 to 3, the word with baseform
  // -1 is a lone 0 in unit 4, and the last starts at unit 5: 4 + 1 + 6 = 11 units, or 22 bytes.
  // The cloud would give 2 arcs for an unlisted id, so the 0 does not come from it.
  u.cloud.arcs = {{1, 3}, {2, 5}};
  std::vector<sel*> w = Chain(s, {10, 20, 30}, {1, -1, 2});
  save_word_times(w[0], "a", "text", 0);
  save_word_times(w[1], "b", "text", 0);
  save_word_times(w[2], "c", "text", 0);
  const std::string bytes = u.BsfBytes();
  ASSERT_EQ(bytes.size(), 22u);
  auto unit = [&](int i) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  };
  const std::vector<int> expected = {3, 100, 101, 102, 0, 5, 200, 201, 202, 203, 204};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(unit(i), expected[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(UtteranceFiles::ArcInfo(1), std::make_pair(0, 3));
  EXPECT_EQ(UtteranceFiles::ArcInfo(2), std::make_pair(4, 0));
  EXPECT_EQ(UtteranceFiles::ArcInfo(3), std::make_pair(5, 5));
}

TEST(DcWordTag, WithoutTheFileNoArcInfoAndNoContext) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s, false);
  std::vector<sel*> w = Chain(s, {10, 20}, {1, 2});
  save_word_times(w[0], "a", "text", 0);
  save_word_times(w[1], "b", "text", 0);
  EXPECT_EQ(UtteranceFiles::ArcInfo(1), std::make_pair(-100, -100));
  EXPECT_EQ(UtteranceFiles::ArcInfo(2), std::make_pair(-100, -100));
  // Without the file the replay is skipped too, and no id is put in the context.
  EXPECT_TRUE(u.cloud.calls.empty());
  EXPECT_EQ(dc_wordtags.context_index, 0);
}

TEST(DcWordTag, TheContextKeepsTheLastTwoWordsAfter150) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s);
  std::vector<sel*> w = Chain(s, {10}, {1});
  for (int k = 1; k <= 150; ++k) {
    w[0]->bsf = 1000 + k;
    save_word_times(w[0], "a", "text", 0);
  }
  // The first word clears the context; the 150th feeds all 149 before it.
  EXPECT_EQ(u.cloud.calls.front(), std::make_pair(0, 0));
  u.cloud.calls.clear();
  w[0]->bsf = 1151;
  save_word_times(w[0], "a", "text", 0);
  // Of the first 150 words 1149 and 1150 are left. Word 1151 replays them newest first and then
  // takes place 2, so the index becomes 3. Without the cut the replay would run through 150 ids.
  EXPECT_EQ(u.cloud.calls, (std::vector<std::pair<int, int>>{{-1, 1150}, {-1, 1149}}));
  EXPECT_EQ(dc_wordtags.context_index, 3);
  EXPECT_EQ(dc_wordtags.context[2], 1151);
}

TEST(DcWordTag, AFailedWriteClosesTheFileAndLaterTagsHaveNoArcInfo) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s, false);
  // On Linux this device opens and accepts buffered bytes, but writing them out fails for lack of
  // space, so the failure shows when the stream is flushed.
  dc_files.bsfsq_file = std::fopen("/dev/full", "wb");
  if (dc_files.bsfsq_file == nullptr) GTEST_SKIP() << "no /dev/full";
  fixtures::LogCapture cap;
  std::vector<sel*> w = Chain(s, {10, 20}, {1, 2});
  save_word_times(w[0], "a", "text", 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0019W), 1);
  EXPECT_EQ(dc_files.bsfsq_file, nullptr);
  save_word_times(w[1], "b", "text", 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0019W), 1);
  EXPECT_EQ(UtteranceFiles::Key(2, "spell"), "b");
  // Even the word whose record failed gets no arc information, while the later one still has its
  // spelling stored.
  EXPECT_EQ(UtteranceFiles::ArcInfo(1), std::make_pair(-100, -100));
  EXPECT_EQ(UtteranceFiles::ArcInfo(2), std::make_pair(-100, -100));
}

TEST(DcWordTag, ANegativeArcCountIsWrittenAsAnEmptyRecord) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  UtteranceFiles u(s);
  u.cloud.arcs = {{1, -1}, {2, 2}};
  fixtures::LogCapture cap;
  std::vector<sel*> w = Chain(s, {10, 20}, {1, 2});
  save_word_times(w[0], "a", "text", 0);
  save_word_times(w[1], "b", "text", 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0425W), 1);
  // The failure value -1 is stored as a count of 0, which keeps the offsets in step: the next
  // record begins at unit 1, and 1 + 3 units make 8 bytes.
  EXPECT_EQ(UtteranceFiles::ArcInfo(1), std::make_pair(0, 0));
  EXPECT_EQ(UtteranceFiles::ArcInfo(2), std::make_pair(1, 2));
  EXPECT_EQ(u.BsfBytes().size(), 8u);
}

// A model whose phones yield many arcs each: a long word renders more arcs
// than the 512 of an ordinary one, and its record holds them all.
class WideTrans : public BsfTrans {
 public:
  explicit WideTrans(int per_phone) : BsfTrans(nullptr) { max_alloarcs_per_phone_ = per_phone; }
};

TEST(DcWordTag, AWordOfMoreArcsThanUsualIsRecordedWhole) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, {"a", "b"});
  UtteranceFiles u(s);
  WideTrans wide(10);
  u.cloud.setBsfTrans(&wide);
  u.cloud.arcs = {{1, 1400}, {2, 2}};
  std::vector<sel*> w = Chain(s, {10, 20}, {1, 2});
  save_word_times(w[0], "a", "text", 0);
  save_word_times(w[1], "b", "text", 0);
  // wide is destroyed before u, so the cloud has to let go of it first.
  u.cloud.setBsfTrans(nullptr);
  EXPECT_EQ(UtteranceFiles::ArcInfo(1), std::make_pair(0, 1400));
  EXPECT_EQ(UtteranceFiles::ArcInfo(2), std::make_pair(1401, 2));
  const std::string bytes = u.BsfBytes();
  // The first record takes units 0 to 1400 and the second starts at 1401. Unit 1400 holds the last
  // arc, 100 + 1399 = 1499, which a record cut at 512 arcs would not have there.
  ASSERT_EQ(bytes.size(), 2u * (1 + 1400 + 1 + 2));
  auto unit = [&](int i) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  };
  EXPECT_EQ(unit(0), 1400);
  EXPECT_EQ(unit(1400), 100 + 1399);
  EXPECT_EQ(unit(1401), 2);
  EXPECT_EQ(unit(1402), 200);
}

}  // namespace dc_wordtag_test
