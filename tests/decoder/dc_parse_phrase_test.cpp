/*
 * Checks the parse text that parsePhrase gives for a run of delivered words, and the index at
 * which it stops. The expected texts are made by ParseOf from the same grammar images that the
 * vocabularies carry, so no parse format is spelled out here. In the word list an embedded run
 * stands before the word that represents it: "to", "paris", "<city>". Each test builds its own
 * Grammars, which fills the vocabulary table for client 1.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decoder/dc_send.h"
#include "fixtures/lbg_builder.h"
#include "protocol/word_records.h"
#include "send_fixture.h"
#include "vocab/dc_vocab_fixture.h"
#include "yqgp.h"

// Parse texts of delivered phrases: words looked up in their vocabulary's
// grammar image, runs of an embedded grammar parsed through its own image.
namespace dc_parse_phrase_test {

using send_fixture::ParsedVocab;
using send_fixture::ParseOf;

constexpr int kClient = 1;

// "trip": to <city>; "city": paris | rome. The embedded word <city> stands
// for the city grammar's run in the trip grammar.
struct Grammars {
  // The "plain" vocabulary knows the word "to" but is a TestVocab without a grammar image, so that
  // a failed parse can be told from an unknown word.
  Grammars() {
    lbg::LbgBuilder t;
    t.Rule("R", {{lbg::W("to"), lbg::Emb("<city>")}});
    trip_image = t.Image();
    lbg::LbgBuilder c;
    c.Rule("C", {{lbg::W("paris")}, {lbg::W("rome")}});
    city_image = c.Image();
    Vocab_List.Add(new ParsedVocab("trip", DC_Vocab::kGrammar, {"to", "<city>"}, trip_image), kClient);
    Vocab_List.Add(new ParsedVocab("city", DC_Vocab::kGrammar, {"paris", "rome"}, city_image), kClient);
    Vocab_List.Add(new dc_vocab_fixture::TestVocab("plain", DC_Vocab::kGrammar, {"to"}), kClient);
  }
  dc_vocab_fixture::TableScope table;
  std::string trip_image;
  std::string city_image;
};

std::vector<_TQ_EVENT_WORD> Words(const std::vector<std::pair<const char*, const char*>>& spelled) {
  std::vector<_TQ_EVENT_WORD> out;
  for (const auto& [spelling, vocab] : spelled) {
    // Value-initialised, so the fields other than spelling and vocab are zero.
    _TQ_EVENT_WORD e{};
    e.spelling = spelling;
    e.vocab = vocab;
    out.push_back(e);
  }
  return out;
}

// The parse text and where parsing stopped.
std::pair<std::optional<std::string>, int> Parse(std::vector<_TQ_EVENT_WORD>& words, int from = 0, int client = kClient,
                                                 int nested = 0) {
  // parsePhrase takes the index by reference and moves it, so a copy of the start is passed and
  // handed back as the stop. The returned text is copied before yqgpDelete releases it; a null
  // result becomes nullopt, which keeps "no parse" apart from an empty text.
  int i = from;
  char* parse = parsePhrase(words.data(), i, static_cast<int>(words.size()), client, nested);
  std::optional<std::string> text = parse != nullptr ? std::optional<std::string>(parse) : std::nullopt;
  yqgpDelete(parse);
  return {text, i};
}

TEST(ParsePhrase, EmbeddedRunBecomesASubParseAndTheWordAfterItIsLookedUp) {
  Grammars g;
  const std::string sub = ParseOf(g.city_image, {"paris"});
  ASSERT_FALSE(sub.empty());
  // The sub-parse of "paris" is put in where the trip grammar has "<city>", which is the text the
  // whole phrase must give.
  const std::string want = ParseOf(g.trip_image, {"to", "<city>"}, {sub.c_str()});
  ASSERT_FALSE(want.empty());
  ASSERT_NE(want.find("paris"), std::string::npos) << want;

  auto words = Words({{"to", "trip"}, {"paris", "city"}, {"<city>", "trip"}});
  const auto [text, stop] = Parse(words);
  EXPECT_EQ(text, want);
  EXPECT_EQ(stop, 3);
}

TEST(ParsePhrase, NestedCallParsesItsRunAndStopsAtAnotherVocabulary) {
  Grammars g;
  auto words = Words({{"to", "trip"}, {"rome", "city"}, {"<city>", "trip"}});
  // Starts at index 1, on "rome", as a nested run. The word at index 2 belongs to "trip", so the
  // run ends there and that word is left to the caller.
  const auto [text, stop] = Parse(words, 1, kClient, 1);
  EXPECT_EQ(text, ParseOf(g.city_image, {"rome"}));
  EXPECT_EQ(stop, 2);
}

// A failed parse still moves the index. With an image at hand, a word unknown to either grammar
// does not cut the phrase short and all 3 words are passed. Without a usable vocabulary the
// embedded run is not taken in, so the stop is 1, after the phrase's own first word.
TEST(ParsePhrase, PhrasesThatCannotBeParsedGetNoParse) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> words;
    int client;
    int stop;  // where parsing stopped: past its own vocabulary's words
  };
  const Case cases[] = {
      {"a word unknown to the image", {{"from", "trip"}, {"paris", "city"}, {"<city>", "trip"}}, kClient, 3},
      {"a word unknown to the embedded image", {{"to", "trip"}, {"lyon", "city"}, {"<city>", "trip"}}, kClient, 3},
      {"a vocabulary without image", {{"to", "plain"}, {"paris", "city"}}, kClient, 1},
      {"no such vocabulary", {{"to", "gone"}}, kClient, 1},
      {"a vocabulary the client does not see", {{"to", "trip"}, {"paris", "city"}, {"<city>", "trip"}}, 9, 1},
      {"words that form no sentence", {{"to", "trip"}}, kClient, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grammars g;
    auto words = Words(c.words);
    const auto [text, stop] = Parse(words, 0, c.client);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(stop, c.stop);
  }
}

TEST(ParsePhrase, EmptyRangeHasNoParse) {
  Grammars g;
  auto words = Words({{"to", "trip"}});
  int i = 1;
  // Start and end are both 1, so there is no word to take a vocabulary from: the result is null
  // and the index stays put, although the array does hold a word at 0.
  EXPECT_EQ(parsePhrase(words.data(), i, 1, kClient, 0), nullptr);
  EXPECT_EQ(i, 1);
}

}  // namespace dc_parse_phrase_test
