#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "said_sentences.h"
#include "fixtures/fsg_files.h"
#include "fixtures/planted_labels.h"
#include "fixtures/scoped_env.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/toy_acoustic_data.h"
#include "foundation/logfile.h"
#include "planted_speech.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqcli_run.h"
#include "vocab/bsf_cloud.h"

// A BNF grammar packaged by grammarc for the grammar decoder, defined as a
// graph grammar by a client and recognized by the running engine over
// planted labels, with the engine's own timeouts.
namespace grammar_package_e2e_test {

constexpr int kWaitMs = 15000;
// Result times may differ from the planted ones by this much.
constexpr int kTimeSlackMs = 20;
constexpr int kGraphGrammarKind = 4;
// Accepted, client stopped, first and last message.
constexpr uint32_t kCompletePhrase = 0x35;
// The search's steps at level 1 in the log a failure prints.
constexpr uint32_t kSearchTraceMask = Logfile::kInitialMask | 0x00000100u;

constexpr char kOrderBnf[] =
    "<<order>> = <verb> a? <thing> .\n"
    "<verb> = cab:\"$='call'\" | dab:\"$='drop'\" .\n"
    "<thing> = bad:\"$='bad'\" | cab:\"$='cab'\" .\n";

// Frames of a planted word, first and last.
struct Span {
  int first = 0;
  int last = 0;
};

// Labels of words planted between silences as the grammar's chains render
// them (the toy task's pronunciations in context, as the package takes
// them; each ends in the silence phone, so the words need no pause between
// them, though gap frames of silence may part them), stored as the audio
// side keeps them (keep as ForEachStored takes it), written to path; each
// word's frames in *spans. False when a word has no pronunciation or
// nothing is written.
bool WriteRendered(const std::string& tree, const std::vector<std::string>& words,
                   const std::string& path, std::vector<Span>* spans,
                   int keep = planted_speech::kHangover, int gap = 0) {
  Session session;
  fixtures::ToyAcousticData data;
  const std::string langs = tree + "/ro/langs/en_US";
  if (data.Load(session, langs + "/models/vec39.aid") != 0) return false;
  BsfCloud cloud(&session, nullptr);
  cloud.setBsfTrans(&data.trans());
  const std::string pool = langs + "/tasks/toy.pol";
  if (cloud.Add_Pool("", 1) != 0 || cloud.Add_Pool(pool.c_str(), 0) < 1) return false;
  cloud.Set_Context(0, 0);
  std::vector<int16_t> fillers;
  for (int p = fixtures::toy_text::kD + 1; p < fixtures::toy_text::kPhones; ++p)
    fillers.push_back(static_cast<int16_t>(p));
  fixtures::PlantedLabels planted(data.trans(), planted_speech::kRanks, fillers);
  planted.Silence(planted_speech::kLeadSilence);
  for (std::size_t w = 0; w < words.size(); ++w) {
    BsfCloudIterator it;
    const int id = cloud.Find_Baseform(it, words[w].c_str(), 0, 0, 0, 0);
    int16_t rendered[256];
    const int n = id >= 0 ? cloud.Copy_Baseform(id, rendered, BaseformView::kAlloarcs, 0) : 0;
    if (n <= 0 || n > 256) return false;
    if (w > 0 && gap > 0) planted.Silence(gap);
    Span s;
    s.first = planted.frames();
    planted.Alloarcs(std::vector<int16_t>(rendered, rendered + n));
    s.last = planted.frames() - 1;
    spans->push_back(s);
  }
  planted.Silence(planted_speech::kTrailSilence);
  std::ofstream out(path, std::ios::binary);
  const std::string bytes = planted.StoredLabels(keep);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

class GrammarPackageE2E : public EngineTest {
 protected:
  // The demo tree, order.bnf packaged over the toy task, the planted
  // labels of words in "order.fes" and the engine.
  void StartWithPlanted(const std::vector<std::string>& words,
                        int keep = planted_speech::kHangover, int gap = 0) {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_NO_FATAL_FAILURE(Package());
    ASSERT_TRUE(WriteRendered(engine_.base(), words, engine_.base() + "/run/audio/order.fes",
                              &spans_, keep, gap));
    env_.Set("NRANKS", std::to_string(planted_speech::kRanks));
    StartEngine();
  }

  void Package() {
    const std::string bnf = engine_.base() + "/order.bnf";
    FILE* f = std::fopen(bnf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs(kOrderBnf, f), 0);
    ASSERT_EQ(std::fclose(f), 0);
    const std::string langs = engine_.base() + "/ro/langs/en_US";
    pkg_ = engine_.base() + "/order.pkg";
    const tqcli_run::CliRun run =
        tqcli_run::RunProgram(GRAMMARC_PATH, {"package", "-task", langs + "/tasks/toy.tid", "-aid",
                                              langs + "/models/vec39.aid", "-o", pkg_, bnf});
    ASSERT_EQ(run.status, 0) << run.out;
  }

  // A recognizer of the demo user over audio (the planted labels unless
  // given), initialised with result_mode and the trace mask, that defined
  // the package as "order" and enabled it; null (with a failure) otherwise.
  std::unique_ptr<LibraryClient> OrderRecognizer(int appid, int result_mode,
                                                 const char* audio = "fes;audlinux.so;;order.fes",
                                                 uint32_t trace = Logfile::kInitialMask) {
    std::unique_ptr<LibraryClient> c = Attached(appid);
    if (c == nullptr) return nullptr;
    namespace init = tq_init_recognizer_msg;
    const tq_request_field fields[] = {
        {init::kUserId, kTqFieldText, 0, "demo"},
        {init::kEnrollId, kTqFieldText, 0, "demo01"},
        {init::kTask, kTqFieldText, 0, "toy"},
        {init::kAudioSource, kTqFieldText, 0, audio},
        {init::kResultMode, kTqFieldI32, result_mode, nullptr},
        {init::kLogLevel, kTqFieldI32, static_cast<int32_t>(trace), nullptr},
    };
    const _SPCH_MSG* r = Request(*c, TQ_INIT_RECOGNIZER, fields, 6);
    if (Rc(r) != 0) return Failed("init rc " + std::to_string(Rc(r)));
    namespace dg = tq_define_grammar_msg;
    const tq_request_field define[] = {
        {dg::kVocab, kTqFieldText, 0, "order"},
        {dg::kGrammar, kTqFieldText, 0, pkg_.c_str()},
        {dg::kOptions, kTqFieldI32, 0, nullptr},
    };
    r = Request(*c, TQ_DEFINE_GRAMMAR, define, 3);
    int kind = -1;
    if (r == nullptr || static_cast<int32_t>(r->type()) != TQ_DEFINE_GRAMMAR_REPLY ||
        r->rc() != 0 || TqGetMapState(r, &kind) != 0 || kind != kGraphGrammarKind)
      return Failed("definition rc " + std::to_string(Rc(r)) + " kind " + std::to_string(kind));
    const tq_request_field enable[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "order"}};
    if (Rc(Request(*c, TQ_ENABLE_VOCAB, enable, 1)) != 0) return Failed("not enabled");
    return c;
  }

  // Switches the microphone on and asks for the next phrase; the
  // utterance number, -1 on failure.
  int MicOn(LibraryClient& c) {
    const _SPCH_MSG* on = Request(c, TQ_MIC_ON, nullptr, 0);
    if (Rc(on) != 0) return -1;
    const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    return Rc(Request(c, TQ_RECOGNIZE_NEXT_WORD, nullptr, 0)) == 0 ? utterance : -1;
  }

  // The messages the engine sends on its own until one of type last (kept
  // whole) or nothing comes for kWaitMs.
  std::vector<SpchMsgPtr> Until(LibraryClient& c, int32_t last) {
    std::vector<SpchMsgPtr> got;
    for (;;) {
      SpchMsgPtr m = c.Next(kWaitMs);
      if (m == nullptr) return got;
      const bool done = m->type() == static_cast<uint32_t>(last);
      got.push_back(std::move(m));
      if (done) return got;
    }
  }

  static const _SPCH_MSG* First(const std::vector<SpchMsgPtr>& got, int32_t type) {
    for (const SpchMsgPtr& m : got)
      if (m->type() == static_cast<uint32_t>(type)) return m.get();
    return nullptr;
  }
  static std::string Types(const std::vector<SpchMsgPtr>& got) {
    std::string s;
    for (const SpchMsgPtr& m : got) s += " " + std::to_string(m->type());
    return s;
  }

  // An utterance's phrase: the messages up to its completion, the phrase
  // among them, its firm words and flags.
  struct Heard {
    std::vector<SpchMsgPtr> got;
    const _SPCH_MSG* phrase = nullptr;
    int count = 0;
    const _TQ_WORD* words = nullptr;
    std::vector<std::string> spellings;
    uint32_t flags = 0;
  };
  // Waits for the utterance's completion; false, with a failure, when it
  // did not come last or no phrase with readable words and flags came.
  bool HearPhrase(LibraryClient& client, Heard* h) {
    h->got = Until(client, TQ_UTTERANCE_COMPLETED);
    if (h->got.empty() || h->got.back()->type() != static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
      ADD_FAILURE() << "no completion; messages" << Types(h->got) << "\n" << engine_.LogText();
      return false;
    }
    h->phrase = First(h->got, TQ_RECOGNIZED_PHRASE);
    if (h->phrase == nullptr || TqGetFirmWords(h->phrase, &h->count, &h->words) != 0 ||
        TqGetFlags(h->phrase, &h->flags) != 0) {
      ADD_FAILURE() << "no readable phrase; messages" << Types(h->got) << "\n" << engine_.LogText();
      return false;
    }
    h->spellings = engine_requests::Spellings(h->count, h->words);
    return true;
  }

  static const _SPCH_MSG* Request(LibraryClient& c, int32_t type, const tq_request_field* fields,
                                  int count) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), type, fields, count, 30, &reply) != 0) return nullptr;
    return reply;
  }

  std::unique_ptr<LibraryClient> Failed(const std::string& why) {
    ADD_FAILURE() << why << "\n" << engine_.LogText();
    return nullptr;
  }

  fixtures::ScopedEnv env_;
  std::string pkg_;
  std::vector<Span> spans_;
};

