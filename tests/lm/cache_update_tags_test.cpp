/*
 * Checks how Update_Cache turns a user's correction of a range of tags into cache learning and a
 * rewritten tag map. Fixture sets up a vocabulary and a map of tags; a test corrects some of them
 * and compares the logged Adapt calls and the map's spellings, counts and times. A learnt sequence
 * is the new words with up to two words of context on each side. A tag's count records an earlier
 * correction, which is taken back with increment -1 before the new one is learnt with 1.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_update_fakes.h"
#include "fixtures/temp_dir.h"
#include "lm/cache_update.h"
#include "server/tag_map.h"

namespace cache_update_tags_test {

using cache_update_fakes::AdaptCall;
using cache_update_fakes::Adapted;
using cache_update_fakes::Vocabularies;

constexpr int kText = 3;
// These follow the order of the word list in Fixture, counted from 1, and must change with it.
constexpr int kA = 1, kB = 2, kC = 3, kD = 4, kE = 5, kF = 6, kG = 7, kX = 8, kY = 9, kZ = 10,
              kNewYork = 11;

// One stanza of the map before the update; count -1 leaves "count" out.
struct Tag {
  const char* spell;
  const char* vocab = "text";
  // 0 is not the same as -1: it marks a tag whose words were taken back, -1 one that was not
  // corrected.
  int count = -1;
};

std::vector<Tag> Plain() {
  return {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}};
}

// Frames of tag t: [10t 10t+9] [t t+1 t+2] [0 t+3 0] [t+4 t+5 t+6].
std::array<int, 9> TimesOf(int t) {
  // For tag 3 this gives 30, 39, 3, 4, 5, 6, 7, 8, 9.
  return {10 * t, 10 * t + 9, t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6};
}

struct Fixture {
  // Its constructor clears the log, so each Fixture starts without calls. Being declared first, it
  // is destroyed after the map.
  Vocabularies table;
  fixtures::TempDir dir;
  TagMap map;

  explicit Fixture(const std::vector<Tag>& tags) {
    table.Add(kText, "text", {"a", "b", "c", "d", "e", "f", "g", "x", "y", "z", "new york"});
    EXPECT_EQ(map.Open_For_Update(dir.file("utt.tag").c_str()), 0);
    // Tags are numbered from 1, the vector from 0, hence t - 1.
    for (int t = 1; t <= static_cast<int>(tags.size()); ++t) {
      const auto f = TimesOf(t);
      map.Define_Tag(t, tags[t - 1].spell, tags[t - 1].vocab, f[0], f[1], f[2], f[3], f[4],
                     f[5], f[6], f[7], f[8], 0);
      if (tags[t - 1].count != -1) map.Set_Count(t, tags[t - 1].count);
    }
  }
  ~Fixture() { map.Close_File(); }

  std::string Spell(int t) {
    const char* s = nullptr;
    return map.Get_Spelling(t, &s) == 0 && s ? s : "<none>";
  }
  std::string SoundsLike(int t) {
    const char* s = nullptr;
    return map.Get_SoundsLike(t, &s) == 0 && s ? s : "<none>";
  }
  std::array<int, 9> Times(int t) {
    std::array<int, 9> v{};
    map.Get_Times(t, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    return v;
  }
};

AdaptCall Call(int increment, std::vector<int> words) {
  return AdaptCall{increment, words, std::vector<int>(words.size(), kText)};
}

TEST(CacheUpdateTags, AdaptsAndRewritesTheCorrectedRange) {
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    std::vector<const char*> spellings;
    int first, last;
    std::vector<AdaptCall> calls;
    std::string spell;  // the first tag's afterwards
    int count;
  };
  std::vector<Tag> twice = Plain();
  // Index 3 is tag 4, the one most cases correct.
  twice[3] = {"x y", "text", 2};
  std::vector<Tag> deleted = Plain();
  // With tag 3 empty, the words before tag 5 are b and d. As the count lies before the range, the
  // take-back ends one word past it, {b d e f}, while the learnt {b d x f g} goes two past.
  deleted[2] = {"", "text", 0};
  std::vector<Tag> commands = Plain();
  // Tags 2, 3 and 5 are skipped in the search for context, which reaches on to a in tag 1 and to f
  // and g in tags 6 and 7.
  commands[1].vocab = commands[2].vocab = commands[4].vocab = "cmd";
  std::vector<Tag> pair_before = Plain();
  pair_before[2] = {"x y", "text", 2};
  std::vector<Tag> quoted = Plain();
  quoted[3] = {"'new york'", "text", 1};
  std::vector<Tag> short_spell = Plain();
  // The count asks for three words and the spelling has one, so word 0 fills the other two places.
  short_spell[3] = {"'x'", "text", 3};
  const std::vector<Case> cases = {
      {"one tag to two words", Plain(), {"x", "y"}, 4, 4,
       {Call(1, {kB, kC, kX, kY, kE, kF})}, "x y", 2},
      {"no spellings take the words back", Plain(), {}, 4, 4, {Call(1, {kB, kC, kE, kF})}, "", 0},
      {"a second correction takes the first back", twice, {"z"}, 4, 4,
       {Call(-1, {kB, kC, kX, kY, kE, kF}), Call(1, {kB, kC, kZ, kE, kF})}, "z", 1},
      {"a taken-back tag before the range", deleted, {"x"}, 5, 5,
       {Call(-1, {kB, kD, kE, kF}), Call(1, {kB, kD, kX, kF, kG})}, "x", 1},
      {"other vocabularies give no words", commands, {"x"}, 4, 4, {Call(1, {kA, kX, kF, kG})},
       "x", 1},
      {"a corrected pair just before the range", pair_before, {"z"}, 4, 4,
       {Call(-1, {kX, kY, kD, kE}), Call(1, {kX, kY, kZ, kE, kF})}, "z", 1},
      {"quoted words are found again", quoted, {"z"}, 4, 4,
       {Call(-1, {kB, kC, kNewYork, kE, kF}), Call(1, {kB, kC, kZ, kE, kF})}, "z", 1},
      {"quoted on writing", Plain(), {"new york"}, 4, 4, {Call(1, {kB, kC, kNewYork, kE, kF})},
       "'new york'", 1},
      {"a count beyond the spelling's words", short_spell, {"z"}, 4, 4,
       {Call(-1, {kB, kC, kX, 0, 0, kE, kF}), Call(1, {kB, kC, kZ, kE, kF})}, "z", 1},
      {"a two-word sequence is not learnt", {{"a"}, {"b"}}, {"x"}, 2, 2, {}, "x", 1},
      {"three tags to two words", Plain(), {"x", "y"}, 3, 5,
       {Call(1, {kA, kB, kX, kY, kF, kG})}, "x y", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.tags);
    // With no spellings the count passed is 0, and data() of the empty vector may be null.
    Update_Cache(7, &f.map, static_cast<int>(c.spellings.size()),
                 const_cast<const char**>(c.spellings.data()), nullptr, c.first, c.last);
    // The order of the calls counts too: the take-back comes before the learning. A two-word
    // sequence makes no call, yet the spelling and count are still written.
    EXPECT_EQ(Adapted().calls, c.calls);
    EXPECT_EQ(f.Spell(c.first), c.spell);
    EXPECT_EQ(f.map.Get_Count(c.first), c.count);
    EXPECT_EQ(f.SoundsLike(c.first), "<none>");
  }
}

TEST(CacheUpdateTags, OneTagKeepsItsTimes) {
  Fixture f(Plain());
  const char* spell[] = {"x"};
  Update_Cache(7, &f.map, 1, spell, nullptr, 4, 4);
  EXPECT_EQ(f.Times(4), TimesOf(4));
  EXPECT_EQ(f.Spell(5), "e");
  EXPECT_EQ(f.Times(5), TimesOf(5));
}

TEST(CacheUpdateTags, MergedTagsJoinTheirTimesIntoTheFirst) {
  Fixture f(Plain());
  const char* spell[] = {"x", "y"};
  Update_Cache(7, &f.map, 2, spell, nullptr, 3, 5);
  const auto first = TimesOf(3);
  const auto last = TimesOf(5);
  // The start comes from tag 3 and the end from tag 5: 30, 59, 3, 4, 5, 8, 9, 10, 11. Tag 4 adds
  // nothing.
  EXPECT_EQ(f.Times(3), (std::array<int, 9>{first[0], last[1], first[2], first[3], first[4],
                                            last[5], last[6], last[7], last[8]}));
  // Merged tags are emptied, not removed, so the tags after them keep their numbers.
  for (int t : {4, 5}) {
    EXPECT_EQ(f.Spell(t), "");
    EXPECT_EQ(f.Times(t), (std::array<int, 9>{}));
  }
  EXPECT_EQ(f.Spell(6), "f");
}

TEST(CacheUpdateTags, TakenBackTagCountsOnce) {
  std::vector<Tag> tags = Plain();
  tags[2] = {"", "text", 0};
  Fixture f(tags);
  const char* spell[] = {"x"};
  Update_Cache(7, &f.map, 1, spell, nullptr, 5, 5);
  // The first update used up the 0 of the deleted tag. Back at -1, it does not cause another
  // take-back in the next update.
  EXPECT_EQ(f.map.Get_Count(3), -1);
  Adapted().calls.clear();
  const char* again[] = {"y"};
  Update_Cache(7, &f.map, 1, again, nullptr, 6, 6);
  // Tag 3 gives nothing now; tag 5's correction is taken back with d, f, g.
  EXPECT_EQ(Adapted().calls, (std::vector<AdaptCall>{Call(-1, {kD, kX, kF, kG}),
                                                 Call(1, {kD, kX, kY, kG})}));
}

TEST(CacheUpdateTags, SoundsLikeIsWrittenOnlyWhenItDiffers) {
  struct Case {
    const char* what;
    std::vector<const char*> soundslikes;  // empty: no array
    std::string written;
  };
  // A text equal to the spelling, a null and an empty entry all count as no difference. Once one
  // entry differs the whole line is written, with the spelling in place of the null: ex, then 'y
  // z', quoted for its space.
  const std::vector<Case> cases = {
      {"no array", {}, "<none>"},
      {"same texts", {"x", "y z"}, "<none>"},
      {"null and empty entries", {nullptr, ""}, "<none>"},
      {"one differs", {"ex", nullptr}, "ex 'y z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(Plain());
    const char* spell[] = {"x", "y z"};
    Update_Cache(7, &f.map, 2, spell,
                 c.soundslikes.empty() ? nullptr
                                       : const_cast<const char**>(c.soundslikes.data()),
                 4, 4);
    EXPECT_EQ(f.Spell(4), "x 'y z'");
    EXPECT_EQ(f.SoundsLike(4), c.written);
  }
}

TEST(CacheUpdateTags, RangeOutsideTheMapChangesNothing) {
  // The map has tags 1 to 7. A range that is partly outside, such as 6..8, is dropped whole and
  // not clipped.
  const std::vector<std::pair<int, int>> ranges = {{0, 1}, {3, 2}, {6, 8}, {8, 8}, {-1, -1}};
  for (const auto& [first, last] : ranges) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    Fixture f(Plain());
    const char* spell[] = {"x"};
    Update_Cache(7, &f.map, 1, spell, nullptr, first, last);
    EXPECT_TRUE(Adapted().calls.empty());
    for (int t = 1; t <= 7; ++t) {
      EXPECT_EQ(f.Spell(t), Plain()[t - 1].spell);
      EXPECT_EQ(f.map.Get_Count(t), -1);
    }
  }
}

TEST(CacheUpdateTags, UnknownWordsStandAsWordZero) {
  Fixture f(Plain());
  const char* spell[] = {"unheard", "x"};
  Update_Cache(7, &f.map, 2, spell, nullptr, 4, 4);
  // The unknown word keeps its place as 0, so x does not move up next to c.
  EXPECT_EQ(Adapted().calls, (std::vector<AdaptCall>{Call(1, {kB, kC, 0, kX, kE, kF})}));
}

TEST(CacheUpdateTags, MarkAdaptedClipsToTheRecords) {
  struct Case {
    int from, to;
    std::vector<int> marked;  // indexes of the five records
  };
  // Both ends are inclusive. The range is clipped to 1..4, so record 0 stays unmarked even for
  // 0..0, and a reversed range marks nothing.
  const std::vector<Case> cases = {
      {-1, 2, {1, 2}}, {3, 9, {3, 4}}, {0, 0, {}}, {2, 3, {2, 3}}, {4, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    growable_array<updateStruct> records(50, 512);
    for (int i = 0; i < 5; ++i) records.append(updateStruct{});
    markAdapted(records, c.from, c.to);
    std::vector<int> marked;
    for (int i = 0; i < 5; ++i)
      if (records[i].adapted) marked.push_back(i);
    EXPECT_EQ(marked, c.marked);
  }
}

}  // namespace cache_update_tags_test
