/*
 * Tests opening and closing the service over a toy translator and small pools, then the work that
 * depends on it: the automatic add-word switch, resetting the temporary pool and listing
 * pronunciations. SetUp makes the session current, installs the pools and writes a parameter file;
 * Open hands that file to the service, which gets its builder from the scoped fake factory. After
 * a successful opening factory_.last is therefore the builder in use. Parameters and factory
 * answers take effect at opening, so a test sets them before it calls Open.
 */
#include <gtest/gtest.h>

#include "standins/vocab_standins.h"

#include <memory>
#include <string>
#include <vector>

#include "bsf_cloud_fixture.h"
#include "bsi_fake_builder.h"
#include "toy_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/str_list.h"
#include "server/session.h"
#include "vocab/bsi_direct.h"

namespace bsi_service_test {

using bsf_cloud_fixture::P;
using bsi_fake_builder::FakeBuilder;
using bsi_fake_builder::ScopedFakeFactory;
namespace toy = bsf_cloud_fixture;

// Pool numbers in cloud_, used directly as indexes. A pool added by AddStatic comes after these
// two and gets number 2.
constexpr int kPersonal = 0;
constexpr int kTemp = 1;

// A current session over the toy translator with a personal pool (0) and a
// temporary pool (1); the toy's read-only pool is added on request.
class BsiService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current session is shared by the whole process, so the earlier one is kept here and put
    // back in TearDown.
    previous_session_ = setSessionState(&session_);
    // A fatal failure inside a helper only returns from that helper; this wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(toy_cloud_fixture::InstallPersonal(session_, dir_, trans_, cloud_));
    params_ = dir_.file("addword.par");
    ASSERT_TRUE(WriteParams("1"));
  }
  // The order matters: the service goes first because it points into the cloud's pools, and the
  // session lets go of the cloud before the cloud is destroyed. The session itself stays current
  // until the end.
  void TearDown() override {
    service_.reset();
    session_.setBaseformCloud(nullptr);
    cloud_.reset();
    trans_.reset();
    setSessionState(previous_session_);
  }

  // The build mode is written as text and has no effect on a service already open; the next Open
  // reads it.
  bool WriteParams(const std::string& build) {
    return fixtures::WriteStanzaFile(params_, {{"Phonetic Baseform Builder", "Build Baseforms", build}});
  }
  // The toy's read-only pool; its pool number.
  int AddStatic() {
    const std::string path = fixtures::WriteStaticPool(dir_.path(), "toy", fixtures::toy_text::Pool());
    return cloud_->Add_Pool(path.c_str(), 0);
  }
  int Open(int kind = BSI_Direct::kPhonetic, int pool = kPersonal) {
    return service_->Open_Session(params_.c_str(), pool, &session_, kind);
  }
  // Each byte of phones is one phone. The length is passed separately, so the bytes need no
  // terminator.
  int AddTo(int pool, const char* spelling, const char* sounds, const std::string& phones) {
    return cloud_->Pool(pool)->Add(spelling, sounds, reinterpret_cast<const unsigned char*>(phones.data()), 5,
                                   static_cast<int>(phones.size()));
  }
  // Turns phone bytes into names separated by single spaces, the form in which the service lists
  // pronunciations. Going through unsigned char keeps codes above 127 from turning negative; no
  // phones give an empty text.
  std::string Names(const std::string& phones) {
    std::string out;
    for (unsigned char p : phones) {
      if (!out.empty()) out += ' ';
      out += trans_->PhoneName(static_cast<int16_t>(p));
    }
    return out;
  }

  fixtures::TempDir dir_;
  // Declared before service_ and so destroyed after it: the previous builder factory comes back
  // only once the service is gone.
  ScopedFakeFactory factory_;
  Session session_;
  Session* previous_session_ = nullptr;
  std::unique_ptr<BsfTrans> trans_;
  std::unique_ptr<BsfCloud> cloud_;
  std::unique_ptr<BSI_Direct> service_ = std::make_unique<BSI_Direct>();
  std::string params_;
};