TEST_F(GrammarPackageE2E, APlantedPhraseComesBackWordByWordWithTagsAndTimes) {
  const std::vector<std::string> said{"dab", "a", "bad"};
  ASSERT_NO_FATAL_FAILURE(StartWithPlanted(said));
  std::unique_ptr<LibraryClient> client = OrderRecognizer(0x5601, 0);
  ASSERT_TRUE(client);
  const int utterance = MicOn(*client);
  ASSERT_GE(utterance, 0) << engine_.LogText();
  Heard h;
  ASSERT_TRUE(HearPhrase(*client, &h));
  const int count = h.count;
  const _TQ_WORD* words = h.words;
  const std::vector<std::string>& spellings = h.spellings;
  ASSERT_EQ(spellings, said) << engine_.LogText();
  EXPECT_EQ(h.flags, kCompletePhrase);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(words[i].tag, (static_cast<uint32_t>(utterance) << 16) | static_cast<uint32_t>(i + 1))
        << spellings[static_cast<size_t>(i)];

  int timed = 0;
  const uint32_t* begins = nullptr;
  const uint32_t* ends = nullptr;
  ASSERT_EQ(TqGetWordTimes(h.phrase, &timed, &begins, &ends), 0);
  ASSERT_EQ(timed, count);
  const std::vector<Span>& spans = spans_;
  ASSERT_EQ(spans.size(), said.size());
  // The client's clock starts at an instant of the microphone-on that no
  // reply tells: times count from the first word's begin.
  const int ms = 10;  // the demo model's frame
  const int64_t zero = static_cast<int64_t>(begins[0]) - spans[0].first * ms;
  for (int i = 0; i < count; ++i) {
    const Span& s = spans[static_cast<size_t>(i)];
    const int begin = static_cast<int>(begins[i] - zero);
    const int end = static_cast<int>(ends[i] - zero);
    EXPECT_LE(std::abs(begin - s.first * ms), kTimeSlackMs)
        << said[static_cast<size_t>(i)] << " begins at " << begin;
    // The last word's closing silence phone may stay on through the
    // silence after the phrase, which sounds the same.
    if (i + 1 < count) {
      EXPECT_LE(std::abs(end - (s.last + 1) * ms), kTimeSlackMs)
          << said[static_cast<size_t>(i)] << " ends at " << end;
    } else {
      EXPECT_GE(end, (s.last + 1) * ms - kTimeSlackMs)
          << said[static_cast<size_t>(i)] << " ends at " << end;
    }
  }
}

