/*
 * Runs one real search over three planted words and checks the competing phrases and word
 * confidences computed from its best path. The same last entry is scored again under score types 2
 * to 6, and the scores on its path are read before the next type is set. The list is then written
 * to a file through save_alt_words and its phrase lines are counted. All steps share the global
 * nBest: computing fills it, reading moves its cursor, and the test finally empties it and puts
 * its depth back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/altmap.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "fixtures/temp_dir.h"
#include "server/search_records.h"
#include "toy_search_fixture.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Alternatives and confidences of a real search over the toy words.
namespace dc_nbest_toy_test {

using toy_search_fixture::ToySearch;

struct Alternative {
  std::vector<std::string> words;
  int score;
};

// Drains the list from the current cursor, so a second call finds nothing until the list is
// computed again or the cursor is reset. getAlt hands out a path last word first, hence the loop
// from n - 1 down to 0 to get spoken order.
std::vector<Alternative> ReadAlternatives() {
  std::vector<Alternative> out;
  int n = 0;
  short score = 0;
  while (sel** alt = nBest.getAlt(n, score)) {
    Alternative a{{}, score};
    for (int i = n - 1; i >= 0; --i) {
      DC_Vocab* v = Vocab_List.Get(alt[i]->voc);
      const char* spelling = v != nullptr ? v->Spelling(alt[i]->word) : nullptr;
      a.words.push_back(spelling != nullptr ? spelling : "?");
    }
    out.push_back(a);
  }
  return out;
}

std::string Show(const std::vector<Alternative>& alts) {
  std::string out;
  for (const Alternative& a : alts) {
    out += std::to_string(a.score) + ":";
    for (const std::string& w : a.words) out += " " + w;
    out += "\n";
  }
  return out;
}

TEST_F(ToySearch, AlternativesAndConfidencesOfCabADab) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NE(Text(), nullptr);
  const toy_search_fixture::Steps steps = SearchPlanted({"cab", "a", "dab"}, 6);
  ASSERT_EQ(steps.last, kIterEou) << steps.count << " steps";
  sel* last = BestPath();
  ASSERT_NE(last, nullptr);
  const std::vector<std::string> decoded = {"cab", "a", "dab"};
  ASSERT_EQ(Words(last), decoded);
  DecoderSettings* settings = CurrentDecoderSettings();
  ASSERT_NE(settings, nullptr);

  int previous_depth = 0;
  nBest.queryDepth(&previous_depth);
  nBest.setDepth(10);
  for (int type = 2; type <= 6; ++type) {
    SCOPED_TRACE("score type " + std::to_string(type));
    settings->score_type = static_cast<int16_t>(type);
    // The mapping is set up again after each change of type and before Compute_Alternates, so that
    // no pass works with the mapping of the type before.
    nBest.setupMapping();
    const int16_t phrase = nBest.Compute_Alternates(last);
    const std::vector<Alternative> alts = ReadAlternatives();

    // Competing phrases, best first, none the decoded one and none above it.
    ASSERT_GE(alts.size(), 3u) << Show(alts);
    for (std::size_t i = 0; i < alts.size(); ++i) {
      EXPECT_NE(alts[i].words, decoded) << Show(alts);
      EXPECT_LE(alts[i].score, phrase) << Show(alts);
      if (i > 0) {
        EXPECT_LE(alts[i].score, alts[i - 1].score) << Show(alts);
      }
    }

    // Every decoded word has its confidence, in the type's range.
    int words = 0;
    // The walk back stops at the initial entry, which has iter 0 and is no decoded word; that
    // leaves 3.
    for (const sel* s = last; s != nullptr && s->iter != 0; s = s->from, ++words) {
      switch (type) {
        case 2:  // posterior x256: the planted words are clear winners
          EXPECT_GT(s->score, 128) << s->word;
          EXPECT_LE(s->score, 256) << s->word;
          break;
        case 6:  // mapped to 1..99
          EXPECT_GE(s->score, 1) << s->word;
          EXPECT_LE(s->score, 99) << s->word;
          break;
        default:
          EXPECT_GT(s->score, 0) << s->word;
          break;
      }
    }
    EXPECT_EQ(words, 3);
  }
  // The delivery's alternates file carries the N-best phrases, one line
  // each.
  settings->score_type = 2;
  nBest.setupMapping();
  nBest.Compute_Alternates(last);
  const std::vector<Alternative> alts = ReadAlternatives();
  // ReadAlternatives has moved the cursor past the last path; back at 0, the list can be walked
  // again from its best phrase.
  nBest.cursor = 0;
  fixtures::TempDir dir;
  const std::string path = dir.file("1.alt");
  dc_files.altwd_file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(dc_files.altwd_file, nullptr);
  std::vector<sel*> firm;
  // The from links run backwards in time, so each entry goes in at the front to give spoken order.
  for (sel* s = last; s != nullptr && s->iter != 0; s = s->from) firm.insert(firm.begin(), s);
  save_alt_words(static_cast<int>(firm.size()), firm.data());
  CloseResultFiles();
  const std::string text = fixtures::ReadFile(path);
  int phrase_lines = 0;
  // Only a "-99 " at the start of a line counts as a phrase; one inside a line is found and passed
  // over. The step of one keeps find from returning the same match again.
  for (std::size_t at = 0; (at = text.find("-99 ", at)) != std::string::npos; ++at)
    if (at == 0 || text[at - 1] == '\n') ++phrase_lines;
  EXPECT_EQ(phrase_lines, static_cast<int>(alts.size())) << text;
  EXPECT_NE(text.find("dab"), std::string::npos) << text;

  nBest.empty();
  int n = 0;
  short score = 0;
  EXPECT_EQ(nBest.getAlt(n, score), nullptr);
  nBest.setDepth(previous_depth);
}

}  // namespace dc_nbest_toy_test
