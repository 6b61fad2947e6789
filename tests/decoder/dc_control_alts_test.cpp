/*
 * Checks two ways of asking DC_Dir for alternatives: by word tags, answered from the tag and alt
 * files of an utterance, and by phrase, handed out one per call from the shared nBest list. The
 * tag tests write both files before they query. The phrase tests define a vocabulary, plant a
 * word, decode it with Drive, fill nBest from the best path in firmup_state and rewind its cursor
 * before the first query. The N-best depth is set and read back separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "fixtures/stanza_files.h"
#include "fixtures/static_vocab_files.h"
#include "protocol/word_records.h"
#include "server/tag_map.h"
#include "vocab/dc_vocab_list.h"

// The alternates queries and the N-best depth.
namespace dc_control_alts_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;

constexpr int kUtterance = 3;

// The utterance sits above the low 16 bits, so word 2 of utterance 3 is 0x30002; a word number
// above 0xFFFF would spill into the utterance.
int Tag(int word) { return (kUtterance << 16) | word; }

// The counts start at -1, so that a 0 in the answer proves the query wrote it.
struct Answer {
  int nphrases = -1;
  int* indices = nullptr;
  int count = -1;
  _TQ_WORD* words = nullptr;
};

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value; after a failed call the caller still gets the answer as it stands.
Answer Ask(std::vector<int> tags) {
  Answer a;
  EXPECT_EQ(DC_Dir.Query_Alternates(static_cast<int>(tags.size()), tags.data(), &a.nphrases, &a.indices, &a.count,
                                    &a.words),
            0);
  return a;
}

TEST_F(Control, AlternatesQueryWithoutTagsAnswersNothing) {
  // An invalid first tag counts as no tags at all: the good Tag(1) behind the -1 is not looked at.
  for (const std::vector<int>& tags : {std::vector<int>{}, std::vector<int>{-1, Tag(1)}}) {
    const Answer a = Ask(tags);
    EXPECT_EQ(a.nphrases, 0);
    EXPECT_EQ(a.indices, nullptr);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.words, nullptr);
  }
}

TEST_F(Control, AlternatesOfTaggedWordsComeFromTheUtterancesFile) {
  const std::string tag_file = task_.session.Recognition("tag", kUtterance);
  const std::string alt_file = task_.session.Recognition("alt", kUtterance);
  TagMap tags;
  ASSERT_EQ(tags.Open_For_Update(tag_file.c_str()), 0);
  ASSERT_EQ(tags.Define_Tag(1, "cab", "text", 10, 30, 0, 0, 0, 30, 0, 0, 0, 0), 0);
  ASSERT_EQ(tags.Define_Tag(2, "dab", "text", 30, 50, 0, 0, 0, 50, 0, 0, 0, 0), 0);
  ASSERT_EQ(tags.Define_Tag(3, "a", "text", 50, 60, 0, 0, 0, 60, 0, 0, 0, 0), 0);
  ASSERT_EQ(tags.Close_File(), 0);
  ASSERT_TRUE(fixtures::WriteFile(alt_file, "-99 50 2 10 bad 3 30 dab 5\n"));

  // Word 3 is tagged too but not asked for, so its "a" must not turn up. The answer is two phrases
  // of two words laid end to end: the tagged "cab dab", then "bad dab" from the alt file.
  const Answer a = Ask({Tag(1), Tag(2)});
  ASSERT_EQ(a.nphrases, 2);
  ASSERT_EQ(a.count, 4);
  std::vector<std::string> spellings;
  for (int i = 0; i < a.count; ++i) spellings.emplace_back(a.words[i].spelling);
  EXPECT_EQ(spellings, (std::vector<std::string>{"cab", "dab", "bad", "dab"}));
  EXPECT_EQ(a.words[0].tag, static_cast<uint32_t>(Tag(1))) << "the client's tags come back whole";
  EXPECT_EQ(a.words[1].tag, static_cast<uint32_t>(Tag(2)));
  EXPECT_EQ(a.words[2].tag, static_cast<uint32_t>(Tag(1)));
  // A tag of another utterance after the first ends the list.
  const Answer b = Ask({Tag(1), (kUtterance + 1) << 16 | 2});
  EXPECT_EQ(b.count, 2) << "only the first tag's word and its alternative";
}

TEST_F(Control, PhraseAlternativesComeOneByOneUntilNoneIsLeft) {
  int count = -1;
  _TQ_WORD* words = nullptr;
  int rc = -1;
  char* vocabulary = nullptr;
  unsigned* ends = nullptr;
  unsigned* starts = nullptr;
  int* notes = nullptr;
  short score = 0;
  nBest.empty();
  ASSERT_EQ(DC_Dir.Query_Phrase_Alternatives(&count, &words, &rc, &vocabulary, &ends, &starts, &notes, &score), 0);
  // Running out is no error: the call itself returns 0 and reports the end through rc 8 with a
  // count of 0.
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(count, 0);

  // Alternatives of a decoded phrase.
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  Drive();
  ASSERT_NE(firmup_state().bestselP, nullptr);
  nBest.Compute_Alternates(firmup_state().bestselP);
  // Queries continue from the cursor, so it has to be at 0 for the first alternative to be seen.
  nBest.cursor = 0;
  int seen = 0;
  // The depth limit keeps the test from looping forever if rc 8 never comes.
  for (; seen < nbest::kMaxDepth; ++seen) {
    ASSERT_EQ(DC_Dir.Query_Phrase_Alternatives(&count, &words, &rc, &vocabulary, &ends, &starts, &notes, &score), 0);
    if (rc == 8) break;
    ASSERT_EQ(rc, 0);
    ASSERT_GT(count, 0);
    EXPECT_EQ(words[0].tag, 1u) << "words are numbered from 1";
    EXPECT_STREQ(vocabulary, "cmd");
    EXPECT_LE(starts[0], ends[0]);
  }
  // Had the first query answered 8, none of the checks in the loop would have run.
  EXPECT_GT(seen, 0);
}

// Closing the session gives every search record back: the alternatives of
// the last phrase point at them and are gone with them.
TEST_F(Control, PhraseAlternativesEndWithTheSession) {
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  Drive();
  ASSERT_NE(firmup_state().bestselP, nullptr);
  nBest.Compute_Alternates(firmup_state().bestselP);
  nBest.cursor = 0;
  // The list is filled and rewound before the close, so an rc of 8 afterwards is due to the close
  // and not to a list that was never computed.
  ASSERT_EQ(DC_Dir.Close_Session(), 0);
  int count = -1;
  _TQ_WORD* words = nullptr;
  int rc = -1;
  ASSERT_EQ(DC_Dir.Query_Phrase_Alternatives(&count, &words, &rc, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(count, 0);
}

TEST_F(Control, NbestDepthIsSetAndQueried) {
  int depth = -1;
  ASSERT_EQ(DC_Dir.Set_Nbest_Depth(7), 0);
  ASSERT_EQ(DC_Dir.Query_Nbest_Depth(&depth), 0);
  EXPECT_EQ(depth, 7);
  // The depth outlives the query, so the default is put back for whatever runs next.
  ASSERT_EQ(DC_Dir.Set_Nbest_Depth(nbest::kDefaultDepth), 0);
}

}  // namespace dc_control_alts_test