TEST_F(GrammarPackageE2E, AClientTakingEventsReceivesTheParseText) {
  ASSERT_NO_FATAL_FAILURE(StartWithPlanted({"dab", "a", "bad"}));
  std::unique_ptr<LibraryClient> client = OrderRecognizer(0x5602, 1);
  ASSERT_TRUE(client);
  ASSERT_GE(MicOn(*client), 0) << engine_.LogText();
  const std::vector<SpchMsgPtr> got = Until(*client, TQ_RECOGNIZED_EVENT);
  const _SPCH_MSG* event = First(got, TQ_RECOGNIZED_EVENT);
  ASSERT_NE(event, nullptr) << "messages" << Types(got) << "\n" << engine_.LogText();
  EXPECT_EQ(First(got, TQ_RECOGNIZED_PHRASE), nullptr);
  int score = 0;
  int count = 0;
  const char* vocab = nullptr;
  const char* phrase_text = nullptr;
  const char* parse = nullptr;
  const _TQ_EVENT_WORD* words = nullptr;
  ASSERT_EQ(TqGetNextEventPhrase(event, &score, &vocab, &phrase_text, &parse, &count, &words), 0);
  EXPECT_EQ(std::string(vocab ? vocab : "(null)"), "order");
  EXPECT_EQ(std::string(phrase_text ? phrase_text : "(null)"), "dab a bad");
  EXPECT_EQ(std::string(parse ? parse : "(null)"),
            " semantics/1.0(order(verb\"dab\"{!{$='drop'}}!})\"a\"(thing\"bad\"{!{$='bad'}}!}))");
}

