/*
 * Compiles small BNF grammars into package bytes, loads their graph into a vocabulary and decodes
 * planted labels with it. The order is fixed: Package turns text into bytes, Define puts a
 * vocabulary with the graph on the global list, and Decode plays labels through the graph service
 * and reads back spellings. They share one session, one baseform cloud and vocab_, which Define
 * sets and Decode compares with the result. Other tests open the parse image directly, check
 * refused grammars, or bring in a session whose model cannot score the graph.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/package_writer.h"
#include "dc_vocab_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/planted_labels.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "fixtures/trace_levels.h"
#include "vocab/file_pkg.h"
#include "frontend/label_buffer.h"
#include "grammarc/grammar_package.h"
#include "vitdec/vite_core.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/graph_grammars.h"
#include "yqgp.h"

// Grammar packages of the toy task decoded by the grammar decoder through
// the graph-grammar service, in process: labels planted for a sentence's
// rendered baseforms between silences come back as that sentence.
namespace graph_package_test {

using namespace fixtures;

constexpr int kClient = 1;
constexpr int kDefaultTimeout = 25;
// Two verbs, an optional a and two things give 2 * 2 * 2 = 8 sentences. The word cab stands in
// both rules with a different action, so a parse has to tell them apart by position.
constexpr char kOrder[] =
    "<<order>> = <verb> a? <thing> .\n"
    "<verb> = cab:\"$='call'\" | dab:\"$='drop'\" .\n"
    "<thing> = bad:\"$='bad'\" | cab:\"$='cab'\" .\n";

class GraphPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    Session& session = scope_.session;
    ASSERT_EQ(data_.Load(session, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    cloud_ = std::make_unique<BsfCloud>(&session, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    session.setBaseformCloud(cloud_.get());
    ASSERT_EQ(cloud_->Add_Pool("", 1), 0);
    const std::string pool = WriteStaticPool(dir_.path(), "toy", toy_text::Pool());
    ASSERT_GE(cloud_->Add_Pool(pool.c_str(), 0), 1);
    cloud_->Set_Context(0, 0);
    // The engine's own timeouts: a word ending long after the leading
    // silence does not cut the sentence.
    graph_grammars()->Timeouts(kDefaultTimeout, kDefaultTimeout);
  }
  void TearDown() override {
    Vocab_List.Cleanup();
    graph_grammars()->Close();
    graph_grammars()->Timeouts(kDefaultTimeout, kDefaultTimeout);
    // The cloud is destroyed before scope_, as members go in reverse order of declaration, so the
    // session must drop its pointer first.
    scope_.session.setBaseformCloud(nullptr);
    scope_.session.setlabelBuf(nullptr);
  }

  // Compiles the BNF text with pronunciations looked up in cloud_. A failed build gives an empty
  // string and leaves the reason in error, so callers test the bytes for emptiness before they use
  // them.
  std::string Package(const std::string& bnf_text, std::string* error) {
    const std::string bnf = dir_.file("g.bnf");
    EXPECT_TRUE(WriteFile(bnf, bnf_text));
    grammarc::CloudPronunciations p(cloud_.get());
    grammarc::PackageOptions o;
    o.bnf_path = bnf;
    std::string bytes;
    if (!grammarc::BuildGrammarPackage(o, p, &bytes, error)) return "";
    return bytes;
  }

  // Defines and enables the grammar from the package's graph (the parse
  // image wants a session of its language in the engine's pool); its rc.
  int Define(const std::string& bytes, short* kind) {
    FilePKG package(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "g.pkg");
    const unsigned char* fsm = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(package.Member("fsm", &fsm, &length));
    const std::string path = dir_.file("g.pkg");
    EXPECT_TRUE(WriteFile(path, acoustic_fixture::PackageBytes(
                                    {{"fsm", std::string(reinterpret_cast<const char*>(fsm), length)}})));
    auto* v = new DC_Vocab("order", 0);
    // A refused vocabulary still belongs to this function and is deleted here; vocab_ then keeps
    // its former value. Once added, it is left to the list.
    if (Vocab_List.Add(v, kClient) < 0) {
      delete v;
      return -1;
    }
    int count = 0;
    const int rc = v->DefineGrammar(path.c_str(), static_cast<int>(0x80000000u), &count, nullptr, kind);
    if (rc == 0) Vocab_List.SetState("order", kClient, 100);
    // Set even when DefineGrammar fails, so that a test can look at what the failed vocabulary
    // holds.
    vocab_ = v;
    return rc;
  }

  // Silence, the words' rendered baseforms, silence: decoded to the end;
  // midway, when given, runs once the match has passed frame 20.
  std::vector<std::string> Decode(const std::vector<std::string>& words, const std::function<void()>& midway = {}) {
    BsfTrans& t = data_.trans();
    auto phone = [&](const char* name) { return static_cast<int16_t>(t.Phone(name)); };
    PlantedLabels p(t, options_.ranks_per_frame, {phone("e"), phone("i"), phone("o"), phone("u"), phone("#")});
    p.Silence(10);
    for (const std::string& w : words) {
      BsfCloudIterator it;
      const int id = cloud_->Find_Baseform(it, w.c_str(), 0, 0, 0, 0);
      EXPECT_GE(id, 0) << w;
      int16_t rendered[256];
      const int n = cloud_->Copy_Baseform(id, rendered, BaseformView::kAlloarcs, 0);
      EXPECT_GT(n, 0) << w;
      // EXPECT_GT does not stop the function, so if the copy returned a negative n, the clamp to 0
      // keeps the end of the range from falling before its start.
      p.Alloarcs(std::vector<int16_t>(rendered, rendered + std::max(n, 0)));
    }
    p.Silence(40);
    labelBuffer lb;
    EXPECT_EQ(lb.initBuffer(8, 100, options_.ranks_per_frame), 0);
    lb.startUtterance();
    std::vector<uint32_t> energies(static_cast<size_t>(p.frames()), 100);
    // The utterance is started, filled in one call and stopped before matching begins, so the loop
    // below has nothing to do but step the decoder.
    EXPECT_EQ(lb.writeLabels(p.rows().data(), p.frames(), 0, energies.data()), p.frames());
    lb.stopUtterance();
    scope_.session.setlabelBuf(&lb);
    GraphGrammars* g = graph_grammars();
    g->start_utterance();
    int frame = 0;
    int r = GraphGrammars::kNeedLabels;
    bool midway_done = !midway;
    // The cap of 1000 steps turns a decoder that stops advancing into a failed check on r instead
    // of an endless loop.
    for (int step = 0; step < 1000 && r == GraphGrammars::kNeedLabels; ++step) {
      int next = frame;
      r = g->match_frame(frame, &next);
      frame = next;
      // Tested after the call, so the callback runs between two frames of a started match: if next
      // goes from 20 to 21, it runs before frame 21 is matched.
      if (!midway_done && frame > 20) {
        midway();
        midway_done = true;
      }
    }
    EXPECT_TRUE(midway_done);
    EXPECT_EQ(r, GraphGrammars::kEndOfUtterance);
    GraphResults out;
    g->get_results(&out);
    // lb is a local, so the session must let go of it before this function returns.
    scope_.session.setlabelBuf(nullptr);
    std::vector<std::string> got;
    if (out.nphrases < 1) return got;
    for (int i = out.bounds[0]; i < out.bounds[1]; ++i) got.push_back(out.words[i].spelling);
    EXPECT_EQ(out.vocabulary, vocab_);
    return got;
  }

  TempDir dir_;
  // Used both to write the model set and to plant labels, so ranks_per_frame agrees between the
  // model, the label rows and the label buffer.
  acoustic_fixture::ModelSetOptions options_;
  dc_vocab_fixture::TableScope scope_;
  ToyAcousticData data_;
  std::unique_ptr<BsfCloud> cloud_;
  DC_Vocab* vocab_ = nullptr;
};

// Runs the eight sentences one after another on a single definition, so state left over from one
// utterance would spoil the next.
TEST_F(GraphPackage, EverySentenceOfTheOrderGrammarIsDecoded) {
  std::string error;
  const std::string bytes = Package(kOrder, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  short kind = -1;
  LogCapture log;
  ASSERT_EQ(Define(bytes, &kind), 0) << Dump(log);
  EXPECT_EQ(kind, 4);
  ASSERT_NE(vocab_->GraphCore(), nullptr);
  for (const char* verb : {"cab", "dab"}) {
    for (bool a : {false, true}) {
      for (const char* thing : {"bad", "cab"}) {
        std::vector<std::string> sentence{verb};
        if (a) sentence.push_back("a");
        sentence.push_back(thing);
        EXPECT_EQ(Decode(sentence), sentence);
      }
    }
  }
}

TEST_F(GraphPackage, ParseImageParsesAndBindsTheRules) {
  std::string error;
  const std::string bytes = Package(kOrder, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  FilePKG package(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "g.pkg");
  ASSERT_TRUE(package.valid());
  const unsigned char* bgf = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(package.Member("bgf", &bgf, &length));
  const unsigned char* fsm = nullptr;
  uint32_t fsm_length = 0;
  ASSERT_TRUE(package.Member("fsm", &fsm, &fsm_length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fsm), 8), "VITIMAGE");
  const std::string image(reinterpret_cast<const char*>(bgf), length);
  fsgHandle* h = nullptr;
  ASSERT_EQ(yqgpOpen(image.data(), static_cast<int>(image.size()), 0, &h), YQGP_OPENED);
  auto parse = [&](const std::vector<const char*>& words) {
    int more = -1;
    char* text = nullptr;
    const int rc = yqgpMatch(h, static_cast<int>(words.size()), words.data(), &more, &text);
    // The text is copied before yqgpDelete frees it. No parse, or no text, becomes an empty
    // string.
    std::string s = rc > 0 && text != nullptr ? text : "";
    yqgpDelete(text);
    return s;
  };
  const std::string dab_a_bad = parse({"dab", "a", "bad"});
  // Each rule opens a bracket with its name, and a word's action follows the word: dab carries
  // $='drop', a has none, bad carries $='bad'.
  EXPECT_EQ(dab_a_bad, " semantics/1.0(order(verb\"dab\"{!{$='drop'}}!})\"a\"(thing\"bad\"{!{$='bad'}}!}))");
  EXPECT_NE(parse({"cab", "cab"}), "");
  EXPECT_EQ(parse({"cab", "a"}), "");
  char* script = nullptr;
  ASSERT_EQ(yqgpExpand(dab_a_bad.c_str(), &script), 1);
  const std::string expanded = script;
  yqgpDelete(script);
  EXPECT_NE(expanded.find("$verb"), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("$thing"), std::string::npos) << expanded;
  yqgpClose(h);
}

// Package has to return no bytes and name the cause, such as the word zap, the extern rule or the
// -> translation. Actions written after a colon are accepted, as kOrder shows.
TEST_F(GraphPackage, RefusedGrammarsNameWhy) {
  struct Case {
    const char* bnf;
    const char* why;
  };
  const Case cases[] = {
      {"<<g>> = dab zap .\n", "zap"},
      {"extern <city> .\n<<g>> = dab <city> .\n", "extern"},
      {"<<g>> = dab -> go .\n", "translation"},
      {"<<g>> = dab ( .\n", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Package(c.bnf, &error), "") << c.bnf;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.bnf << ": " << error;
    EXPECT_FALSE(error.empty()) << c.bnf;
  }
}

// Another session defines a graph in the middle of an utterance, over a
// model that scores no label: the utterance keeps the scores it began
// with, and reads none past them.
TEST_F(GraphPackage, ADefinitionInAnotherSessionLeavesTheUtterancesScores) {
  std::string error;
  const std::string bytes = Package(kOrder, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  short kind = -1;
  LogCapture log;
  ASSERT_EQ(Define(bytes, &kind), 0) << Dump(log);
  FilePKG package(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "g.pkg");
  const unsigned char* fsm = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(package.Member("fsm", &fsm, &length));
  const std::vector<std::string> sentence = {"dab", "a", "bad"};
  // The callback runs inside the match loop. It makes another session current, loads the same
  // graph and puts the former session back before the match goes on; without that last step the
  // remaining frames would run under the wrong session.
  const std::vector<std::string> got = Decode(sentence, [&] {
    Session other;
    Session* previous = setSessionState(&other);
    void* core = graph_grammars()->Load("other.pkg", fsm, length);
    setSessionState(previous);
    EXPECT_EQ(core, nullptr) << "the other session's model scores no label";
    graph_grammars()->Release(core);
  });
  EXPECT_EQ(got, sentence);
  // The next utterance still decodes with this session's model.
  EXPECT_EQ(Decode(sentence), sentence);
}

TEST_F(GraphPackage, GraphTheModelCannotScoreFailsTheDefinition) {
  std::string error;
  const std::string bytes = Package(kOrder, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  // A session without rank tables scores no label.
  scope_.session.setRankData(nullptr);
  TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  LogCapture log;
  short kind = -1;
  // The package was built while the rank tables were still set, so it is the definition that meets
  // the missing model.
  EXPECT_EQ(Define(bytes, &kind), 99);
  EXPECT_TRUE(Traced(log, "ArcGraph:Invalid format")) << Dump(log);
  EXPECT_EQ(vocab_->GraphCore(), nullptr);
}

}  // namespace graph_package_test
