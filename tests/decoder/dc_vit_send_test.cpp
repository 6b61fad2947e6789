/*
 * Drives send_vit_msg and the grammar-decoder phase of dc_iter with scripted input and checks the
 * message that reaches a recording outlet. GraphScope sets up a running client, an enabled graph
 * grammar, a trainer that records its calls and the utterance number. Results lays phrases out
 * flat as the host does, and ScriptedHost hands such a list to the step with a fixed answer. The
 * first tests call send_vit_msg directly; the later ones take steps and look at the message, the
 * phase, the labels and the client.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/dc_send.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"
#include "decoder/viterbi_host_link.h"
#include "fixtures/lbg_builder.h"
#include "send_fixture.h"
#include "server/wsi_direct.h"
#include "vocab/graph_grammars.h"

// The grammar decoder's results and its phase of the search step: what the
// client receives, and how the step follows the host's answers.
namespace dc_vit_send_test {

using iter_fixture::IterScope;
using iter_fixture::LmScript;
using send_fixture::Message;
using send_fixture::RecordingOutlet;
using send_fixture::RecordingTrainer;

constexpr int kClient = iter_fixture::kClient;
constexpr char kClientId[] = "-1~1~0";
// Word tags carry the utterance number in the upper 16 bits and a running count below. GraphScope
// sets utterance to 6 to match, so the first word gets (6 << 16) | 1 = 393217.
constexpr uint32_t kUtteranceTag = 6u << 16;

// A merged result list as the host hands it over.
struct Results {
  std::vector<vitCoreResStruct> words;
  // Offsets into words, one more than there are phrases: phrase i covers bounds[i] up to but not
  // including bounds[i + 1]. The leading 0 has to be there before the first Phrase call. Phrases
  // of 2, 1 and 0 words give {0, 2, 3, 3}.
  std::vector<int32_t> bounds = {0};
  std::vector<float> scores;
  std::vector<std::string> name_texts;
  std::vector<char*> names;

  // A phrase of (spelling, start, end, confidence) words.
  struct W {
    const char* spelling;
    int32_t start;
    int32_t end;
    float confidence;
  };
  void Phrase(const char* name, float score, const std::vector<W>& ws) {
    for (const W& w : ws) words.push_back({0, 7, w.spelling, w.start, w.end, -1.5f, w.confidence});
    bounds.push_back(static_cast<int32_t>(words.size()));
    scores.push_back(score);
    name_texts.push_back(name);
  }
  int Count() const { return static_cast<int>(scores.size()); }
  // The host's view; valid while this lives and is not changed.
  GraphResults View(DC_Vocab* vocabulary) {
    // Rebuilt on each call, because adding a phrase may move the strings in name_texts and leave
    // the old pointers dangling.
    names.clear();
    for (std::string& n : name_texts) names.push_back(n.data());
    GraphResults r;
    r.vocabulary = vocabulary;
    r.nphrases = Count();
    r.nwords = static_cast<int>(words.size());
    r.words = words.data();
    r.bounds = bounds.data();
    r.scores = scores.data();
    r.names = names.data();
    return r;
  }
};

// A host that answers from a script, installed while alive.
class ScriptedHost final : public GraphGrammars {
 public:
  // Remembers the host installed before and puts it back at the end, so nested hosts must be
  // destroyed in reverse order.
  ScriptedHost() : previous_(InstallViterbiHost(this)) {}
  ~ScriptedHost() override { InstallViterbiHost(previous_); }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  void start_utterance() override { ++starts; }
  int match_frame(int frame, int* next) override {
    frames.push_back(frame);
    *next = frame + advance;
    return answer;
  }
  // Copies the struct but not the arrays it points to; those stay in the Results that made the
  // view, which must outlive the steps.
  void get_results(GraphResults* out) override { *out = results; }

  int answer = kEndOfUtterance;
  int advance = 0;
  GraphResults results;
  int starts = 0;
  std::vector<int> frames;

 private:
  GraphGrammars* previous_;
};

// The search step over an enabled graph grammar of the client, with the
// delivery recorded and a trainer in the session.
class GraphScope {
 public:
  GraphScope() {
    send_fixture::AddRunningClient(kClient);
    graph = iter.Vocabulary("order", DC_Vocab::kGrammar | DC_Vocab::kViterbi, {"dab", "a", "bad"}, &script);
    iter.table.session.setTrainer(&trainer);
    deco_parms.utterance = 6;
    iter.Start(0);
  }
  // The session lives in iter, which is declared before trainer and so outlives it; the pointer is
  // cleared here so that it is not left dangling.
  ~GraphScope() { iter.table.session.setTrainer(nullptr); }
  GraphScope(const GraphScope&) = delete;
  GraphScope& operator=(const GraphScope&) = delete;

  int Step() { return dc_iter(&iter.px, nullptr); }
  int LabelStatus(int t) {
    int16_t* rows = nullptr;
    int count = 0;
    return iter.buffer.readLabels(1, 1, 1, t, &rows, &count);
  }

  IterScope iter;
  send_fixture::DeliveryReset reset;
  LmScript script;
  RecordingOutlet outlet;
  RecordingTrainer trainer;
  dc_vocab_fixture::TestVocab* graph = nullptr;
};

// A rejection goes out as one phrase holding one word with tag 0 and empty texts, not as a message
// without phrases. ASSERT_EQ leaves this helper if the word is missing, before words[0] is read.
void ExpectEmptyRejection(const Message& m) {
  EXPECT_EQ(m.type, kVtypeGraphPhrases);
  EXPECT_EQ(m.nphrases, 1);
  EXPECT_EQ(m.nwords, 1);
  EXPECT_EQ(m.flags, 0x36u);
  EXPECT_EQ(m.vocabs, std::vector<std::string>{""});
  EXPECT_EQ(m.scores, std::vector<int32_t>{0});
  ASSERT_EQ(m.words.size(), 1u);
  EXPECT_EQ(m.words[0].tag, 0u);
  EXPECT_EQ(m.words[0].spelling, "");
  EXPECT_EQ(m.parses, std::vector<std::optional<std::string>>{""});
  EXPECT_EQ(m.spellings, std::vector<std::optional<std::string>>{""});
}

TEST(SendVitMsg, BestScoreAtTheRejectionThresholdIsAccepted) {
  struct Case {
    float score;
    int32_t threshold;
    uint32_t flags;
  };
  // The score is cut toward zero before it is compared. 50.9 becomes 50 and passes a threshold of
  // 50, while 49.9 becomes 49 and fails; -0.5 becomes 0 and passes a threshold of 0, which a
  // comparison of the raw float would reject.
  const Case cases[] = {{50.0f, 50, 0x35}, {50.9f, 50, 0x35}, {49.9f, 50, 0x36}, {-0.5f, 0, 0x35}, {-1.0f, 0, 0x36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    GraphScope g;
    deco_parms.rejection_threshold = c.threshold;
    Results r;
    r.Phrase("order", c.score, {{"dab", 2, 30, 80.0f}});
    // View fills names and leaves the other arrays where they are, so the order in which these
    // arguments are evaluated does not matter.
    send_vit_msg(g.graph, r.Count(), r.words.data(), r.bounds.data(), r.scores.data(), r.View(g.graph).names);
    ASSERT_EQ(g.outlet.messages.size(), 1u);
    EXPECT_EQ(g.outlet.messages[0].flags, c.flags);
    EXPECT_EQ(g.outlet.messages[0].scores, std::vector<int32_t>{static_cast<int32_t>(c.score)});
    EXPECT_EQ(Clients.Running(), 0) << "the client is always stopped";
  }
}

TEST(SendVitMsg, WordsOfAllPhrasesAreTaggedInOrderAndPhrasesWithoutWordsGoEmpty) {
  GraphScope g;
  // The best phrase alone decides: 88 passes the threshold of 50, and the phrases with 40 and 3
  // still go out in the same message.
  deco_parms.rejection_threshold = 50;
  // Tags count on from here, so three words get 1, 2 and 3 and leave the counter at 3.
  deco_parms.vit_tag = 0;
  Results r;
  r.Phrase("order", 88.6f, {{"dab", 2, 30, 91.9f}, {"a", 31, 40, 77.2f}});
  r.Phrase("other", 40.2f, {{"bad", 0, 40, 12.7f}});
  r.Phrase("empty", 3.0f, {});
  send_vit_msg(g.graph, r.Count(), r.words.data(), r.bounds.data(), r.scores.data(), r.View(g.graph).names);

  ASSERT_EQ(g.outlet.messages.size(), 1u);
  const Message& m = g.outlet.messages[0];
  EXPECT_EQ(m.request_id, kClientId);
  EXPECT_EQ(m.type, kVtypeGraphPhrases);
  EXPECT_EQ(m.nphrases, 3);
  EXPECT_EQ(m.nwords, 3);
  EXPECT_EQ(m.flags, 0x35u);
  EXPECT_EQ(m.vocabs, (std::vector<std::string>{"order", "other", "empty"}));
  EXPECT_EQ(m.scores, (std::vector<int32_t>{88, 40, 3}));
  EXPECT_EQ(m.indices, (std::vector<int32_t>{0, 2, 3, 3}));
  ASSERT_EQ(m.words.size(), 3u);
  const uint32_t tags[] = {kUtteranceTag | 1, kUtteranceTag | 2, kUtteranceTag | 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.words[static_cast<std::size_t>(i)].tag, tags[i]);
    EXPECT_EQ(m.words[static_cast<std::size_t>(i)].vocab, "order") << "the grammar's name";
    EXPECT_EQ(m.words[static_cast<std::size_t>(i)].flags, 0u);
    EXPECT_EQ(m.words[static_cast<std::size_t>(i)].annotation, 0u);
    EXPECT_EQ(m.words[static_cast<std::size_t>(i)].pronunciation, "");
  }
  EXPECT_EQ(m.words[0].score, 91);
  EXPECT_EQ(m.words[1].begin, 31u);
  EXPECT_EQ(m.words[1].end, 40u);
  EXPECT_EQ(m.Spellings(), (std::vector<std::string>{"dab", "a", "bad"}));
  // The words of a phrase are joined with blanks. The third phrase has equal bounds, 3 and 3, and
  // gets a null text, not an empty one.
  EXPECT_EQ(m.spellings,
            (std::vector<std::optional<std::string>>{"dab a", "bad", std::nullopt}));
  EXPECT_EQ(m.parses[2], std::nullopt);
  EXPECT_EQ(deco_parms.vit_tag, 3);
  EXPECT_EQ(Clients.Running(), 0);
}

TEST(SendVitMsg, PhrasesParseThroughTheGrammarImage) {
  GraphScope g;
  lbg::LbgBuilder b;
  b.Rule("O", {{lbg::W("dab"), lbg::W("a"), lbg::W("bad")}});
  const std::string image = b.Image();
  auto* parsed = new send_fixture::ParsedVocab("parsed", DC_Vocab::kGrammar | DC_Vocab::kViterbi,
                                               {"dab", "a", "bad"}, image);
  ASSERT_GE(Vocab_List.Add(parsed, kClient), 0);
  Results r;
  r.Phrase("parsed", 70.0f, {{"dab", 2, 10, 90.0f}, {"a", 11, 20, 90.0f}, {"bad", 21, 30, 90.0f}});
  r.Phrase("parsed", 20.0f, {{"dab", 0, 30, 10.0f}});
  send_vit_msg(parsed, r.Count(), r.words.data(), r.bounds.data(), r.scores.data(), r.View(parsed).names);
  ASSERT_EQ(g.outlet.messages.size(), 1u);
  const Message& m = g.outlet.messages[0];
  EXPECT_EQ(m.parses[0], send_fixture::ParseOf(image, {"dab", "a", "bad"}));
  EXPECT_EQ(m.parses[1], std::nullopt) << "not a sentence of the grammar";
}

TEST(VitPhase, MissingLabelsResumeTheSamePhaseAtTheSameFrame) {
  GraphScope g;
  ScriptedHost host;
  host.answer = GraphGrammars::kNeedLabels;
  // A start other than 0 shows that the frame is kept, not reset, when the step returns for more
  // labels.
  deco_parms.vit_frame = 7;
  EXPECT_EQ(g.Step(), kIterNeedFes);
  EXPECT_EQ(dc_iter_state().phase, kPhaseVit);
  EXPECT_EQ(deco_parms.vit_frame, 7);
  EXPECT_EQ(g.Step(), kIterNeedFes);
  EXPECT_EQ(host.starts, 1) << "the utterance was started once, at INIT";
  EXPECT_EQ(host.frames, (std::vector<int>{7, 7}));
  EXPECT_TRUE(g.outlet.messages.empty());
  EXPECT_TRUE(g.trainer.calls.empty());
}

TEST(VitPhase, EndWithoutPhrasesRejectsToTheGrammarsClientAndStopsIt) {
  GraphScope g;
  g.trainer.active = 1;
  ScriptedHost host;
  host.answer = GraphGrammars::kEndOfUtterance;
  host.advance = 16;
  host.results.vocabulary = g.graph;
  // This id differs from the grammar client's, -1~77~0 against -1~1~0, so the message shows which
  // of the two was used.
  std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", "-1~77~0");
  EXPECT_EQ(g.Step(), kIterEou);
  EXPECT_EQ(deco_parms.vit_frame, 16);
  ASSERT_EQ(g.outlet.messages.size(), 1u);
  EXPECT_EQ(g.outlet.messages[0].request_id, kClientId) << "the grammar's owner, not the utterance's";
  ExpectEmptyRejection(g.outlet.messages[0]);
  EXPECT_EQ(Clients.Running(), 0);
  // The trainer hears of the rejection first, then gets the same save_vit and viterbi calls as for
  // a delivered result.
  EXPECT_EQ(g.trainer.calls, (std::vector<std::string>{"reject", "save_vit", "viterbi"}));
  EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
}

TEST(VitPhase, FirmUpDeliversAndReleasesLabelsBeforeTheBestPathsEnd) {
  GraphScope g;
  g.trainer.active = 1;
  ScriptedHost host;
  host.answer = GraphGrammars::kFirmUp;
  host.advance = 9;
  Results r;
  r.Phrase("order", 80.0f, {{"dab", 2, 60, 90.0f}, {"bad", 61, 121, 85.0f}});
  host.results = r.View(g.graph);
  // Set after the assignment above, which replaces the whole struct and would wipe it.
  host.results.best_end = 121;
  deco_parms.rejection_threshold = 50;
  // The host moves on by 9, so the step ends at 112 + 9 = 121 and the next one asks for frame 121.
  deco_parms.vit_frame = 112;

  EXPECT_EQ(g.Step(), kIterOk);
  EXPECT_EQ(deco_parms.vit_frame, 121);
  ASSERT_EQ(g.outlet.messages.size(), 1u);
  EXPECT_EQ(g.outlet.messages[0].flags, 0x35u);
  EXPECT_EQ(g.outlet.messages[0].Spellings(), (std::vector<std::string>{"dab", "bad"}));
  EXPECT_EQ(g.trainer.calls, (std::vector<std::string>{"save_vit", "viterbi"}));
  // Result frames count from 1: the last word ended in frame 120.
  EXPECT_EQ(g.LabelStatus(119), labelBuffer::kReleased);
  EXPECT_NE(g.LabelStatus(120), labelBuffer::kReleased);
  // The next step starts a new utterance in the host.
  EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
  host.answer = GraphGrammars::kNeedLabels;
  EXPECT_EQ(g.Step(), kIterNeedFes);
  EXPECT_EQ(host.starts, 2);
  EXPECT_EQ(host.frames, (std::vector<int>{112, 121}));
}

TEST(VitPhase, WithoutAGrammarDecoderAnEnabledGraphGrammarIsRejected) {
  // No ScriptedHost is installed, so the step rejects on its own and ends the utterance, and the
  // client is not left running.
  GraphScope g;
  EXPECT_EQ(g.Step(), kIterEou);
  ASSERT_EQ(g.outlet.messages.size(), 1u);
  EXPECT_EQ(g.outlet.messages[0].request_id, kClientId);
  ExpectEmptyRejection(g.outlet.messages[0]);
  EXPECT_EQ(Clients.Running(), 0);
  // The rejection does not disable the grammar.
  EXPECT_EQ(FirstEnabledGraphGrammar(), g.graph);
}

}  // namespace dc_vit_send_test