// The audio side leaves long silences as runs: only keep labelled frames
// stay next to speech. A phrase must come back as it does fully labelled,
// in the first utterance and in those after it (when the recognizer knows
// already that its grammar decodes the speech), however long its pauses.
TEST_F(GrammarPackageE2E, APhraseWithItsSilenceStoredAsRunsComesBack) {
  struct Case {
    std::vector<std::string> said;
    int keep;
    int gap;
  };
  const Case cases[] = {
      {{"dab", "a", "bad"}, 3, 20},
      {{"dab", "a", "bad"}, 3, 20},
      {{"cab", "cab"}, 0, 0},
      {{"cab", "a", "cab"}, 3, 60},
      {{"dab", "bad"}, 10, 5},
  };
  ASSERT_NO_FATAL_FAILURE(StartWithPlanted(cases[0].said, cases[0].keep, cases[0].gap));
  std::unique_ptr<LibraryClient> client =
      OrderRecognizer(0x5604, 0, "fes;audlinux.so;;order.fes", kSearchTraceMask);
  ASSERT_TRUE(client);
  int utterance = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "utterance " << ++utterance << " keep " << c.keep << " gap " << c.gap);
    std::vector<Span> spans;
    ASSERT_TRUE(WriteRendered(engine_.base(), c.said, engine_.base() + "/run/audio/order.fes", &spans,
                              c.keep, c.gap));
    ASSERT_GE(MicOn(*client), 0) << engine_.LogText();
    Heard h;
    ASSERT_TRUE(HearPhrase(*client, &h));
    EXPECT_EQ(h.spellings, c.said) << engine_.LogText();
    EXPECT_EQ(h.flags, kCompletePhrase);
    // The replay asked for the microphone off at its end.
    ASSERT_EQ(Rc(Request(*client, TQ_MIC_OFF, nullptr, 0)), 0);
  }
}

// Said in the demo's tones: the audio side reads the WAVE file, the front
// end labels it and the grammar decoder finds the sentence.
TEST_F(GrammarPackageE2E, ASentenceSaidInAWaveFileComesBack) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  ASSERT_NO_FATAL_FAILURE(Package());
  StartEngine();
  std::unique_ptr<LibraryClient> client =
      OrderRecognizer(0x5603, 0, "pcm;audlinux.so;;file:cab_cab.wav");
  ASSERT_TRUE(client);
  ASSERT_GE(MicOn(*client), 0) << engine_.LogText();
  Heard h;
  ASSERT_TRUE(HearPhrase(*client, &h));
  EXPECT_EQ(h.spellings, (std::vector<std::string>{"cab", "cab"})) << engine_.LogText();
  EXPECT_EQ(h.flags, kCompletePhrase);
}