TEST_F(BsiService, OpeningByKindPoolAndFile) {
  const int read_only = AddStatic();
  ASSERT_EQ(read_only, 2);
  // The count is one more than the highest pool number, so it is the smallest number past the
  // pools.
  const int past = cloud_->PoolCount();
  struct Row {
    const char* what;
    int kind;
    int pool;
    bool file;
    const char* build;
    int rc;
    short builder_mode;  // -1: no builder installed
  } rows[] = {
      {"phonetic", 0, kPersonal, true, "1", 0, 0},
      {"phonetic, building off", 0, kPersonal, true, "0", -1, -1},
      {"phonetic, pool past the pools", 0, past, true, "1", -1, -1},
      {"phonetic, negative pool", 0, -1, true, "1", -1, -1},
      {"phonetic, read-only pool", 0, read_only, true, "1", -1, -1},
      {"phonetic, no file", 0, kPersonal, false, "1", -1, -1},
      {"acoustic", 1, kTemp, true, "1", 0, 2},
      {"acoustic, pool past the pools", 1, past, true, "1", -1, -1},
      {"acoustic, read-only pool", 1, read_only, true, "1", -1, -1},
      {"tree, pool past the pools", 2, past, true, "1", 0, 3},
      {"tree, read-only pool", 2, read_only, true, "1", 0, 3},
      {"tree, no file", 2, kPersonal, false, "1", 0, 3},
      {"unknown kind", 5, kPersonal, true, "1", -1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(WriteParams(r.build));
    // Cleared so that a builder left from an earlier row cannot pass for one made by this row.
    factory_.last = nullptr;
    fixtures::LogCapture cap;
    service_ = std::make_unique<BSI_Direct>();
    const std::string file = r.file ? params_ : dir_.file("missing.par");
    EXPECT_EQ(service_->Open_Session(file.c_str(), r.pool, &session_, r.kind), r.rc);
    // A missing parameter file is warned about for the phonetic and acoustic kinds. The tree kind
    // opens without a file and says nothing.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), !r.file && r.kind != 2 ? 1 : 0);
    if (r.builder_mode < 0) {
      EXPECT_EQ(service_->Builder(), nullptr);
      // The opening was refused before the factory was asked, so not even a discarded builder was
      // made.
      EXPECT_EQ(factory_.last, nullptr);
    } else {
      ASSERT_NE(factory_.last, nullptr);
      EXPECT_EQ(service_->Builder(), factory_.last);
      // The service's builder also becomes the cloud's grower; both must name the same object.
      EXPECT_EQ(cloud_->getGrower(), factory_.last);
      EXPECT_EQ(factory_.last->initialized_mode, r.builder_mode);
    }
    // The cloud outlives each row's service, so the builder is uninstalled from it before the next
    // row replaces the service.
    service_->Close_Session();
  }
}

TEST_F(BsiService, OpeningReadsThresholdsAndPassesTheBuilderResult) {
  ASSERT_TRUE(fixtures::WriteStanzaFile(params_, {{"Phonetic Baseform Builder", "Build Baseforms", "3"},
                                                  {"Phonetic Baseform Builder", "Reject Thresh", "1.5"}}));
  factory_.init_result = 17;
  // The builder's own initialisation answer comes back unchanged as the result of opening. The
  // settings checked below can be read even though that result is not 0.
  EXPECT_EQ(Open(), 17);
  EXPECT_EQ(service_->BuildMode(), 3);
  EXPECT_FLOAT_EQ(service_->RejectThreshold(), 1.5f);
  EXPECT_FLOAT_EQ(service_->RejectThresholdScale(), 0.5f);
  EXPECT_EQ(service_->PersonalPool(), cloud_->Pool(kPersonal));
}

TEST_F(BsiService, BuilderThatCannotBeMadeGives61) {
  factory_.fail = true;
  fixtures::LogCapture cap;
  EXPECT_EQ(Open(), 61);
  // A failed builder is reported once, not again by an outer step.
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0001W).size(), 1u);
  EXPECT_TRUE(cap.Contains("Grower"));
}

