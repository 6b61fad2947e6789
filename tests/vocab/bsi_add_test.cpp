/*
 * Each test opens a service session, scripts the fake builder that the open produced, calls the
 * service and then reads the pools back directly, so a return code is checked together with what
 * was really stored. Open writes the parameter file and fetches the builder, so it has to run
 * before any scripting. Attempt and Build_Baseform add, Delete_Baseform removes, and Entries shows
 * the outcome. The later tests also define vocabularies and check that they follow a change in the
 * pools. The current session, the vocabulary list and the installed decoder are shared by the
 * whole process and are put back or emptied after use.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bsf_cloud_fixture.h"
#include "bsi_fake_builder.h"
#include "toy_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Adding and deleting pronunciations through the service, with a scripted
// builder over the toy translator.
namespace bsi_add_test {

using bsf_cloud_fixture::P;
using bsi_fake_builder::FakeBuilder;
using bsi_fake_builder::ScopedFakeFactory;
namespace toy = bsf_cloud_fixture;

// Pool numbers as cloud_->Pool takes them.
constexpr int kPersonal = 0;
constexpr int kTemp = 1;
// Mode bits of Build_Baseform, joined with |. 0x2 says that the text spells out phone names; with
// it, 0x8 sends the result to the personal pool, and without 0x8 it lands in the temporary one.
constexpr int kPhoneticMode = 0x2;
constexpr int kPersonalMode = 0x8;

// A decoder whose one client's recognition runs or not.
class RunningDecoder final : public SearchDecoder {
 public:
  // Installing hands back the decoder that was in place, and the destructor reinstalls it. The
  // effect therefore lasts exactly as long as the object's scope, and copying is ruled out because
  // a copy would restore the old decoder a second time.
  RunningDecoder() : previous_(InstallSearchDecoder(this)) {}
  ~RunningDecoder() override { InstallSearchDecoder(previous_); }
  RunningDecoder(const RunningDecoder&) = delete;
  RunningDecoder& operator=(const RunningDecoder&) = delete;

  void dc_timechrg(int, int) override {}
  // Rewinds the walk: ClientsNext then yields client 5 once and 0 afterwards, which is the end
  // mark. Without the rewind a second walk would find no client.
  int ClientsIterate() override {
    at_ = 0;
    return 1;
  }
  int ClientsNext(int* above) override {
    if (above != nullptr) *above = 0;
    return at_++ == 0 ? 5 : 0;
  }
  int ClientIsActive(int client) override { return client == 5 && running ? 1 : 0; }
  bool Decoding() const override { return decoding; }

  // Kept apart from decoding so that a test can have a running client between utterances. Deletion
  // is refused only in the case where both are true.
  bool running = true;
  bool decoding = true;  // an utterance is under way

 private:
  SearchDecoder* previous_;
  int at_ = 0;
};

// A session over the toy translator with a personal pool (0) and a
// temporary pool (1); read-only pools are added on request.
class BsiAdd : public ::testing::Test {
 protected:
  // The list is emptied here as well as in TearDown, since it is global and a vocabulary left from
  // elsewhere would join the refreshes.
  void SetUp() override {
    previous_session_ = setSessionState(&session_);
    ASSERT_NO_FATAL_FAILURE(toy_cloud_fixture::InstallPersonal(session_, dir_, trans_, cloud_));
    params_ = dir_.file("addword.par");
    Vocab_List.Cleanup();
  }
  // The order matters: the service goes before the cloud and translator, and the session drops its
  // pointer to the cloud before the cloud is destroyed, so nothing is left pointing at a freed
  // object. The previous session comes back last.
  void TearDown() override {
    tq_delete(nullptr);
    for (int n : numbers_) LM.Discard_Vocab(n);
    Vocab_List.Cleanup();
    service_.reset();
    session_.setBaseformCloud(nullptr);
    cloud_.reset();
    trans_.reset();
    setSessionState(previous_session_);
  }

  // Opens the phonetic service with the thresholds given.
  void Open(const std::string& thresh = "0") {
    // Every call rewrites the parameter file, so a second Open in one test takes effect with its
    // new threshold. builder_ is fetched again from the factory each time, and scripts have to be
    // set after the call, not before it.
    ASSERT_TRUE(fixtures::WriteStanzaFile(params_, {{"Phonetic Baseform Builder", "Build Baseforms", "1"},
                                                    {"Phonetic Baseform Builder", "Reject Thresh", thresh}}));
    ASSERT_EQ(service_->Open_Session(params_.c_str(), kPersonal, &session_, BSI_Direct::kPhonetic), 0);
    builder_ = factory_.last;
    ASSERT_NE(builder_, nullptr);
  }
  // A read-only pool of spelling with one baseform per entry; its number.
  int AddStatic(const std::string& name, const std::vector<std::string>& spellings,
                const std::vector<std::string>& baseforms) {
    // Starts from the toy pool and swaps in both lists, which run in parallel: entry i has
    // spellings[i] and baseforms[i]. Repeating a spelling gives it several baseforms.
    fixtures::StaticPool pool = fixtures::toy_text::Pool();
    pool.spellings = spellings;
    pool.baseforms = baseforms;
    const std::string path = fixtures::WriteStaticPool(dir_.path(), name, pool);
    return cloud_->Add_Pool(path.c_str(), 0);
  }
  // Puts an entry straight into a pool, past the service and its checks. Callers take a result
  // above 0 as success.
  int AddTo(int pool, const char* spelling, const char* sounds, const std::string& phones) {
    return cloud_->Pool(pool)->Add(spelling, sounds, reinterpret_cast<const unsigned char*>(phones.data()), 5,
                                   static_cast<int>(phones.size()));
  }
  // (sounds-like, phones) of every entry of spelling in pool.
  std::vector<std::pair<std::string, std::string>> Entries(int pool, const char* spelling) {
    std::vector<std::pair<std::string, std::string>> out;
    BsfPool* p = cloud_->Pool(pool);
    Word_ListIterator it;
    // The first Find starts the search with the spelling; passing null continues it on the same
    // iterator until the result is negative.
    for (int e = p->Find(it, spelling, 1); e >= 0; e = p->Find(it, nullptr, 1)) {
      const unsigned char* b = p->Phones(e);
      const char* sounds = p->SoundsLike(e);
      // Phones come with their count in front: the bytes 2, x, y give the two phones x and y.
      // Missing phones show as "?", which makes a comparison fail instead of reading through null.
      out.emplace_back(sounds != nullptr ? sounds : "",
                       b != nullptr ? std::string(reinterpret_cast<const char*>(b + 1), b[0]) : "?");
    }
    return out;
  }
  std::string Names(const std::string& phones) {
    std::string out;
    // Read as unsigned, so that a phone number above 127 would not turn negative on its way to
    // PhoneName. The names are joined by single spaces, the form in which phonetic text is passed
    // in.
    for (unsigned char p : phones) {
      if (!out.empty()) out += ' ';
      out += trans_->PhoneName(static_cast<int16_t>(p));
    }
    return out;
  }
  // Scripts one recording-checked attempt and runs it.
  int Attempt(int replace, const char* spelling, int16_t best, const std::string& answer) {
    // Score and answer are both set anew, so nothing scripted for an earlier attempt decides this
    // one. A replace of 0 keeps the baseforms the spelling has, 1 puts the answer in their place.
    builder_->best_score = best;
    builder_->answers = {answer};
    return service_->Construct_Baseform(replace, spelling, "", "utt.cep", 10, 20);
  }

  fixtures::TempDir dir_;
  ScopedFakeFactory factory_;
  Session session_;
  Session* previous_session_ = nullptr;
  std::unique_ptr<BsfTrans> trans_;
  std::unique_ptr<BsfCloud> cloud_;
  std::unique_ptr<BSI_Direct> service_ = std::make_unique<BSI_Direct>();
  // Null until Open has run; the tests use it but never delete it.
  FakeBuilder* builder_ = nullptr;
  std::string params_;
  // Numbers of the vocabularies a test has registered, kept so that TearDown can discard them from
  // LM too.
  std::vector<int> numbers_;
};

// Text between the tildes becomes the sounds-like and the names after it the phones. One unknown
// name refuses the whole text with 45, even though the names before it are valid, and so does a
// text with no phone at all.
TEST_F(BsiAdd, PhoneticTextStoresItsPhonesAndSoundsLike) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string ab = Names(P({toy::kA, toy::kB}));
  struct Row {
    const char* what;
    int mode;
    std::string text;
    int rc;
    int pool;  // where it lands
    std::vector<std::pair<std::string, std::string>> stored;
  } rows[] = {
      {"sounds-like and phones, personal", kPhoneticMode | kPersonalMode, "~wu ster~ " + ab, 0, kPersonal,
       {{"wu ster", P({toy::kA, toy::kB})}}},
      {"phones alone, temporary", kPhoneticMode, Names(P({toy::kC})), 0, kTemp, {{"", P({toy::kC})}}},
      {"unknown phone", kPhoneticMode | kPersonalMode, "~wu~ " + ab + " qqq", 45, kPersonal, {}},
      {"no phone", kPhoneticMode | kPersonalMode, "~wu~", 45, kPersonal, {}},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new spelling for each row, so that no entry stored by an earlier row can be mistaken for
    // this row's result.
    const std::string spelling = "zork" + std::to_string(n++);
    int first = -1;
    int second = -1;
    EXPECT_EQ(service_->Build_Baseform("", 0, r.mode, spelling.c_str(), r.text.c_str(), &first, &second), r.rc);
    // Both outputs started at -1, so this shows that they are set to 0 on the refused rows as
    // well.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(Entries(r.pool, spelling.c_str()), r.stored);
    EXPECT_TRUE(Entries(r.pool == kPersonal ? kTemp : kPersonal, spelling.c_str()).empty());
  }
}

// A lookup finds no spelling over 80 characters and no conversion is meant
// for a longer sounds-like: adding one would only fill the pool.
TEST_F(BsiAdd, OverLongSpellingOrSoundsLikeIsRefusedAndNothingIsStored) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string ab = Names(P({toy::kA, toy::kB}));
  const int mode = kPhoneticMode | kPersonalMode;
  // The limit is inclusive: a spelling of exactly kMaxSpelling characters is stored, one more is
  // refused with 48 for either pool. A sounds-like one character over its own limit gives 45, the
  // code for unusable phonetic text.
  const std::string longest(BsfCloud::kMaxSpelling, 'z');
  const std::string longer(BsfCloud::kMaxSpelling + 1, 'y');
  const std::string sounds(BSI_Direct::kMaxSoundslike + 1, 's');
  EXPECT_EQ(service_->Build_Baseform("", 0, mode, longer.c_str(), ab.c_str(), nullptr, nullptr), 48);
  EXPECT_EQ(service_->Build_Baseform("", 0, kPhoneticMode, longer.c_str(), ab.c_str(), nullptr, nullptr), 48);
  EXPECT_EQ(service_->Build_Baseform("", 0, mode, "zork", ("~" + sounds + "~ " + ab).c_str(), nullptr, nullptr),
            45);
  EXPECT_TRUE(Entries(kPersonal, longer.c_str()).empty());
  EXPECT_TRUE(Entries(kTemp, longer.c_str()).empty());
  EXPECT_TRUE(Entries(kPersonal, "zork").empty());

  EXPECT_EQ(service_->Build_Baseform("", 0, mode, longest.c_str(), ab.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(Entries(kPersonal, longest.c_str()).size(), 1u);
}

// The threshold is scaled by 256 and the comparison is strict: "1.5" becomes 384, so a best score
// of 384 is refused with 46 and 385 is accepted. With "0" the same edge lies between 0 and 1.
TEST_F(BsiAdd, BestScoreMustBeAboveTheThreshold) {
  struct Row {
    const char* thresh;
    int16_t best;
    int rc;
  } rows[] = {
      {"0", 0, 46}, {"0", 1, 0}, {"0", -300, 46}, {"1.5", 384, 46}, {"1.5", 385, 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "thresh " << r.thresh << " best " << r.best);
    ASSERT_NO_FATAL_FAILURE(Open(r.thresh));
    // The spelling has to change from row to row, because a repeated one may be accepted 768 lower
    // and -300 would then pass.
    const std::string spelling = "zork" + std::to_string(n++);
    EXPECT_EQ(Attempt(0, spelling.c_str(), r.best, P({toy::kA})), r.rc);
    EXPECT_EQ(Entries(kPersonal, spelling.c_str()).size(), r.rc == 0 ? 1u : 0u);
  }
}

// An empty queue means no candidate, so the builder's code decides the result. Code 20 depends on
// the sounds-like: 44 without one, 45 with one. Code 0 returns 0 although nothing is stored.
TEST_F(BsiAdd, NoAnswerGivesTheMappedBuilderCode) {
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Row {
    int code;
    const char* sounds;
    int rc;
  } rows[] = {{0, "", 0}, {20, "", 44}, {20, "zoo", 45}, {1, "", 60}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    builder_->do_word_result = r.code;
    builder_->best_score = AddwordBuilder::kEmptyQueue;
    EXPECT_EQ(service_->Construct_Baseform(0, "zork", r.sounds, "utt.cep", 0, 0), r.rc);
  }
  EXPECT_TRUE(Entries(kPersonal, "zork").empty());
}

// The threshold starts at 0, so -768 is refused at first. For the repeated spelling it is 0 - 768
// = -768, and as a score must be above it, -768 fails once more while -767 passes.
TEST_F(BsiAdd, RepeatedSpellingIsAccepted768Lower) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Attempt(0, "zork", -768, P({toy::kA})), 46);
  // The same spelling again: the threshold is now -768.
  EXPECT_EQ(Attempt(0, "zork", -768, P({toy::kA})), 46);
  EXPECT_EQ(Attempt(0, "zork", -767, P({toy::kA})), 0);
  EXPECT_EQ(Entries(kPersonal, "zork").size(), 1u);
  // Another spelling in between resets it.
  EXPECT_EQ(Attempt(0, "mork", -1, P({toy::kA})), 46);
  EXPECT_EQ(Attempt(0, "zork", -1, P({toy::kA})), 46);
}

// The read-only baseform is copied in ahead of the new answer, so the personal pool ends up with
// both, in that order. Entries returns them in search order, which is why the expected list is
// ordered too.
TEST_F(BsiAdd, KeepCopiesStandardBaseformsIntoThePersonalPoolFirst) {
  ASSERT_GE(AddStatic("std", {"bad"}, {P({toy::kB, toy::kA, toy::kD})}), 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Attempt(0, "bad", 10, P({toy::kC})), 0);
  EXPECT_EQ(Entries(kPersonal, "bad"), (std::vector<std::pair<std::string, std::string>>{
                                           {"", P({toy::kB, toy::kA, toy::kD})}, {"", P({toy::kC})}}));
  // Keeping one that is there already stores nothing.
  EXPECT_EQ(Attempt(0, "bad", 10, P({toy::kB, toy::kA, toy::kD})), 0);
  EXPECT_EQ(Entries(kPersonal, "bad").size(), 2u);
}

TEST_F(BsiAdd, ReplaceOverTwoStandardBaseformsLeavesOnlyTheNewOne) {
  ASSERT_GE(AddStatic("std", {"bad", "bad"}, {P({toy::kB, toy::kA, toy::kD}), P({toy::kD, toy::kA})}), 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  BsfCloudIterator it;
  int before = 0;
  // Makes sure that a search of the cloud really finds both read-only baseforms; otherwise the
  // replacement would pass without having had two to replace.
  for (int id = cloud_->Find_Baseform(it, "bad", 0, 0, 0, 0); id >= 0; id = cloud_->Find_Baseform(it, nullptr, 0, 0, 0, 0))
    ++before;
  ASSERT_EQ(before, 2);
  EXPECT_EQ(Attempt(1, "bad", 10, P({toy::kE})), 0);
  EXPECT_EQ(Entries(kPersonal, "bad"), (std::vector<std::pair<std::string, std::string>>{{"", P({toy::kE})}}));
  // Replacing with the same single baseform again is ignored.
  EXPECT_EQ(Attempt(1, "bad", 10, P({toy::kE})), 0);
  EXPECT_EQ(Entries(kPersonal, "bad").size(), 1u);
}

// Each row lists builder codes and the one service code they share; 20 and 32, for example, both
// become 45.
TEST_F(BsiAdd, BuilderCodeTable) {
  const std::vector<std::pair<std::vector<int>, int>> table = {
      {{0, 13}, 0},
      {{1, 22}, 60},
      {{2, 4, 7, 8, 9, 14, 28, 34}, 62},
      {{3, 10, 42, 44, 45, 48, 55, 56, 57}, 64},
      {{5, 6, 16, 17, 24, 25, 29, 33, 49}, 40},
      {{11, 15, 18, 26, 30, 39}, 61},
      {{12}, 63},
      {{19, 21, 27, 35, 36, 37, 38, 41}, 47},
      {{20, 32}, 45},
      {{23}, 46},
      {{31}, 44},
  };
  // Marks every code from 0 to 57 as unassigned. The check in the loop below then catches a code
  // that was left out of the table, instead of comparing it with a default.
  std::vector<int> mapped(58, -1000);
  for (const auto& row : table)
    for (int code : row.first) mapped[static_cast<std::size_t>(code)] = row.second;
  // Everything else is passed on unchanged.
  for (int code : {40, 43, 46, 47, 50, 51, 52, 53, 54}) mapped[static_cast<std::size_t>(code)] = code;
  for (int code = 0; code < 58; ++code) {
    ASSERT_NE(mapped[static_cast<std::size_t>(code)], -1000) << code;
    EXPECT_EQ(MapBuilderCode(code), mapped[static_cast<std::size_t>(code)]) << code;
  }
  // Codes outside 0 to 57, negative ones included, come back as they are.
  for (int code : {58, 200, -1, -7}) EXPECT_EQ(MapBuilderCode(code), code);
}

TEST_F(BsiAdd, DeletingWhileDecodingIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_GT(AddTo(kPersonal, "zork", "", P({toy::kA})), 0);
  RunningDecoder decoder;
  {
    fixtures::LogCapture cap;
    // A refusal returns 1, logs one warning that names the spelling and leaves the entry where it
    // was.
    EXPECT_EQ(service_->Delete_Baseform("zork", "", 0), 1);
    EXPECT_EQ(fixtures::Messages(cap, KDZAE0058W).size(), 1u);
    EXPECT_TRUE(cap.Contains("zork"));
  }
  EXPECT_EQ(Entries(kPersonal, "zork").size(), 1u);
  // decoding stays true here, so an utterance flag without an active client does not block the
  // deletion.
  decoder.running = false;
  EXPECT_EQ(service_->Delete_Baseform("zork", "", 0), 0);
  EXPECT_TRUE(Entries(kPersonal, "zork").empty());
}

// A running client between utterances leaves the decoder halted.
TEST_F(BsiAdd, DeletingBetweenUtterancesIsServed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_GT(AddTo(kPersonal, "zork", "", P({toy::kA})), 0);
  RunningDecoder decoder;
  decoder.decoding = false;
  EXPECT_EQ(service_->Delete_Baseform("zork", "", 0), 0);
  EXPECT_TRUE(Entries(kPersonal, "zork").empty());
}

TEST_F(BsiAdd, DeletingBySoundsLikeAndFromTheTemporaryPool) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_GT(AddTo(kPersonal, "zork", "zo", P({toy::kA})), 0);
  ASSERT_GT(AddTo(kPersonal, "zork", "zu", P({toy::kB})), 0);
  ASSERT_GT(AddTo(kTemp, "zork", "", P({toy::kC})), 0);
  // Only the entry whose sounds-like matches goes. "zo" in the same pool and the temporary entry
  // without a sounds-like both stay.
  EXPECT_EQ(service_->Delete_Baseform("zork", "zu", 0), 0);
  EXPECT_EQ(Entries(kPersonal, "zork"), (std::vector<std::pair<std::string, std::string>>{{"zo", P({toy::kA})}}));
  EXPECT_EQ(Entries(kTemp, "zork").size(), 1u);
  // Temporary only leaves the personal pool alone.
  EXPECT_EQ(service_->Delete_Baseform("zork", "", 1), 0);
  EXPECT_TRUE(Entries(kTemp, "zork").empty());
  EXPECT_EQ(Entries(kPersonal, "zork").size(), 1u);
}

TEST_F(BsiAdd, DeletingRefreshesEveryVocabularyUsingThePronunciation) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Supplies the pronunciation of "a", which must outlast the deletion of "zork" in both
  // vocabularies.
  ASSERT_GE(AddStatic("toy", fixtures::toy_text::Pool().spellings, fixtures::toy_text::Pool().baseforms), 0);
  ASSERT_GT(AddTo(kPersonal, "zork", "", P({toy::kA, toy::kB})), 0);
  std::vector<DC_Vocab*> vocabs;
  for (const char* name : {"cmd1", "cmd2"}) {
    // Handed over to Vocab_List and not deleted by the test.
    auto* v = new DC_Vocab(name, DC_Vocab::kCommand);
    const int number = Vocab_List.Add(v, 0);
    ASSERT_GE(number, 0);
    numbers_.push_back(number);
    std::vector<std::string> texts = {"a", "zork"};
    std::vector<_TQ_VOCWORD> records;
    // The records point into the strings of texts, so the loop must take them by reference and
    // texts must live until DefineCommand returns. The length counts the closing null: "zork"
    // gives 5.
    for (const std::string& t : texts) {
      _TQ_VOCWORD r{};
      r.spelling = t.c_str();
      r.spelling_len = static_cast<int16_t>(t.size() + 1);
      records.push_back(r);
    }
    int missing = -1;
    _TQ_VOCWORD* lost = nullptr;
    ASSERT_EQ(v->DefineCommand(static_cast<int>(records.size()), records.data(), &missing, &lost), 0);
    // Released before missing is checked, so that a failing check does not leak the list.
    tq_delete(lost);
    ASSERT_EQ(missing, 0);
    ASSERT_TRUE(v->In_Vocab("zork"));
    vocabs.push_back(v);
  }
  // A single deletion has to reach both vocabularies, and it removes just the word that lost its
  // only pronunciation.
  EXPECT_EQ(service_->Delete_Baseform("zork", "", 0), 0);
  for (DC_Vocab* v : vocabs) {
    EXPECT_FALSE(v->In_Vocab("zork")) << v->Get_Id();
    EXPECT_TRUE(v->In_Vocab("a")) << v->Get_Id();
  }
}

TEST_F(BsiAdd, AddingARecordedWordRefreshesTheVocabularies) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_GT(AddTo(kPersonal, "zork", "", P({toy::kA, toy::kB})), 0);
  auto* v = new DC_Vocab("cmd", DC_Vocab::kCommand);
  const int number = Vocab_List.Add(v, 0);
  ASSERT_GE(number, 0);
  numbers_.push_back(number);
  const std::string text = "zork";
  _TQ_VOCWORD r{};
  r.spelling = text.c_str();
  r.spelling_len = static_cast<int16_t>(text.size() + 1);
  int missing = -1;
  _TQ_VOCWORD* lost = nullptr;
  ASSERT_EQ(v->DefineCommand(1, &r, &missing, &lost), 0);
  tq_delete(lost);
  const int lexemes = v->Total_Lexeme();
  // The attempt keeps the pronunciation already there, so the word now has two and the vocabulary
  // grows by exactly one lexeme.
  EXPECT_EQ(Attempt(0, "zork", 10, P({toy::kC})), 0);
  EXPECT_EQ(v->Total_Lexeme(), lexemes + 1);
}

TEST_F(BsiAdd, LetterToSoundOnlyNeedsAutomaticAddwordAllowed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  builder_->answers = {P({toy::kA}), P({toy::kB})};
  builder_->SetTreeCount(2);
  {
    fixtures::LogCapture cap;
    // Without permission the call ends with 40 and one warning, even though the builder has
    // answers ready.
    EXPECT_EQ(service_->Build_Baseform("", 0, 0x10, "zork", "zoo", nullptr, nullptr), 40);
    EXPECT_EQ(fixtures::Messages(cap, KDZAE0051W).size(), 1u);
  }
  EXPECT_EQ(builder_->AutoState(), 0);
  EXPECT_TRUE(Entries(kTemp, "zork").empty());

  // Allowed: both candidates of the sounds-like search land in the
  // temporary pool, and the state goes back off.
  factory_.allow = 1;
  ASSERT_NO_FATAL_FAILURE(Open());
  builder_->answers = {P({toy::kA}), P({toy::kB})};
  builder_->SetTreeCount(2);
  EXPECT_EQ(service_->Build_Baseform("", 0, 0x10, "zork", "zoo", nullptr, nullptr), 0);
  // The builder was asked for the sounds-like, not for the spelling.
  EXPECT_EQ(builder_->texts, std::vector<std::string>{"zoo"});
  EXPECT_EQ(Entries(kTemp, "zork"), (std::vector<std::pair<std::string, std::string>>{{"zoo", P({toy::kA})},
                                                                                      {"zoo", P({toy::kB})}}));
  EXPECT_EQ(builder_->AutoState(), 0);
  // No pronunciation of the sounds-like text.
  builder_->lm_only_result = 20;
  fixtures::LogCapture cap;
  EXPECT_EQ(service_->Build_Baseform("", 0, 0x10, "mork", "moo", nullptr, nullptr), 45);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0056W), 1);
}

// Mode 0x4 stores in the temporary pool even when the personal bit is set, and that combination
// logs a warning.
TEST_F(BsiAdd, AcousticWordGoesToTheTemporaryPool) {
  ASSERT_NO_FATAL_FAILURE(Open());
  builder_->makeword_phones = P({toy::kC, toy::kD});
  {
    fixtures::LogCapture cap;
    EXPECT_EQ(service_->Build_Baseform("utt.cep", 2, 0x4 | kPersonalMode, "zork", "", nullptr, nullptr), 0);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0045W), 1);
  }
  EXPECT_EQ(Entries(kTemp, "zork"), (std::vector<std::pair<std::string, std::string>>{{"", P({toy::kC, toy::kD})}}));
  EXPECT_TRUE(Entries(kPersonal, "zork").empty());
  // A builder failure is mapped and logged.
  builder_->makeword_result = 21;
  fixtures::LogCapture cap;
  EXPECT_EQ(service_->Build_Baseform("utt.cep", 1, 0x4, "mork", "", nullptr, nullptr), 47);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0057W), 1);
}

// With mode 0 the word's boundaries come first: when that step fails, its code 19 is returned as
// 47 and nothing is stored. Once it succeeds, the score of 5 passes the threshold of 0 and the
// phones go to the personal pool without the personal bit.
TEST_F(BsiAdd, RecordingCheckedAddLocatesTheWordFirst) {
  ASSERT_NO_FATAL_FAILURE(Open());
  builder_->makebdy_result = 19;
  EXPECT_EQ(service_->Build_Baseform("utt.cep", 1, 0, "zork", "", nullptr, nullptr), 47);
  builder_->makebdy_result = 0;
  builder_->best_score = 5;
  builder_->answers = {P({toy::kE})};
  EXPECT_EQ(service_->Build_Baseform("utt.cep", 1, 0, "zork", "", nullptr, nullptr), 0);
  EXPECT_EQ(Entries(kPersonal, "zork"), (std::vector<std::pair<std::string, std::string>>{{"", P({toy::kE})}}));
  // Never opened: refused.
  BSI_Direct unopened;
  EXPECT_EQ(unopened.Build_Baseform("utt.cep", 1, 0, "zork", "", nullptr, nullptr), 40);
}

}  // namespace bsi_add_test
