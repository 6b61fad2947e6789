/*
 * Calls VOC_Dir with a client number, as a request handler would, to define, replace, enable,
 * bind, edit and query vocabularies, then checks the result code, the shared Vocab_List and the
 * captured log. Every test starts with an empty table and mostly fills it through DefineCommand()
 * or a grammar file from WriteGrammar(). In these tests 0 means done and 83 refused, while 84
 * reports a missing external and 81 missing baseforms or a slot the parent lacks. Word records
 * handed back are released with tq_delete(), and the name lists of the vocabulary queries with
 * delete[].
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "fixtures/fsg_files.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "lm/lm_list.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/connection.h"
#include "server/session_hooks.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// The vocabulary service over the toy pool, as the request handlers call it.
namespace voc_direct_test {

using fixtures::FsgSpec;

// Two client numbers, because a vocabulary name belongs to the client that defined it and the same
// name may exist for both.
constexpr int kClient = 7;
constexpr int kOther = 9;
// A command vocabulary needs both bits: the first chooses the kind, the second says that the data
// is an array of word records.
constexpr int kCommandRecords = VOC_Direct::kCommand | VOC_Direct::kRecords;
// The data is then the path of a grammar file. The pattern has its top bit set and does not fit a
// positive int, hence the unsigned literal and the cast.
constexpr int kFileGrammar = static_cast<int>(0x80200000u);

// Word records over spellings the test keeps.
class Records {
 public:
  Records(std::initializer_list<std::pair<const char*, uint32_t>> words) {
    for (const auto& w : words) {
      _TQ_VOCWORD r{};
      r.id = w.second;
      // Stores the pointer and not the text, so a spelling must live as long as the records. The
      // string literals used here do.
      r.spelling = w.first;
      // The length includes the terminating zero: "bad" gives 4.
      r.spelling_len = static_cast<int16_t>(std::strlen(w.first) + 1);
      records_.push_back(r);
    }
  }
  // Not const, because the service writes into the records: an attention list gets a bit set in
  // each id.
  _TQ_VOCWORD* data() { return records_.data(); }
  int size() const { return static_cast<int>(records_.size()); }
  const _TQ_VOCWORD& operator[](int i) const { return records_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<_TQ_VOCWORD> records_;
};

// Acoustic data loads with the answer the test sets.
class FakeSessionDecoder final : public SessionDecoder {
 public:
  int LoadProtData(Session&, int, const char*) override {
    // Counts failed loads as well, so a test can tell a refused attempt from one that was not
    // made.
    ++loads;
    return answer;
  }
  void UnloadProtData(Session&, int) override {}
  int answer = 0;
  int loads = 0;
};

class VocDirect : public dc_vocab_gram_fixture::GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    // Follows the clean-up, so that the models are registered over an empty table.
    RegisterGrammarModels();
    // Several tests look for the service's own trace lines, so both components are set to trace at
    // level 1.
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::VOC, 1);
  }
  void TearDown() override {
    tq_delete(nullptr);
    Vocab_List.Cleanup();
    // The strict setting can still be 1 from the test of missing baseforms and is put back here.
    session_.setfail_grammar_if_missing_baseforms(0);
    GramTest::TearDown();
  }
  // A command vocabulary of the toy words a and bad.
  int DefineCommand(const char* name, int client = kClient) {
    Records words({{"a", 0}, {"bad", 0}});
    int count = -1;
    _TQ_VOCWORD* records = nullptr;
    // The code is returned and not asserted, because some tests call this to see a second
    // definition refused.
    const int rc = VOC_Dir.Define_Vocab(client, name, words.size(), words.data(), &count, &records);
    tq_delete(records);
    return rc;
  }
  std::string WriteGrammar(const std::string& file, const FsgSpec& spec) {
    // The path comes back by value. Callers keep it in a variable, since the service is given its
    // c_str().
    const std::string path = dir_.file(file);
    fixtures::WriteFile(path, fixtures::FsgBytes(spec));
    return path;
  }
  // a bad cab in one chain.
  static FsgSpec Toy() {
    // Replaces just the word list; the states come from ChainFsg(). Tests that need an external
    // add it, and an arc, to their own copy.
    FsgSpec s = fixtures::ChainFsg(0);
    s.words = {"a", "bad", "cab"};
    return s;
  }

  fixtures::TraceLevels levels_;
};

using fixtures::Traced;

TEST_F(VocDirect, DefineVocabularyChoosesTheKindFromTheOptions) {
  const std::string path = WriteGrammar("toy.fsg", Toy());
  Records words({{"a", 0}, {"bad", 0}});
  struct Case {
    const char* name;
    int options;
    const void* data;
    int result;
    int type;  // type bits expected, 0 when refused
  };
  // The first two ask for a kind that is built from records but leave out the records bit, and are
  // refused although the data is valid. A phrase and a grammar file both end up as grammars and
  // differ in what the data points to.
  const Case cases[] = {
      {"command without records", VOC_Direct::kCommand, words.data(), 83, 0},
      {"dictation without records", VOC_Direct::kDictation, words.data(), 83, 0},
      {"command", kCommandRecords, words.data(), 0, DC_Vocab::kCommand},
      {"simple phrase", static_cast<int>(VOC_Direct::kText), "a bad", 0, DC_Vocab::kGrammar},
      {"grammar file", kFileGrammar, path.c_str(), 0, DC_Vocab::kGrammar},
      {"command made global", kCommandRecords | VOC_Direct::kGlobal, words.data(), 0,
       DC_Vocab::kCommand | DC_Vocab::kGlobal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::LogCapture cap;
    // The outputs start with values the service would not return, so the checks below prove that
    // it wrote them: -1 as number on refusal, 0 as count on success, and null as file unless a
    // grammar file was read.
    const char* file = "unset";
    int number = -5;
    int count = -5;
    _TQ_VOCWORD* records = nullptr;
    short kind = -5;
    EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, c.name, c.data, words.size(), c.options, "", "", &file, &number,
                                        &count, &records, &kind),
              c.result)
        << fixtures::Dump(cap);
    tq_delete(records);
    // The case name doubles as vocabulary name. All differ, so the table need not be emptied
    // between cases.
    DC_Vocab* v = Vocab_List.Find(c.name, kClient, 0);
    if (c.result != 0) {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(number, -1);
      char expected[64];
      // The trace line shows the refused options in hexadecimal, so the expected text is built
      // from the case.
      std::snprintf(expected, sizeof expected, ">>> TqDefineVocabEx invalid options %x", c.options);
      EXPECT_TRUE(Traced(cap, expected)) << fixtures::Dump(cap);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(number, v->Number());
    EXPECT_EQ(count, 0);
    // Type() returns the bits selected by its mask. Equality means that every expected bit is set
    // and says nothing about others.
    EXPECT_EQ(v->Type(c.type), c.type);
    // Only a grammar file is reported: a phrase is no file.
    if (c.options == kFileGrammar)
      EXPECT_STREQ(file, path.c_str());
    else
      EXPECT_EQ(file, nullptr);
  }
}

TEST_F(VocDirect, AttentionListMarksEveryRecordAndBecomesTheSessionsAttentionVocabulary) {
  // The second round adds the grammar bit; the attention bit has to win, and the result must not
  // be a grammar.
  for (int extra : {0, static_cast<int>(VOC_Direct::kGrammar)}) {
    SCOPED_TRACE(extra);
    // "attn" would be refused as an existing name in the second round.
    Vocab_List.Cleanup();
    Records words({{"a", 1}, {"bad", 0}});
    int number = -1;
    int count = 0;
    _TQ_VOCWORD* records = nullptr;
    ASSERT_EQ(VOC_Dir.Define_Vocabulary(kClient, "attn", words.data(), words.size(),
                                        static_cast<int>(VOC_Direct::kAttention) | kCommandRecords | extra, "", "",
                                        nullptr, &number, &count, &records, nullptr),
              0);
    tq_delete(records);
    // The first record came in with id 1 and the second with 0. The top bit must be set in both,
    // whatever the id was.
    for (int i = 0; i < words.size(); ++i) EXPECT_NE(words[i].id & 0x80000000u, 0u);
    EXPECT_EQ(session_.getattn_vocab(), number);
    EXPECT_EQ(session_.getattn_optional(), 1);
    DC_Vocab* v = Vocab_List.Find("attn", kClient, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->Type(DC_Vocab::kAttention), 0);
    EXPECT_EQ(v->Type(DC_Vocab::kGrammar), 0);
  }
}

TEST_F(VocDirect, ExistingNameIsRefusedUnlessReplaced) {
  ASSERT_EQ(DefineCommand("cmd"), 0);
  DC_Vocab* v = Vocab_List.Find("cmd", kClient, 0);
  ASSERT_NE(v, nullptr);
  Records words({{"cab", 0}});
  {
    fixtures::LogCapture cap;
    EXPECT_EQ(DefineCommand("cmd"), 83);
    // Counted before the second attempt, so the single warning belongs to the call through
    // DefineCommand().
    EXPECT_EQ(fixtures::Count(cap, KDZAE0072W), 1);
    EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "cmd", words.data(), 1, kCommandRecords, "", "", nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
              83);
    EXPECT_TRUE(Traced(cap, ">>> Use the 'replace' option to replace existing vocabulary 'cmd'")) << fixtures::Dump(cap);
  }
  // Replace with only the global bit changes the existing one.
  EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "cmd", nullptr, 0, VOC_Direct::kReplace | VOC_Direct::kGlobal, "", "",
                                      nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The same pointer shows that the vocabulary was changed in place. No records were passed, so
  // there was nothing to rebuild it from.
  EXPECT_EQ(Vocab_List.Find("cmd", kClient, 0), v);
  EXPECT_NE(v->Type(DC_Vocab::kGlobal), 0);
  // Another client has a name space of its own.
  EXPECT_EQ(DefineCommand("cmd", kOther), 0);
}

TEST_F(VocDirect, ReplacingAnEnabledCommandVocabularyKeepsItsNumberAndStaysEnabled) {
  ASSERT_EQ(DefineCommand("cmd"), 0);
  ASSERT_EQ(VOC_Dir.Enable_Vocab(kClient, "cmd"), 0);
  DC_Vocab* old = Vocab_List.Find("cmd", kClient, 0);
  // The number is copied out now, because the replacement may end the life of the old object.
  const int number = old->Number();
  const int before = Vocab_List.Count();
  Records words({{"cab", 0}, {"dab", 0}});
  int made = -1;
  EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "cmd", words.data(), words.size(),
                                      static_cast<int>(VOC_Direct::kReplace) | kCommandRecords, "", "", nullptr, &made,
                                      nullptr, nullptr, nullptr),
            0);
  // The new vocabulary takes over the old number and no entry is added, so whoever refers to it by
  // number still finds it.
  EXPECT_EQ(made, number);
  EXPECT_EQ(Vocab_List.Count(), before);
  DC_Vocab* now = Vocab_List.Find("cmd", kClient, 0);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->Number(), number);
  EXPECT_TRUE(now->In_Vocab("cab"));
  EXPECT_FALSE(now->In_Vocab("a"));
  // Nothing enables it after the replacement; the state was carried over from the old one.
  EXPECT_NE(now->Is_Enabled(), 0);
}

TEST_F(VocDirect, AcousticDataLoadsWhenTheClientNamesIt) {
  FakeSessionDecoder decoder;
  // The decoder is a local object, so the previous one is kept and reinstalled at the end.
  SessionDecoder* previous = InstallSessionDecoder(&decoder);
  Records words({{"a", 0}});
  // A negative answer stands for acoustic data that did not load. The definition is refused and
  // leaves no vocabulary behind, so the same name can be used again below.
  decoder.answer = -3;
  EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "x", words.data(), 1, kCommandRecords, "toy", "", nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            83);
  EXPECT_EQ(Vocab_List.Find("x", kClient, 0), nullptr);
  decoder.answer = 0;
  EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "x", words.data(), 1, kCommandRecords, "toy", "", nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            0);
  // One load that failed and one that succeeded.
  EXPECT_EQ(decoder.loads, 2);
  ASSERT_NE(Vocab_List.Find("x", kClient, 0), nullptr);
  // Naming the acoustic data also marks the vocabulary with this type bit.
  EXPECT_NE(Vocab_List.Find("x", kClient, 0)->Type(DC_Vocab::kFixedProt), 0);
  // Without acoustics and without an initialised decoder client nothing loads.
  EXPECT_EQ(VOC_Dir.Define_Vocabulary(kClient, "y", words.data(), 1, kCommandRecords, "", "", nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(decoder.loads, 2);
  InstallSessionDecoder(previous);
}

TEST_F(VocDirect, MissingExternalsAndMissingBaseforms) {
  FsgSpec with_extern = Toy();
  // No vocabulary called "digits" is defined in this test, so the external stays unresolved.
  with_extern.externs = {"digits"};
  with_extern.states[1].push_back({0xFFFF, 2, 0, 0});
  const std::string externs = WriteGrammar("ext.fsg", with_extern);
  FsgSpec unknown = Toy();
  // "a" is a toy word, while "yyy" and "zzz" have no baseform; this gives the count of 2 below.
  unknown.words = {"a", "yyy", "zzz"};
  const std::string missing = WriteGrammar("oov.fsg", unknown);
  struct Case {
    const char* name;
    bool request_is_grammar;  // Define_Grammar, else Define_Vocabulary
    const std::string* path;
    int setting;
    int result;
    int count;
  };
  // A missing external fails a grammar request under either setting, but a vocabulary request only
  // under the strict one; otherwise that request returns 0 and a count of -1. Missing baseforms
  // are counted in every case shown and turn into the error 81 when the setting is strict.
  const Case cases[] = {
      {"external, grammar request", true, &externs, 0, 84, 1},
      {"external, grammar request, strict", true, &externs, 1, 84, 1},
      {"external, vocabulary request", false, &externs, 0, 0, -1},
      {"external, vocabulary request, strict", false, &externs, 1, 84, 1},
      {"baseforms, grammar request", true, &missing, 0, 0, 2},
      {"baseforms, grammar request, strict", true, &missing, 1, 81, 2},
      {"baseforms, vocabulary request, strict", false, &missing, 1, 81, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case defines "g" again, which an existing vocabulary of that name would block.
    Vocab_List.Cleanup();
    session_.setfail_grammar_if_missing_baseforms(c.setting);
    // Differs from all expected counts, so that the -1 in the table is known to come from the
    // service.
    int count = -9;
    _TQ_VOCWORD* records = nullptr;
    int rc;
    if (c.request_is_grammar) {
      const char* file = nullptr;
      short kind = -1;
      rc = VOC_Dir.Define_Grammar(kClient, "g", c.path->c_str(), 0, &file, &count, &records, &kind);
      EXPECT_STREQ(file, c.path->c_str());
    } else {
      rc = VOC_Dir.Define_Vocabulary(kClient, "g", c.path->c_str(), 0, kFileGrammar, "", "", nullptr, nullptr, &count,
                                     &records, nullptr);
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(count, c.count);
    // The check needs the null test: a vocabulary request that lets the missing external pass may
    // hand back no records.
    if (c.path == &externs && records != nullptr) {
      EXPECT_STREQ(records[0].spelling, "digits");
    }
    tq_delete(records);
    // The vocabulary stays for the handler to drop.
    EXPECT_NE(Vocab_List.Find("g", kClient, 0), nullptr);
  }
}

TEST_F(VocDirect, PhraseRequestReportsNoFile) {
  // Starts non-null, so the null expected below must have been written by the call.
  const char* file = "unset";
  int count = -1;
  _TQ_VOCWORD* records = nullptr;
  short kind = -1;
  EXPECT_EQ(VOC_Dir.Define_Grammar(kClient, "p", "a bad cab", static_cast<int>(VOC_Direct::kText), &file, &count,
                                   &records, &kind),
            0);
  tq_delete(records);
  EXPECT_EQ(file, nullptr);
  DC_Vocab* v = Vocab_List.Find("p", kClient, 0);
  ASSERT_NE(v, nullptr);
  // The words of the phrase become words of the vocabulary, although no records were passed.
  EXPECT_TRUE(v->In_Vocab("cab"));
}

TEST_F(VocDirect, DiscardEnableAndEditingRefusals) {
  ASSERT_EQ(DefineCommand("cmd"), 0);
  // Sets the permanent bit by hand. It guards the vocabulary against discarding and also makes it
  // visible to the other client further down.
  Vocab_List.Find("cmd", kClient, 0)->SetType(DC_Vocab::kPermanent, 1);
  ASSERT_EQ(DefineCommand("plain"), 0);
  const std::string path = WriteGrammar("toy.fsg", Toy());
  ASSERT_EQ(VOC_Dir.Define_Grammar(kClient, "file", path.c_str(), 0, nullptr, nullptr, nullptr, nullptr), 0);

  // Opened after the definitions, so that it captures just the messages of the calls under test.
  fixtures::LogCapture cap;
  EXPECT_EQ(VOC_Dir.Discard_Vocab(kClient, "cmd"), 83);
  EXPECT_NE(Vocab_List.Find("cmd", kClient, 0), nullptr);
  EXPECT_EQ(VOC_Dir.Discard_Vocab(kClient, "nothing"), 83);
  EXPECT_EQ(VOC_Dir.Discard_Vocab(kOther, "plain"), 83);  // another client's
  EXPECT_EQ(VOC_Dir.Discard_Vocab(kClient, "plain"), 0);
  EXPECT_EQ(Vocab_List.Find("plain", kClient, 0), nullptr);

  EXPECT_EQ(VOC_Dir.Enable_Vocab(kClient, "nothing"), 83);
  EXPECT_EQ(VOC_Dir.Enable_Vocab(kClient, "cmd"), 0);
  EXPECT_EQ(VOC_Dir.Enable_Vocab(kOther, "cmd"), 0);  // permanent: every client sees it
  EXPECT_EQ(VOC_Dir.Disable_Vocab(kClient, "nothing"), 83);

  // A grammar file takes no words.
  Records words({{"dab", 0}});
  int count = -1;
  EXPECT_EQ(VOC_Dir.Add_To_Vocab(kClient, "file", 1, words.data(), &count, nullptr), 83);
  // A refused addition still writes the count: -1 has become 0.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VOC_Dir.Remove_From_Vocab(kClient, "file", 1, words.data()), 83);
  EXPECT_TRUE(Traced(cap, ">>> Add_To_Vocab: Missing or invalid vocabulary 'file'")) << fixtures::Dump(cap);
  EXPECT_TRUE(Traced(cap, ">>> Failed .. can't discard permanent vocabulary 'cmd'")) << fixtures::Dump(cap);
}

TEST_F(VocDirect, AddAndRemoveWordsOfACommandVocabulary) {
  ASSERT_EQ(DefineCommand("cmd"), 0);
  DC_Vocab* v = Vocab_List.Find("cmd", kClient, 0);
  Records words({{"cab", 0}, {"zzz", 0}});
  int count = -1;
  _TQ_VOCWORD* records = nullptr;
  // A word without a baseform does not fail the request. "cab" is added, and "zzz" comes back as
  // the one record left over.
  EXPECT_EQ(VOC_Dir.Add_To_Vocab(kClient, "cmd", words.size(), words.data(), &count, &records), 0);
  EXPECT_EQ(count, 1);
  ASSERT_NE(records, nullptr);
  EXPECT_STREQ(records[0].spelling, "zzz");
  tq_delete(records);
  EXPECT_TRUE(v->In_Vocab("cab"));
  Records gone({{"a", 0}});
  EXPECT_EQ(VOC_Dir.Remove_From_Vocab(kClient, "cmd", 1, gone.data()), 0);
  // Removal takes out the named word alone; "bad" from the same definition has to stay.
  EXPECT_FALSE(v->In_Vocab("a"));
  EXPECT_TRUE(v->In_Vocab("bad"));
}

// Arcs leaving the start state of a phrase grammar, as its model sees them.
int StartArcs(DC_Vocab& v) {
  // Returns -1 when there is no mixture, when its first model is not a grammar model or when that
  // has no states. A count of 0 therefore stays distinct from a grammar that could not be reached.
  LM_List* mixture = LM.Mixture(v.Number());
  auto* model = mixture != nullptr ? dynamic_cast<LM_FSG*>(mixture->Model(0)) : nullptr;
  if (model == nullptr || model->Grammar().stateList == nullptr) return -1;
  // State 0 is the start state.
  const fsgState* start = (*model->Grammar().stateList)[0];
  return start != nullptr ? start->size() : 0;
}

TEST_F(VocDirect, PhraseGrammarTakesAndLosesPhrases) {
  Records phrases({{"a", 0}, {"bad cab", 0}});
  ASSERT_EQ(VOC_Dir.Define_Vocabulary(kClient, "phr", phrases.data(), phrases.size(),
                                      static_cast<int>(VOC_Direct::kGrammar | VOC_Direct::kRecords), "", "", nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
            0);
  DC_Vocab* v = Vocab_List.Find("phr", kClient, 0);
  ASSERT_NE(v, nullptr);
  // One arc per phrase leaves the start state, however many words the phrase has: "a" and "bad
  // cab" give 2.
  EXPECT_EQ(StartArcs(*v), 2);
  EXPECT_FALSE(v->In_Vocab("dab"));

  Records more({{"dab", 0}, {"a", 0}, {"zzz", 0}});
  int count = -1;
  _TQ_VOCWORD* records = nullptr;
  EXPECT_EQ(VOC_Dir.Add_To_Vocab(kClient, "phr", more.size(), more.data(), &count, &records), 0);
  EXPECT_EQ(count, 1);  // zzz has no baseform; a is there already
  tq_delete(records);
  // Of the three phrases just "dab" adds an arc, 2 + 1 = 3. "a" exists already and "zzz" has no
  // baseform.
  EXPECT_EQ(StartArcs(*v), 3);
  EXPECT_TRUE(v->In_Vocab("dab"));  // its lexemes came with the phrase

  Records gone({{"bad cab", 0}, {"nothing here", 0}});
  // A phrase that is not in the grammar is passed over, and the call still returns 0.
  EXPECT_EQ(VOC_Dir.Remove_From_Vocab(kClient, "phr", gone.size(), gone.data()), 0);
  EXPECT_EQ(StartArcs(*v), 2);
  // Added again, the phrase gets a chain of its own again.
  Records back({{"bad cab", 0}});
  EXPECT_EQ(VOC_Dir.Add_To_Vocab(kClient, "phr", 1, back.data(), &count, &records), 0);
  tq_delete(records);
  EXPECT_EQ(StartArcs(*v), 3);
}

TEST_F(VocDirect, SetVocabsKeepsTheLaterLanguageAndSwitchesTheSession) {
  // The two sessions differ in language, and a vocabulary is defined under the session that is
  // current at the time: "one" and "three" here, "two" in the second.
  ASSERT_EQ(session_.Define_Session(0, "first", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            0);
  ASSERT_EQ(DefineCommand("one"), 0);
  Session second;
  ASSERT_EQ(second.Define_Session(0, "second", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  // The second session borrows the toy cloud, which supplies the baseforms for the words of "two".
  second.setBaseformCloud(cloud_.get());
  setSessionState(&second);
  ASSERT_EQ(DefineCommand("two"), 0);
  setSessionState(&session_);
  ASSERT_EQ(DefineCommand("three"), 0);
  // Enabled in advance and not named in the request, to show that the call switches it off.
  Vocab_List.Find("three", kClient, 0)->SetState(1, 0, -1);

  Connection connection;
  connection.setSessionState(&session_);
  const char* names[] = {"one", "missing", "two"};
  short states[] = {1, 1, 1};
  fixtures::LogCapture cap;
  EXPECT_EQ(VOC_Dir.Set_Vocabs(kClient, 3, names, states, &connection), 2);
  EXPECT_STREQ(names[0], "one");
  EXPECT_STREQ(names[1], "missing");
  EXPECT_STREQ(names[2], "two");
  // "one" was requested as enabled too, but "two" comes later and has another language, so the
  // earlier one is left off.
  EXPECT_EQ(Vocab_List.Find("one", kClient, 0)->Is_Enabled(), 0);
  EXPECT_NE(Vocab_List.Find("two", kClient, 0)->Is_Enabled(), 0);
  EXPECT_EQ(Vocab_List.Find("three", kClient, 0)->Is_Enabled(), 0);  // every vocabulary first switched off
  // Both the current session and the one the connection holds move to the language of the
  // vocabulary that was kept.
  EXPECT_EQ(sessionState(), &second);
  EXPECT_EQ(connection.getSessionState(), &second);
  EXPECT_TRUE(Traced(cap, "SetVocabs - changing to language second")) << fixtures::Dump(cap);
  // Puts the first session back as the current one.
  connection.restore();
  EXPECT_EQ(sessionState(), &session_);
  // The second session is local. The borrowed cloud is taken from it and the vocabularies are
  // removed while it still exists.
  second.setBaseformCloud(nullptr);
  Vocab_List.Cleanup();
}

TEST_F(VocDirect, BindChecksBothVocabularies) {
  ASSERT_EQ(DefineCommand("inner"), 0);
  DC_Vocab* inner = Vocab_List.Find("inner", kClient, 0);
  // Gives the vocabulary a state first, so that the check for it being disabled means something.
  inner->SetState(3, 0, -1);
  EXPECT_EQ(VOC_Dir.Bind_Vocab(kClient, 0, "nothing", "slot", "parent"), 83);
  EXPECT_EQ(VOC_Dir.Bind_Vocab(kClient, 0, "inner", "slot", "parent"), 83);
  EXPECT_EQ(inner->Is_Enabled(), 0);  // disabled before the parent was looked up
  FsgSpec parent = Toy();
  // The parent names "inner" as its external. That vocabulary exists, so the definition returns 0,
  // unlike one with an unresolved external.
  parent.externs = {"inner"};
  parent.states[1].push_back({0xFFFF, 2, 0, 0});
  const std::string path = WriteGrammar("parent.fsg", parent);
  int count = 0;
  _TQ_VOCWORD* records = nullptr;
  ASSERT_EQ(VOC_Dir.Define_Grammar(kClient, "parent", path.c_str(), 0, nullptr, &count, &records, nullptr), 0);
  tq_delete(records);
  // Both vocabularies are found now, but the parent has no external called "nowhere", which gives
  // 81 in place of 83.
  EXPECT_EQ(VOC_Dir.Bind_Vocab(kClient, 0, "inner", "nowhere", "parent"), 81);
}

TEST_F(VocDirect, QueriesListWhatTheClientSees) {
  ASSERT_EQ(DefineCommand("mine"), 0);
  ASSERT_EQ(DefineCommand("theirs", kOther), 0);
  ASSERT_EQ(VOC_Dir.Enable_Vocab(kClient, "mine"), 0);
  ASSERT_EQ(VOC_Dir.Define_Grammar(kClient, "phrase", "cab", static_cast<int>(VOC_Direct::kText), nullptr, nullptr,
                                   nullptr, nullptr),
            0);

  int count = -1;
  const char** names = nullptr;
  ASSERT_EQ(VOC_Dir.Query_Vocabs(kClient, &count, &names), 0);
  // The list leaves out the other client's vocabulary and includes "phrase", although that one was
  // not enabled.
  EXPECT_EQ(std::vector<std::string>(names, names + count), (std::vector<std::string>{"mine", "phrase"}));
  // The array belongs to the caller, who frees the array but not the names in it.
  delete[] names;
  ASSERT_EQ(VOC_Dir.Query_Enabled_Vocabs(kClient, &count, &names), 0);
  EXPECT_EQ(std::vector<std::string>(names, names + count), std::vector<std::string>{"mine"});
  delete[] names;

  _TQ_WORD word{};
  word.spelling = "nothing";
  const char** found = nullptr;
  // A word found nowhere is an ordinary answer: the call returns 0 with a count of 0.
  EXPECT_EQ(VOC_Dir.Query_Word(kClient, &word, &count, &found), 0);
  EXPECT_EQ(count, 0);
  word.spelling = "a";
  EXPECT_EQ(VOC_Dir.Query_Word(kClient, &word, &count, &found), 0);
  // "theirs" holds "a" as well but belongs to the other client, and "phrase" holds just "cab".
  EXPECT_EQ(std::vector<std::string>(found, found + count), std::vector<std::string>{"mine"});
  // With a vocabulary named, the search is limited to that one.
  word.vocab = "mine";
  EXPECT_EQ(VOC_Dir.Query_Word(kClient, &word, &count, &found), 0);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(found[0], "mine");
  // Naming another client's vocabulary does not make it visible: the count is 0, and the call
  // still returns 0.
  word.vocab = "theirs";
  EXPECT_EQ(VOC_Dir.Query_Word(kClient, &word, &count, &found), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace voc_direct_test