TEST_F(BsiService, ReopeningReplacesTheBuilderAndClosingUninstallsIt) {
  ASSERT_EQ(Open(), 0);
  FakeBuilder* first = factory_.last;
  ASSERT_EQ(Open(), 0);
  EXPECT_NE(factory_.last, first);
  EXPECT_EQ(cloud_->getGrower(), factory_.last);
  EXPECT_EQ(service_->Close_Session(), 0);
  EXPECT_EQ(service_->Builder(), nullptr);
  // After closing, the cloud still returns an object that can be asked, one with automatic
  // add-word off, and not null.
  EXPECT_FALSE(cloud_->getGrower()->AutoAddword());
  EXPECT_EQ(service_->PersonalPool(), nullptr);
}

TEST_F(BsiService, AutomaticAddwordFollowsTheBuilderSetting) {
  struct Row {
    int allow;
    int value;
    int rc;
    int state;
  } rows[] = {
      {1, 1, 0, 1}, {1, 0, 0, 0}, {1, 2, 40, 0}, {1, 3, 40, 1},  // only the lowest bit is taken {0, 1, 40, 0}, {0, 0, 0, 0}, {0, 2, 40, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "allow " << r.allow << " value " << r.value);
    factory_.allow = r.allow;
    ASSERT_EQ(Open(), 0);
    // With allow 1 this first turns the state off, so a 1 seen below can only come from the next
    // call.
    ASSERT_EQ(service_->SetAutoAddword(1 - r.allow), r.allow ? 0 : 40);  // some previous state
    // A value other than 0 or 1 gives 40 and yet takes effect through its lowest bit: 3 leaves the
    // state at 1, 2 leaves it at 0. A caller must not read 40 as "state unchanged".
    EXPECT_EQ(service_->SetAutoAddword(r.value), r.rc);
    int state = -1;
    EXPECT_EQ(service_->QueryAutoAddword(&state), 0);
    EXPECT_EQ(state, r.state);
    // The builder holds the same state as the service reports, since it is the builder that acts
    // on it.
    EXPECT_EQ(factory_.last->AutoState(), r.state);
    EXPECT_EQ(factory_.last->AutoAddword(), r.state != 0);
  }
}

TEST_F(BsiService, AutomaticAddwordWithoutABuilderIsRefused) {
  // Without a builder even switching off is refused, while the query below succeeds and overwrites
  // the -1 with 0.
  EXPECT_EQ(service_->SetAutoAddword(0), 40);
  int state = -1;
  EXPECT_EQ(service_->QueryAutoAddword(&state), 0);
  EXPECT_EQ(state, 0);
}

TEST_F(BsiService, TheStandInBuilderLoadsButNeverBuilds) {
  // The fixture's factory goes back at the end.
  InstallAddwordBuilderFactory(StandInAddwordBuilderFactory());
  ASSERT_EQ(Open(), 0);
  AddwordBuilder* b = service_->Builder();
  ASSERT_NE(b, nullptr);
  // This builder does not allow automatic add-word, so switching it on gives 40. The building
  // calls below answer 49, and the queue stays empty.
  EXPECT_EQ(service_->SetAutoAddword(1), 40);
  EXPECT_EQ(b->BestScore(), AddwordBuilder::kEmptyQueue);
  short f[3] = {0, 0, 0};
  EXPECT_EQ(b->Makebdy("x.cep", f[0], f[1], f[2], 0), 49);
  EXPECT_EQ(b->Do_Word("zork", "x.cep", 0, 1, 0, trans_.get()), 49);
  EXPECT_EQ(b->Do_Word_LM_only("zork"), 49);
  EXPECT_EQ(b->Check_Pronunciation("zork", "x.cep", 0, 0, cloud_.get()), 49);
  EXPECT_TRUE(b->BestBaseformB(0).empty());
  BsfCloudIterator it;
  // No pool holds the word and this builder cannot grow it, so the search ends with -1 instead of
  // a new temporary entry.
  EXPECT_EQ(cloud_->Find_Baseform(it, "zork", BsfCloud::kUseTempPool, 1, 0, 1), -1);
}

