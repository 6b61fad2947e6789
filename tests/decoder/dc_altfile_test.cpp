/*
 * Checks the text that save_alt_words writes to the alternates file, and that AltMap reads the
 * same alternatives back from it. Build plants a small set of competing word paths in the search
 * stack, ListedAlternatives takes the place of the N-best source, and AltScope opens the output
 * file. Two tests compare the raw text. RoundTrip closes the file and queries it together with a
 * tag map of the decoded words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/altmap.h"
#include "decoder/deco_parms.h"
#include "fixtures/temp_dir.h"
#include "server/tag_map.h"
#include "stack_fixture.h"

namespace dc_altfile_test {

using stack_fixture::StackScope;

// Alternatives handed out as the N-best store does: last word first.
class ListedAlternatives : public AltPhraseSource {
 public:
  // Installing returns the source that was active before, and the destructor puts it back, so
  // nested instances must end in reverse order.
  ListedAlternatives() : previous_(InstallAltPhraseSource(this)) {}
  ~ListedAlternatives() override { InstallAltPhraseSource(previous_); }
  ListedAlternatives(const ListedAlternatives&) = delete;
  ListedAlternatives& operator=(const ListedAlternatives&) = delete;

  // The returned array is the list's own storage, so the list must not change while a caller still
  // reads it. At the end n and score are left untouched.
  sel** NextAlternative(int& n, short& score) override {
    if (cursor >= list.size()) return nullptr;
    std::vector<sel*>& alt = list[cursor++];
    n = static_cast<int>(alt.size());
    score = 0;
    return alt.data();
  }
  void RewindAlternatives() override { cursor = 0; }

  std::vector<std::vector<sel*>> list;
  std::size_t cursor = 0;

 private:
  AltPhraseSource* previous_;
};

// Values start at 1 and follow the order of the "text" words in Build; the two lists must change
// together.
enum Word { kHello = 1, kWorld, kYellow, kWord, kHeld, kWhirled, kTalk };

// The utterance's alternates file, open for the test and closed after.
class AltScope {
 public:
  explicit AltScope(StackScope& s, int fuzz) {
    s.settings.altword_fuzziness = static_cast<int16_t>(fuzz);
    dc_files.altwd_file = std::fopen(path().c_str(), "wb");
  }
  // Runs before dir is destroyed, so the file is closed while its directory still exists.
  // RoundTrip has already closed it by then.
  ~AltScope() { CloseResultFiles(); }
  AltScope(const AltScope&) = delete;
  AltScope& operator=(const AltScope&) = delete;

  std::string path() const { return dir.file("1.alt"); }
  std::string Text() const { return fixtures::ReadFile(path()); }

  fixtures::TempDir dir;
};

// Insert is given the negated score; the field is then set to the positive value the tests expect
// in the file.
sel* Add(sel* from, int word, int32_t t, int32_t score, uint32_t flags = 0) {
  sel* s = StackScope::Insert(from, 0, word, t, -score, -1, 0, flags);
  if (s != nullptr) s->score = score;
  return s;
}

// hello (0-10) world (10-20) decoded; yellow, word, and with fuzz held
// (0-11) whirled (11-20) as alternatives.
struct Utterance {
  sel* hello;
  sel* world;
  sel* word;
};

Utterance Build(StackScope& s) {
  s.table.Add("text", DC_Vocab::kDictation, 1, {"hello", "world", "yellow", "word", "held", "whirled", "talk"});
  s.table.Add("cmd", DC_Vocab::kCommand, 1, {"stop"});
  sel* h = s.Start();
  Utterance u{};
  u.hello = Add(h, kHello, 10, 30);
  sel* yellow = Add(h, kYellow, 10, 20);
  u.world = Add(u.hello, kWorld, 20, 40);
  u.word = Add(u.hello, kWord, 20, 25, 0x1a3);
  Add(yellow, kWorld, 20, 35);  // the same word again: held once
  sel* held = Add(h, kHeld, 11, 15);
  Add(held, kWhirled, 20, 33);
  StackScope::Insert(h, 1, 1, 10, -1, -1);  // command word: not in the file
  return u;
}

// Phrase p covers indices[p] up to but not including indices[p + 1], so indices holds nphrases + 1
// entries.
std::vector<std::vector<std::string>> Phrases(int nphrases, const int* indices, const _TQ_WORD* words) {
  std::vector<std::vector<std::string>> out;
  for (int p = 0; p < nphrases; ++p) {
    std::vector<std::string> phrase;
    for (int k = indices[p]; k < indices[p + 1]; ++k)
      phrase.push_back(std::string(words[k].spelling) + "/" + std::to_string(words[k].score));
    out.push_back(phrase);
  }
  return out;
}

TEST(DcAltFile, LinesOfTheDeliveryWithoutFuzz) {
  StackScope s;
  Utterance u = Build(s);
  AltScope file(s, 0);
  ListedAlternatives nbest;
  nbest.list = {{u.word, u.hello}};
  sel* firm[] = {u.hello, u.world};
  save_alt_words(2, firm);
  EXPECT_EQ(nbest.cursor, 0u);
  // A phrase line is -99, end frame, word count, then start, spelling and score per word. A word
  // line is start, end, count, then spelling and score. The flags 0x1a3 precede "word" as 0x10
  // plus each hex digit, lowest first: 0x13, 0x1a, 0x11.
  EXPECT_EQ(file.Text(),
            "-99 20 2 0 hello 30 10 \x13\x1a\x11word 25\n"
            "0 10 2 hello 30 yellow 20\n"
            "10 20 2 world 40 \x13\x1a\x11word 25\n");
}

TEST(DcAltFile, PhraseLinesMarkGapsAndSkipNonTextPhrases) {
  StackScope s;
  Utterance u = Build(s);
  AltScope file(s, 0);
  // talk (12-20) after hello (0-10): a gap from 10 to 12.
  sel* bridge = StackScope::Insert(u.hello, 0, 0, 12, -1, -1);
  // Its start comes from the bridge's end, 12, not from hello's end, 10. The file shows this as
  // -10, which ends hello, followed by 12.
  sel* talk = Add(bridge, kTalk, 20, 11);
  sel* command = nullptr;
  // Build does not return the command word, so it is looked up among the entries ending at frame
  // 10.
  for (sel* e : StackScope::At(10))
    if (e->voc == 1) command = e;
  ASSERT_NE(command, nullptr);
  ListedAlternatives nbest;
  nbest.list = {{talk, u.hello}, {u.world, command}};
  save_alt_words(0, nullptr);
  EXPECT_EQ(file.Text(), "-99 20 2 0 hello 30 -10 12 talk 11\n");
}

void RoundTrip(int fuzz, const std::vector<std::vector<std::string>>& expected) {
  StackScope s;
  Utterance u = Build(s);
  AltScope file(s, fuzz);
  ListedAlternatives nbest;
  nbest.list = {{u.word, u.hello}};
  sel* firm[] = {u.hello, u.world};
  save_alt_words(2, firm);
  CloseResultFiles();

  TagMap tags;
  ASSERT_EQ(tags.Open_For_Update(file.dir.file("1.tag").c_str()), 0);
  ASSERT_EQ(tags.Define_Tag(1, "hello", "text", 0, 10, 0, 0, 0, 10, 0, 0, 0, 30), 0);
  ASSERT_EQ(tags.Define_Tag(2, "world", "text", 10, 20, 0, 0, 0, 20, 0, 0, 0, 40), 0);
  int tagList[] = {1, 2};
  AltMap map;
  int nphrases = 0;
  int* indices = nullptr;
  int nwords = 0;
  _TQ_WORD* words = nullptr;
  ASSERT_EQ(map.Get_List(file.path().c_str(), 0, fuzz, 20 - fuzz, 20 + fuzz, &tags, 2, tagList, &nphrases, &indices,
                         &nwords, &words),
            0);
  std::vector<std::vector<std::string>> got = Phrases(nphrases, indices, words);
  ASSERT_GE(got.size(), 2u);
  // The decoded words with the scores of their equal alternative, then the
  // N-best phrase (its bonus keeps it first), then the glued words.
  EXPECT_EQ(got[0], (std::vector<std::string>{"hello/30", "world/40"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"hello/30", "word/25"}));
  std::vector<std::vector<std::string>> rest(got.begin() + 2, got.end());
  // The order of the glued phrases is not checked, so expected must be given sorted.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, expected);
  // Decoded words carry their tags and baseform ids, alternatives the first
  // tag and their flags.
  EXPECT_EQ(words[0].tag, 1u);
  EXPECT_EQ(words[0].flags, static_cast<uint32_t>(kHello));
  EXPECT_EQ(words[1].flags, static_cast<uint32_t>(kWorld));
  // Index 3 is "word", the second word of the second phrase, after two decoded words and hello.
  EXPECT_EQ(words[3].tag, 1u);
  EXPECT_EQ(words[3].flags, 0x1a3u);
  tags.Close_File();
}

TEST(DcAltFile, RoundTripWithoutFuzz) {
  RoundTrip(0, {{"yellow/20", "word/25"}, {"yellow/20", "world/40"}});
}

// With fuzz 2, held may end at 11 although hello ends at 10. It glues only to whirled, which
// starts at 11; world and word start at 10.
TEST(DcAltFile, RoundTripWithFuzz) {
  RoundTrip(2, {{"held/15", "whirled/33"}, {"yellow/20", "word/25"}, {"yellow/20", "world/40"}});
}

TEST(DcAltFile, NothingIsWrittenWithoutAFile) {
  StackScope s;
  Utterance u = Build(s);
  ListedAlternatives nbest;
  nbest.list = {{u.word, u.hello}};
  sel* firm[] = {u.hello, u.world};
  save_alt_words(2, firm);
  EXPECT_EQ(nbest.cursor, 0u);
}

}  // namespace dc_altfile_test
