#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "server/search_records.h"
#include "toy_search_fixture.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Search steps with the real fast match, detailed match and language
// models over labels planted for the toy words.
namespace dc_iter_toy_test {

using toy_search_fixture::ToySearch;

// Every stack and its entries, for a failure message.
std::string Dump() {
  std::string out;
  for (const stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    out += "stack " + std::to_string(k->time) + ":";
    for (const sel* s = k->sels; s != nullptr; s = s->next) {
      DC_Vocab* v = Vocab_List.Get(s->voc);
      const char* spelling = v != nullptr ? v->Spelling(s->word) : nullptr;
      out += std::string(" ") + (spelling != nullptr ? spelling : "?") + "=" + std::to_string(s->lik) + "<" +
             std::to_string(s->from != nullptr ? s->from->time : -1) + "x" + std::to_string(s->xtns);
    }
    out += "\n";
  }
  return out;
}

TEST_F(ToySearch, CabBetweenSilencesHeadsTheStackAtItsEnd) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  DC_Vocab* cmd = Command("cmd", {"bad", "cab", "dab"});
  ASSERT_NE(cmd, nullptr);
  const int cab = cmd->Wordnum("cab");
  ASSERT_GT(cab, 0);
  std::vector<int> ends;
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0, &ends));
  ASSERT_NO_FATAL_FAILURE(StartUtterance());
  EXPECT_EQ(Step(), kIterOk);
  const std::string stacks = Dump();
  // The rendered baseform ends in the silence phone: the hypothesis ends a
  // few frames into the trailing silence, its word end (start) at the
  // planted end.
  const stack* at = nullptr;
  for (const stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    const sel* head = k->sels;
    if (head != nullptr && head->voc == cmd->Number() && head->word == cab) at = k;
  }
  ASSERT_NE(at, nullptr) << stacks;
  EXPECT_LE(std::abs(at->sels->start - ends[0]), 2) << "planted end " << ends[0] << "\n" << stacks;
  EXPECT_GE(at->time, at->sels->start);
  int others = 0;
  for (const sel* s = at->sels->next; s != nullptr; s = s->next) {
    if (s->voc == cmd->Number() && s->word == cab) continue;
    ++others;
    EXPECT_GE(at->sels->lik - s->lik, 256) << stacks;
  }
  // "dab" differs in its first phone only and is there to be beaten.
  EXPECT_GT(others, 0) << stacks;
}

TEST_F(ToySearch, CabADabWithTheTrigramEndsOnThePlantedWords) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NE(Text(), nullptr);
  const toy_search_fixture::Steps steps = SearchPlanted({"cab", "a", "dab"}, 6);
  ASSERT_EQ(steps.last, kIterEou) << steps.count << " steps\n" << Dump();
  // The utterance ends on the paths of the last decision, which the step
  // left without extensions; the best of them is the search's result.
  sel* last = BestPath();
  ASSERT_NE(last, nullptr);
  EXPECT_GE(last->time, ends_.back());
  const bpath* best = dc_path(last);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->best, last);
  EXPECT_EQ(Words(best->best), (std::vector<std::string>{"cab", "a", "dab"})) << Dump();
}

}  // namespace dc_iter_toy_test