TEST_F(BsiService, ResettingTheTemporaryPoolKeepsOnlyTheSilenceWord) {
  EXPECT_EQ(service_->Reset_Temp_Pool(), 1);  // not opened: no pool to reset
  ASSERT_EQ(Open(), 0);
  ASSERT_GT(trans_->silence_phone, 0);
  // Two ordinary words go in first, one without a sounds-like, so that the reset has something to
  // remove.
  ASSERT_GT(AddTo(kTemp, "zork", "", P({toy::kA, toy::kB})), 0);
  ASSERT_GT(AddTo(kTemp, "mork", "mo", P({toy::kC})), 0);
  EXPECT_EQ(service_->Reset_Temp_Pool(), 0);
  BsfPool* temp = cloud_->Pool(kTemp);
  EXPECT_EQ(temp->Count(), 1);
  std::vector<std::string> spellings;
  // Iterate puts the pool's own cursor at the start and Next moves it, returning a negative number
  // at the end.
  temp->Iterate();
  for (int e = temp->Next(); e >= 0; e = temp->Next()) {
    spellings.emplace_back(temp->Spelling(e));
    const unsigned char* b = temp->Phones(e);
    ASSERT_NE(b, nullptr);
    // Phones are stored with their count in front: b[0] is the length and the phones start at
    // b[1]. The silence word has length 1 followed by the silence phone.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 1), b[0]),
              std::string(1, static_cast<char>(trans_->silence_phone)));
  }
  EXPECT_EQ(spellings, std::vector<std::string>{"<silence>"});
  // A second reset neither loses nor doubles it.
  EXPECT_EQ(service_->Reset_Temp_Pool(), 0);
  EXPECT_EQ(temp->Count(), 1);
}

TEST_F(BsiService, ListingPersonalPronunciationsGroupsSoundsLikes) {
  ASSERT_EQ(Open(), 0);
  ASSERT_GT(AddTo(kPersonal, "beta", "bee", P({toy::kA})), 0);
  ASSERT_GT(AddTo(kPersonal, "beta", "bee", P({toy::kB})), 0);
  ASSERT_GT(AddTo(kPersonal, "gamma", "gee", P({toy::kC})), 0);
  ASSERT_GT(AddTo(kPersonal, "gamma", "jee", P({toy::kD})), 0);
  ASSERT_GT(AddTo(kPersonal, "omega", "", P({toy::kE})), 0);
  int count = -1;
  const char* const* spellings = nullptr;
  const char* const* sounds = nullptr;
  ASSERT_EQ(service_->Query_Baseforms(&count, &spellings, &sounds, 0), 0);
  // Five entries give four rows: the two "beta" entries share the sounds-like "bee" and become
  // one, while "gamma" keeps a row for each of its two.
  ASSERT_EQ(count, 4);
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < count; ++i) rows.emplace_back(spellings[i], sounds[i]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"beta", "bee"}, {"gamma", "gee"}, {"gamma", "jee"}, {"omega", ""}}));

  // The temporary pool is empty.
  ASSERT_EQ(service_->Query_Baseforms(&count, &spellings, &sounds, 1), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(spellings, nullptr);
}