// The same long session through the grammar decoder: forty phrases of the
// package said one after another in one session, over a minute of audio.
TEST_F(GrammarPackageE2E, FortyPhrasesInOneSessionComeBackWordForWord) {
  constexpr int kPhrases = 40;
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  ASSERT_NO_FATAL_FAILURE(Package());
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.base() + "/run/audio", "order", kPhrases, 81, [](acoustic_fixture::Rng& rng) {
        std::vector<std::string> words = {rng.Below(2) != 0 ? "cab" : "dab"};
        if (rng.Below(2) != 0) words.push_back("a");
        words.push_back(rng.Below(2) != 0 ? "bad" : "cab");
        return words;
      });
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kPhrases));
  double seconds = 0;
  for (const auto& s : said) seconds += s.seconds;
  ASSERT_GT(seconds, 60.0) << "a long session";
  StartEngine();
  std::unique_ptr<LibraryClient> client =
      OrderRecognizer(0x5605, 0, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
  ASSERT_TRUE(client);
  int right = 0;
  for (std::size_t i = 0; i < said.size(); ++i) {
    SCOPED_TRACE(said[i].wav);
    if (i > 0) {
      ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0);
    }
    ASSERT_GE(MicOn(*client), 0) << engine_.LogText();
    // A phrase firmed in a pause before the recording's end leaves the rest
    // of the utterance to the client's next request, as a command client
    // asks for its next phrase.
    const std::vector<SpchMsgPtr> got = Until(*client, TQ_RECOGNIZED_PHRASE);
    const _SPCH_MSG* phrase = First(got, TQ_RECOGNIZED_PHRASE);
    int count = 0;
    const _TQ_WORD* words = nullptr;
    ASSERT_TRUE(phrase != nullptr && TqGetFirmWords(phrase, &count, &words) == 0)
        << "messages" << Types(got) << "\n" << engine_.LogText();
    const std::vector<std::string> heard = engine_requests::Spellings(count, words);
    ASSERT_EQ(Rc(Request(*client, TQ_RECOGNIZE_NEXT_WORD, nullptr, 0)), 0);
    const std::vector<SpchMsgPtr> rest = Until(*client, TQ_UTTERANCE_COMPLETED);
    ASSERT_FALSE(rest.empty()) << engine_.LogText();
    ASSERT_EQ(rest.back()->type(), static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) << Types(rest);
    EXPECT_EQ(heard, said[i].words) << "phrase " << i;
    right += heard == said[i].words ? 1 : 0;
  }
  EXPECT_EQ(right, kPhrases) << engine_.LogText();
}

// A package whose fast-match tree was laid out for a larger phone set than
// the session's model (or made to harm) is refused when it is defined: the
// fast match would index the model's phone scores with its phones.
TEST_F(GrammarPackageE2E, APackageTreeBeyondTheModelsPhonesIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartWithPlanted({"cab"}));
  std::unique_ptr<LibraryClient> client = DemoRecognizer(0x5603, "fes;audlinux.so;;order.fes");
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    fixtures::PackageTree tree;
    bool refused;
  };
  const Case cases[] = {
      {"phone past the model's", {40, fixtures::PackageTree{}.silence, 30}, true},
      {"phone 255", {256, fixtures::PackageTree{}.silence, 255}, true},
      {"silence phone 200", {256, 200}, true},
      {"the model's phones", {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "chain" + std::to_string(n++);
    const std::string path = engine_.base() + "/" + name + ".pkg";
    {
      std::ofstream out(path, std::ios::binary);
      const std::string bytes = fixtures::FsgPackageWithPool("", c.tree);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(static_cast<bool>(out));
    }
    namespace dg = tq_define_grammar_msg;
    const tq_request_field define[] = {
        {dg::kVocab, kTqFieldText, 0, name.c_str()},
        {dg::kGrammar, kTqFieldText, 0, path.c_str()},
        {dg::kOptions, kTqFieldI32, 0, nullptr},
    };
    const _SPCH_MSG* r = Request(*client, TQ_DEFINE_GRAMMAR, define, 3);
    ASSERT_NE(r, nullptr) << engine_.LogText();
    ASSERT_EQ(static_cast<int32_t>(r->type()), TQ_DEFINE_GRAMMAR_REPLY);
    if (c.refused) {
      EXPECT_NE(r->rc(), 0) << engine_.LogText();
    } else {
      EXPECT_EQ(r->rc(), 0) << engine_.LogText();
    }
  }
  EXPECT_NE(engine_.LogText().find("KDZAE0156W"), std::string::npos) << engine_.LogText();
  // The engine goes on answering, and the sound package is enabled.
  const tq_request_field enable[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "chain3"}};
  EXPECT_EQ(Rc(Request(*client, TQ_ENABLE_VOCAB, enable, 1)), 0) << engine_.LogText();
}

}  // namespace grammar_package_e2e_test