TEST_F(BsiService, ListingWithoutAnOpenedServiceGivesNothing) {
  int count = -1;
  const char* const* spellings = nullptr;
  const char* const* sounds = nullptr;
  // An unopened service also answers 0, so this result does not tell it from an empty pool.
  EXPECT_EQ(service_->Query_Baseforms(&count, &spellings, &sounds, 0), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(BsiService, PronunciationsOfASpelling) {
  ASSERT_EQ(Open(), 0);
  ASSERT_GT(AddTo(kPersonal, "beta", "bee", P({toy::kA, toy::kB})), 0);
  ASSERT_GT(AddTo(kPersonal, "beta", "", P({toy::kC})), 0);
  int count = -1;
  const char* const* sounds = nullptr;
  const char* const* phones = nullptr;
  ASSERT_EQ(service_->Query_Pronunciation("beta", 0, nullptr, 0, &count, &sounds, &phones), 0);
  ASSERT_EQ(count, 2);
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < count; ++i) rows.emplace_back(sounds[i], phones[i]);
  // Here entries are not grouped by sounds-like: each pronunciation has a row, with its phones
  // given as names.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"bee", Names(P({toy::kA, toy::kB}))},
                                                                    {"", Names(P({toy::kC}))}}));
  // Without outputs: whether it has one at all.
  EXPECT_EQ(service_->Query_Pronunciation("beta", 0, nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(service_->Query_Pronunciation("zeta", 0, nullptr, 0, nullptr, nullptr, nullptr), 81);
  // None: 81 and empty outputs.
  EXPECT_EQ(service_->Query_Pronunciation("zeta", 0, nullptr, 0, &count, &sounds, &phones), 81);
  // The outputs still hold the values of the successful query above, so these checks show that a
  // miss clears them.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sounds, nullptr);
  EXPECT_EQ(phones, nullptr);
  // An unknown vocabulary holds nothing.
  EXPECT_EQ(service_->Query_Pronunciation("beta", 0, "novocab", 0, &count, &sounds, &phones), 81);
}

TEST_F(BsiService, EachDistinctBaseformIsListedOnce) {
  const int read_only = AddStatic();
  ASSERT_GE(read_only, 0);
  ASSERT_EQ(Open(), 0);
  // "bad" in the read-only pool and the same phones in the personal pool.
  ASSERT_GT(AddTo(kPersonal, "bad", "bead", P({toy::kB, toy::kA, toy::kD})), 0);
  ASSERT_GT(AddTo(kPersonal, "bad", "", P({toy::kD})), 0);
  BsfCloudIterator it;
  // The first call names the spelling and the second passes null to go on with the same iterator.
  // The personal pool is searched first, so the entry sounding like "bead" comes before the
  // read-only one.
  const int personal = cloud_->Find_Baseform(it, "bad", 0, 0, 0, 0);
  ASSERT_EQ(toy::PoolOf(personal), kPersonal);
  const int other = cloud_->Find_Baseform(it, nullptr, 0, 0, 0, 0);
  ASSERT_GE(other, 0);
  Word_ListIterator words;
  const int entry = cloud_->Pool(read_only)->Find(words, "bad", 1);
  ASSERT_GE(entry, 0);
  // Pool->Find gives an entry number within its pool; MakeId joins it with the pool number into
  // the kind of id that Copy_Prons takes.
  const int standard = BsfCloud::MakeId(read_only, entry);

  StrLst sounds;
  StrLst phones;
  ASSERT_EQ(sounds.Initialize(4, 8), 0);
  ASSERT_EQ(phones.Initialize(4, 8), 0);
  std::vector<std::string> listed;
  // One listed vector serves all five calls, because it remembers which phones are already out.
  // The personal entry is taken, the standard one has the same phones and is skipped, and so is
  // each repeat; only other adds a second row. The first id wins, so "bead" is the sounds-like
  // kept.
  for (int id : {personal, standard, personal, other, standard}) service_->Copy_Prons(id, &sounds, &phones, &listed);
  ASSERT_EQ(phones.Size(), 2);
  EXPECT_STREQ(phones.Member(0), Names(P({toy::kB, toy::kA, toy::kD})).c_str());
  EXPECT_STREQ(sounds.Member(0), "bead");
  EXPECT_STREQ(phones.Member(1), Names(P({toy::kD})).c_str());
  EXPECT_STREQ(sounds.Member(1), "");
}

TEST_F(BsiService, OpeningAndClosingDropTheConversionTable) {
  // One pair, header first: total, reserved, pair count, longest to-text.
  const unsigned char table[] = {36, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 'a', 0, '1', 0};
  ASSERT_TRUE(service_->LoadConversionTable(table, sizeof table));
  // Opening discards a table loaded before it, so a table loaded by hand has to be loaded after
  // Open.
  ASSERT_EQ(Open(), 0);
  EXPECT_FALSE(service_->HasConversionTable());
  ASSERT_TRUE(service_->LoadConversionTable(table, sizeof table));
  EXPECT_EQ(service_->Close_Session(), 0);
  EXPECT_FALSE(service_->HasConversionTable());
}

TEST_F(BsiService, SetAndQueryOnlyTrace) {
  int value = -1;
  EXPECT_EQ(service_->Set(3, 9), 0);
  EXPECT_EQ(service_->Query(3, &value), 0);
  // The 9 set above is not stored: the query succeeds and writes 0 over the -1.
  EXPECT_EQ(value, 0);
}

}  // namespace bsi_service_test
