#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acoustic_fixture/fm_tree_files.h"
#include "toy_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/file_replacement.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "lm/lm_models.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/dc_vocab.h"

namespace dc_vocab_static_test {

using fixtures::StaticVocab;
namespace toy = fixtures::toy_text;

constexpr int kNumber = 7;
constexpr int kToyPool = 1;  // the temporary pool takes 0
constexpr int kTopicFlags = DC_Vocab::kTopic | DC_Vocab::kPermanent;
constexpr int kTaskType = DC_Vocab::kFixedProt | DC_Vocab::kPermanent;

// A mixture member that needs no files, standing in for the n-gram model.
class FlatLm final : public LM_Base {
 public:
  int Fetch(LM_List*, pathx*, int, int) override { return 1; }
  int Lookup(LM_List*, int, short, int, int*, short, short*) override { return 0; }
};

// Opens the tables for inspection.
class Probe : public DC_Vocab {
 public:
  using DC_Vocab::DC_Vocab;
  using DC_Vocab::correction_limit_;
  using DC_Vocab::corrections_;
  using DC_Vocab::corrections_capacity_;
  using DC_Vocab::corrections_count_;
  using DC_Vocab::corrections_dirty_;
  using DC_Vocab::resolve_;
  // Copies just the entries in use, since the capacity can be much larger: a new table has room
  // for 100.
  std::vector<uint32_t> Corrections() const {
    return {corrections_.begin(), corrections_.begin() + corrections_count_};
  }
};

// Reads in binary so that table bytes compare exactly. A file that cannot be opened gives an empty
// string, so this cannot tell a missing file from an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gives the bytes of the entries as they lie in memory, four for each entry in the machine's byte
// order, to compare with or write as a corrections file.
std::string Words32(const std::vector<uint32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

class StaticVocabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous session and trigram constructor are process-wide state, so both are saved here
    // and put back in TearDown. Otherwise later tests would run with this fixture's objects.
    previous_session_ = setSessionState(&session_);
    previous_trigram_ = RegisterLmConstructor(kLmTrigram, [](int) -> std::unique_ptr<LM_Base> {
      return std::make_unique<FlatLm>();
    });
    ASSERT_NO_FATAL_FAILURE(toy_cloud_fixture::Install(session_, dir_, trans_, cloud_, pool_path_));
  }
  // Undoes SetUp in reverse. The vocabulary goes first, while the cloud and session it was defined
  // with still exist; its destructor may also write the corrections file, which needs the
  // directory.
  void TearDown() override {
    vocab_.reset();
    toy_cloud_fixture::Remove(session_, trans_, cloud_);
    RegisterLmConstructor(kLmTrigram, previous_trigram_);
    setSessionState(previous_session_);
  }

  // Writes v as "v.vid" and defines a fresh vocabulary from it.
  int Define(const StaticVocab& v, short pool = kToyPool, const char* corrections = nullptr,
             int type = kTaskType, int externals = 1, int keep = 20) {
    return DefineFile(fixtures::WriteStaticVocab(dir_.path(), "v", v), pool, corrections, type, externals, keep);
  }
  // Returns -100 when the stanza file itself cannot be opened, which keeps that failure apart from
  // the codes of DefineStatic.
  int DefineFile(const std::string& path, short pool, const char* corrections, int type, int externals,
                 int keep) {
    // The vocabulary holds a user of its pool, as the task set-up gives it.
    if (pool == kToyPool) cloud_->Add_Pool(pool_path_.c_str(), 0);
    // The old vocabulary is destroyed before the new one is defined, so a changed corrections
    // table reaches its file before that file is read again.
    vocab_.reset();
    auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, keep);
    if (resolve->open(path.c_str(), kStanzaReadOnly) != 0) return -100;
    vocab_ = std::make_unique<Probe>("text", type);
    vocab_->SetNumber(kNumber);
    // The tests below expect 0 for success, 2 when external words stay unbound, 3 for refused
    // tables or spellings, 5 for the models and 6 for the tree.
    const int rc = vocab_->DefineStatic(resolve.get(), corrections, pool, externals);
    // Taken when it keeps its buffers; else the caller's.
    if (vocab_->resolve_ == resolve.get()) resolve.release();
    return rc;
  }

  fixtures::TempDir dir_;
  Session session_;
  Session* previous_session_ = nullptr;
  LmConstructor previous_trigram_ = nullptr;
  std::unique_ptr<BsfTrans> trans_;
  std::unique_ptr<BsfCloud> cloud_;
  std::string pool_path_;
  std::unique_ptr<Probe> vocab_;
};

TEST_F(StaticVocabTest, ToyTextVocabularyLoadsWithItsTree) {
  fixtures::LogCapture cap;
  ASSERT_EQ(Define(toy::Vocabulary()), 0) << fixtures::Dump(cap);
  EXPECT_EQ(vocab_->Total_Words(), 6);
  EXPECT_EQ(vocab_->Total_Lexeme(), 6);
  // One fewer than the lexemes, because lexeme 0 belongs to the unknown word and has no baseform.
  EXPECT_EQ(vocab_->BaseformCount(), 5);
  EXPECT_EQ(vocab_->Wordnum("bad"), 3);
  EXPECT_EQ(vocab_->Wordnum("dab"), 5);
  EXPECT_TRUE(vocab_->In_Vocab("cab"));
  EXPECT_FALSE(vocab_->In_Vocab("abc"));
  EXPECT_EQ(vocab_->Flags(1), 0x10000000);
  ASSERT_NE(vocab_->Tree(), nullptr);
  EXPECT_EQ(vocab_->Tree()->header[FM_Item::kLexemes], 6);
  // Define permits external words by default, but the toy vocabulary marks none, so no slot table
  // is made.
  EXPECT_EQ(vocab_->ExternWord(), nullptr);
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  // The pool's phones behind the ids.
  EXPECT_EQ(cloud_->PPhones(vocab_->Bsfnum(3))[0], 3);
  // The tree as written: a, then b-a-d, c-a-b, d-a-b, one leaf each.
  using acoustic_fixture::FmLeaf;
  using acoustic_fixture::FmPhoneNode;
  const FM_Item& read = *vocab_->Tree();
  // A phone node's second value is the number of nodes below it. For "bad" the first phone has 3
  // below it (two phones and the leaf), the next has 2 and the last has 1. A leaf's second value
  // is the level of the node after it, here 1 because each word starts again at the root.
  const std::vector<int32_t> expected = {
      FmPhoneNode(toy::kA, 1), FmLeaf(2, 1), FmPhoneNode(toy::kB, 3), FmPhoneNode(toy::kA, 2),
      FmPhoneNode(toy::kD, 1), FmLeaf(3, 1), FmPhoneNode(toy::kC, 3), FmPhoneNode(toy::kA, 2),
      FmPhoneNode(toy::kB, 1), FmLeaf(4, 1), FmPhoneNode(toy::kD, 3), FmPhoneNode(toy::kA, 2),
      FmPhoneNode(toy::kB, 1), FmLeaf(5, 1)};
  EXPECT_EQ(std::vector<int32_t>(read.nodes, read.nodes + read.node_count()), expected);
}

// Leaves of words that end at a node come before its children and return
// to the level of the node that follows them.
TEST(StaticVocabFixture, TreeFromPhonesLaysOutAPrefixTree) {
  using acoustic_fixture::FmLeaf;
  using acoustic_fixture::FmPhoneNode;
  // The words are passed out of order, yet the leaves must come out as lexemes 1, 2, 3, 4,
  // following the phones.
  const std::vector<fixtures::TreeWord> words = {
      {4, std::string{9}}, {2, std::string{5, 7, 9}}, {1, std::string{5, 7}}, {3, std::string{5, 8}}};
  acoustic_fixture::FmTreeHeader h;
  h.lexemes = 5;
  h.phones = 10;
  h.silence = 2;
  // Phone 5 has the six nodes of three words below it. Leaf 1 ends 5-7 and is followed by phone 9
  // at level 3, so it carries 3. Leaf 2 is followed by phone 8 at level 2, and leaf 3 by the new
  // root phone 9 at level 1.
  const std::vector<int32_t> nodes = {FmPhoneNode(5, 6), FmPhoneNode(7, 3), FmLeaf(1, 3),
                                      FmPhoneNode(9, 1), FmLeaf(2, 2),      FmPhoneNode(8, 1),
                                      FmLeaf(3, 1),      FmPhoneNode(9, 1), FmLeaf(4, 1)};
  EXPECT_EQ(fixtures::FmTreeFromPhones(words, 5, 10, 2), acoustic_fixture::FmTreeFileBytes(h, nodes));
}

// The value "command" gives dictation without the no-halt bit; the other values tried, the empty
// one included, give both. The bits passed by the caller must survive next to these.
TEST_F(StaticVocabTest, VocabularyTypeSetsDictationBits) {
  constexpr int kDN = DC_Vocab::kDictation | DC_Vocab::kNoHalt;
  const struct {
    const char* value;
    int bits;
  } cases[] = {{"command", DC_Vocab::kDictation}, {"text", kDN}, {"", kDN}, {"grammar", kDN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    StaticVocab v = toy::Vocabulary();
    v.type = c.value;
    ASSERT_EQ(Define(v), 0);
    EXPECT_EQ(vocab_->Type(kDN), c.bits);
    EXPECT_EQ(vocab_->Type(kTaskType), kTaskType);
  }
}

TEST_F(StaticVocabTest, BsfnumOrsThePoolBits) {
  StaticVocab v = toy::Vocabulary();
  v.baseforms = {-1, 0, 1, -4, 3, 4};  // lexeme 3 disabled: its id was 2
  ASSERT_EQ(Define(v), 0);
  // Pool 1 becomes 0x100000, so id 4 reads back as 0x100004. Negative entries are returned as
  // stored, because adding pool bits would hide that they mark no usable baseform.
  const int bits = kToyPool << 20;
  EXPECT_EQ(vocab_->PoolBits(), bits);
  EXPECT_EQ(vocab_->Bsfnum(0), -1);
  EXPECT_EQ(vocab_->Bsfnum(3), -4);
  EXPECT_EQ(vocab_->Bsfnum(2), bits | 1);
  EXPECT_EQ(vocab_->Bsfnum(5), bits | 4);
  // The spelling is still in the word list, but its one lexeme is disabled, so the word does not
  // count as present.
  EXPECT_FALSE(vocab_->In_Vocab("bad"));
  EXPECT_TRUE(vocab_->In_Vocab("dab"));
  // Pool 0 adds nothing.
  v.fm_tree.clear();
  ASSERT_EQ(Define(v, -1), 0);
  EXPECT_EQ(vocab_->PoolBits(), 0);
  EXPECT_EQ(vocab_->Bsfnum(2), 1);
}

// Tables that index past what they describe are refused before use.
TEST_F(StaticVocabTest, BadTablesAreRefusedNamingTheFile) {
  // Each row breaks one table and names the file that must be reported. The limits are tried at
  // the first bad value: the pool has baseforms 0 to 4, so 5 is refused, and a word number equal
  // to kMaxWords is already too large.
  const struct {
    const char* name;
    std::function<void(StaticVocab&)> edit;
    const char* file;
  } cases[] = {
      {"baseforms one short", [](StaticVocab& v) { v.baseforms.pop_back(); }, "v.bnm"},
      {"baseforms one long", [](StaticVocab& v) { v.baseforms.push_back(0); }, "v.bnm"},
      {"words decrease", [](StaticVocab& v) { v.words = {0, 1, 3, 2, 4, 5}; }, "v.l2w"},
      {"lexeme 0 not on word 0", [](StaticVocab& v) { v.words = {1, 1, 2, 3, 4, 5}; }, "v.l2w"},
      {"negative word", [](StaticVocab& v) { v.words = {0, -1, 2, 3, 4, 5}; }, "v.l2w"},
      {"word past the word space", [](StaticVocab& v) { v.words.back() = DC_Vocab::kMaxWords; }, "v.l2w"},
      {"16-bit words decrease",
       [](StaticVocab& v) {
         // The 16-bit form is stored in a file of its own, so the message must name v.wnm instead
         // of v.l2w.
         v.words_16bit = true;
         v.words = {0, 2, 1, 3, 4, 5};
       },
       "v.wnm"},
      {"empty word table", [](StaticVocab& v) { v.words.clear(); }, "v.l2w"},
      {"baseform past the pool", [](StaticVocab& v) { v.baseforms[4] = 5; }, "v.bnm"},
      {"more flags than lexemes", [](StaticVocab& v) { v.flags.push_back(0); }, "v.flg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StaticVocab v = toy::Vocabulary();
    c.edit(v);
    fixtures::LogCapture cap;
    EXPECT_EQ(Define(v), 3);
    // Exactly one message is expected, so a refusal must stop at the first bad table and give both
    // the path and the method.
    const auto bad = fixtures::Messages(cap, KDZAE0009W);
    ASSERT_EQ(bad.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(bad[0].find(dir_.file(c.file)), std::string::npos) << bad[0];
    EXPECT_NE(bad[0].find("DC_Vocab::DefineStatic"), std::string::npos) << bad[0];
  }
}

// The vocabulary has six words, so map entries 0 to 5 are valid and 6 is the first refused. Bad
// entries log a bad-data message, whereas a map of the wrong length is refused with the same code
// but without that message.
TEST_F(StaticVocabTest, TopicWordMapIsChecked) {
  const struct {
    const char* name;
    std::vector<int32_t> map;
    bool narrow;
    int rc;
    int bad_data;
  } cases[] = {
      // A good map reaches the models, which need the owner's mixture.
      {"in range", {0, 1, 2, 3, 4, 5}, false, 5, 0},
      {"16-bit in range", {0, 5, 4, 3, 2, 1}, true, 5, 0},
      {"entry past the words", {0, 1, 2, 3, 4, 6}, false, 3, 1},
      {"negative entry", {0, 1, -1, 3, 4, 5}, false, 3, 1},
      {"one short of the owner's words", {0, 1, 2, 3, 4}, false, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StaticVocab v = toy::Vocabulary();
    v.word_map = c.map;
    v.word_map_16bit = c.narrow;
    fixtures::LogCapture cap;
    // The owner's mixture is not set up here, so code 5 means that the map passed its checks and
    // the definition went on to the models.
    ASSERT_EQ(Define(v, kToyPool, nullptr, kTopicFlags), c.rc) << fixtures::Dump(cap);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0009W), c.bad_data);
    if (c.rc == 5) {
      EXPECT_EQ(fixtures::Count(cap, KDZAE0169W), 1);
      EXPECT_EQ(vocab_->MapWord(1), c.map[1]);
    }
  }
}

TEST_F(StaticVocabTest, TooFewSpellingsAreRefused) {
  StaticVocab v = toy::Vocabulary();
  // Leaves five spellings for six words.
  v.spellings.pop_back();
  fixtures::LogCapture cap;
  EXPECT_EQ(Define(v), 3);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0150W), 1) << fixtures::Dump(cap);
  // Offsets pointing past the spellings are refused too.
  v = toy::Vocabulary();
  // The last offset, 400, lies far beyond the few short toy spellings.
  v.offsets = {0, 4, 14, 16, 20, 400};
  cap.clear();
  EXPECT_EQ(Define(v), 3);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0150W), 1) << fixtures::Dump(cap);
}

TEST_F(StaticVocabTest, SpellingsWithoutOffsetsAndSixteenBitWords) {
  StaticVocab v = toy::Vocabulary();
  v.with_offsets = false;
  v.words_16bit = true;
  ASSERT_EQ(Define(v), 0);
  EXPECT_EQ(vocab_->Wordnum("cab"), 4);
  // Given a number instead of a spelling, Wordnum takes a lexeme and returns its word; in the toy
  // vocabulary the two numbers are equal.
  EXPECT_EQ(vocab_->Wordnum(5), 5);
}

TEST_F(StaticVocabTest, PoolFromTheSameFileLendsItsSpellings) {
  // One stanza file holds the pool and the vocabulary; the vocabulary's own
  // spellings file does not exist, so only the lent buffer can serve.
  const fixtures::StaticPool pool = toy::Pool();
  std::string pool_text = fixtures::WriteStaticPool(dir_.path(), "both", pool);
  const std::string pool_stanzas = Slurp(pool_text);
  StaticVocab v = toy::Vocabulary();
  v.leading_text = pool_stanzas;
  v.spellings_file = "missing.spl";
  // Word 0 shares the first pool spelling; the rest follow the pool.
  v.offsets = {0, 0, 10, 12, 16, 20};
  const std::string path = fixtures::WriteStaticVocab(dir_.path(), "both", v);
  const int number = cloud_->Add_Pool(path.c_str(), 0);
  // The temporary pool has number 0 and the toy pool 1, so this one must be 2.
  ASSERT_EQ(number, 2);
  ASSERT_EQ(DefineFile(path, static_cast<short>(number), nullptr, kTaskType, 1, 20), 0);
  const char* lent = cloud_->Pool(number)->SpellBuf();
  // Compares addresses, not text, which shows that the vocabulary points into the pool's buffer
  // and holds no copy. The pool must therefore outlive it.
  EXPECT_EQ(vocab_->Spellings()->Get(3), lent + 12);
  EXPECT_EQ(vocab_->Wordnum("cab"), 4);
  // Another pool does not lend: the missing file fails the definition.
  fixtures::LogCapture cap;
  // The same file is defined with the toy pool, which was not read from it, so the vocabulary
  // needs its own spellings.
  EXPECT_EQ(DefineFile(path, kToyPool, nullptr, kTaskType, 1, 20), 3);
}

TEST_F(StaticVocabTest, ExternalWordsGetSlots) {
  StaticVocab v = toy::Vocabulary();
  // Lexemes 3 and 5 are marked as external, so their words 3 and 5 should each receive a slot.
  v.flags = {0, 0x10000000, 0, DC_Vocab::kExternalWord, 0, DC_Vocab::kExternalWord};
  // No grammar file exists for the externals: the slots stay unbound.
  ASSERT_EQ(Define(v), 2);
  ASSERT_NE(vocab_->ExternWord(), nullptr);
  // Both arrays start with the number of slots: two, followed by words 3 and 5 here and by two
  // unbound entries in ExternVocs(). Code 2 still leaves a vocabulary whose tables can be read.
  EXPECT_EQ(std::vector<int32_t>(vocab_->ExternWord(), vocab_->ExternWord() + 3), (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(std::vector<int32_t>(vocab_->ExternVocs(), vocab_->ExternVocs() + 3), (std::vector<int32_t>{2, -1, -1}));
  // With externals turned off, the same flags create no slots, and the missing grammar files no
  // longer matter.
  ASSERT_EQ(Define(v, kToyPool, nullptr, kTaskType, 0), 0);
  EXPECT_EQ(vocab_->ExternWord(), nullptr);
}

TEST_F(StaticVocabTest, ModelAndTreeFailuresAreReported) {
  StaticVocab v = toy::Vocabulary();
  // Without the zero-gram the models cannot be built, which ends in code 5 before any complaint
  // about the tree.
  v.zero_gram = false;
  fixtures::LogCapture cap;
  EXPECT_EQ(Define(v), 5);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0169W), 1) << fixtures::Dump(cap);

  v = toy::Vocabulary();
  v.fm_tree = "not a tree";
  cap.clear();
  EXPECT_EQ(Define(v), 6);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0156W), 1) << fixtures::Dump(cap);
  // Without a pool no tree is read.
  EXPECT_EQ(Define(v, -1), 0);

  v = toy::Vocabulary();
  v.fm_tree.clear();
  v.zero_gram = false;
  // kLoadOnly skips the model step, so the missing zero-gram that gave code 5 above is accepted.
  EXPECT_EQ(Define(v, kToyPool, nullptr, DC_Vocab::kLoadOnly), 0);
  EXPECT_EQ(vocab_->Tree(), nullptr);
}

// An FM Tree file laid out for a larger phone set than the session's model
// is refused: the fast match would index the model's phone scores with it.
TEST_F(StaticVocabTest, TreeBeyondTheModelsPhonesIsRefused) {
  struct Case {
    const char* name;
    int32_t phones;
    int32_t silence;
    unsigned char phone;
  };
  // The first row has a word that uses phone 30 with the model's own silence phone. The second
  // uses phones the model has but declares silence phone 200. Either one alone must be enough to
  // refuse the tree.
  const Case cases[] = {
      {"phone past the model's", 40, toy::kSilencePhone, 30},
      {"silence phone past the model's", 256, 200, toy::kD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaticVocab v = toy::Vocabulary();
    v.fm_tree = fixtures::FmTreeFromPhones({{2, std::string(1, static_cast<char>(toy::kA))},
                                            {3, std::string(1, static_cast<char>(c.phone))}},
                                           6, c.phones, c.silence);
    fixtures::LogCapture cap;
    EXPECT_EQ(Define(v), 6);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0156W), 1) << fixtures::Dump(cap);
    // Two messages are expected: this one besides the general tree failure that an unreadable file
    // also logs.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0088W), 1) << fixtures::Dump(cap);
  }
}

TEST_F(StaticVocabTest, ResolverWithoutKeptBuffersStillLoads) {
  fixtures::LogCapture cap;
  // The last argument keeps no buffers in the resolver, so the vocabulary does not take it over
  // and DefineFile frees it on return. The lookups below therefore run after the resolver is gone.
  ASSERT_EQ(DefineFile(fixtures::WriteStaticVocab(dir_.path(), "v", toy::Vocabulary()), kToyPool, nullptr,
                       kTaskType, 1, 0),
            0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0182W), 1) << fixtures::Dump(cap);
  EXPECT_EQ(vocab_->Wordnum("dab"), 5);
  EXPECT_EQ(vocab_->Bsfnum(5), (kToyPool << 20) | 4);
}

// A table is used from a limit of 2 upwards, and limits above 15 are cut to 15, the largest value
// that fits the low four bits of an entry. A limit of 0 or 1 is stored but gives no table and no
// file path.
TEST_F(StaticVocabTest, CorrectionLimitChoosesTheTable) {
  const std::string prefix = dir_.file("user");
  const struct {
    const char* value;
    int limit;
    bool table;
  } cases[] = {{"1", 1, false}, {"0", 0, false}, {"2", 2, true}, {"3", 3, true}, {"15", 15, true}, {"16", 15, true},
               {"400", 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    StaticVocab v = toy::Vocabulary();
    v.correction_limit = c.value;
    ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
    EXPECT_EQ(vocab_->correction_limit_, c.limit);
    // No corrections file exists in this directory, so a table that is used starts with the
    // default room of 100.
    EXPECT_EQ(vocab_->corrections_capacity_, c.table ? 100 : 0);
    EXPECT_EQ(std::string(vocab_->FilePath()), c.table ? prefix + ".crc" : std::string());
  }
  // Without a prefix nothing is read.
  StaticVocab v = toy::Vocabulary();
  v.correction_limit = "3";
  ASSERT_EQ(Define(v), 0);
  EXPECT_EQ(vocab_->corrections_capacity_, 0);
}

TEST_F(StaticVocabTest, FunctionWordsSeedANewTableThatIsWrittenOnDestruction) {
  const std::string prefix = dir_.file("user");
  StaticVocab v = toy::Vocabulary();
  v.correction_limit = "3";
  // Unknown and empty spellings are skipped, and the repeated "a" gives one entry.
  v.function_words = {"dab", "a", "unknown", "a", ""};
  ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
  // An entry is the word number times 16 plus a count, seeded at 15. "a" is word 2 and gives 47;
  // "dab" is word 5 and gives 95. The entries are ordered by word, although "dab" was listed
  // first.
  const std::vector<uint32_t> seeded = {2 * 16 + 15, 5 * 16 + 15};
  EXPECT_EQ(vocab_->Corrections(), seeded);
  EXPECT_EQ(vocab_->corrections_dirty_, 1);
  // Destruction writes the changed table without a call to Flush.
  vocab_.reset();
  EXPECT_EQ(Slurp(prefix + ".crc"), Words32(seeded));

  // An existing file is the table as it stands: the function words are not read.
  const std::vector<uint32_t> stored = {0x13, 0x1000042, 0x2000051};
  {
    std::ofstream(prefix + ".crc", std::ios::binary) << Words32(stored);
  }
  ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
  EXPECT_EQ(vocab_->Corrections(), stored);
  // A table read from a file gets room for exactly its three entries, not the default 100.
  EXPECT_EQ(vocab_->corrections_capacity_, 3);
  EXPECT_EQ(vocab_->corrections_dirty_, 0);
}

// An empty new table is not marked as changed, so neither Flush nor the destructor creates a file
// for it.
TEST_F(StaticVocabTest, NoFunctionWordsGiveAnEmptyUnchangedTable) {
  const std::string prefix = dir_.file("user");
  StaticVocab v = toy::Vocabulary();
  v.correction_limit = "3";
  ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
  EXPECT_EQ(vocab_->corrections_count_, 0);
  EXPECT_EQ(vocab_->corrections_capacity_, 100);
  EXPECT_EQ(vocab_->corrections_dirty_, 0);
  EXPECT_EQ(vocab_->Flush(), 0);
  vocab_.reset();
  // Checks that the file can be opened, because Slurp would return the same empty string for a
  // missing file as for an empty one.
  EXPECT_FALSE(std::ifstream(prefix + ".crc").good());
}

// Counts the steps the file replacement reaches, failing one.
const char* g_failing_step = nullptr;
// A nonzero result makes the named step fail. With g_failing_step null, the steps go through.
int FailStep(const char* step) { return g_failing_step && std::strcmp(step, g_failing_step) == 0 ? 5 : 0; }

TEST_F(StaticVocabTest, FlushKeepsTheOldFileAndTheMarkWhenWritingFails) {
  const std::string prefix = dir_.file("user");
  StaticVocab v = toy::Vocabulary();
  v.correction_limit = "3";
  v.function_words = {"bad"};
  ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
  // Written after Define on purpose: had the file existed earlier, it would have been loaded as
  // the table and the function word ignored.
  const std::string old = Words32({7});
  { std::ofstream(prefix + ".crc", std::ios::binary) << old; }
  // The hook is process-wide, so the previous one is kept and put back before the successful
  // Flush.
  FileWriteFault previous = SetFileWriteFault(FailStep);
  for (const char* step : {"open", "write", "rename"}) {
    SCOPED_TRACE(step);
    g_failing_step = step;
    EXPECT_EQ(vocab_->Flush(), -1);
    // The mark has to survive a failure, or the next Flush would take the table as saved and the
    // corrections would be lost.
    EXPECT_EQ(vocab_->corrections_dirty_, 1);
    EXPECT_EQ(Slurp(prefix + ".crc"), old);
  }
  g_failing_step = nullptr;
  SetFileWriteFault(previous);
  EXPECT_EQ(vocab_->Flush(), 0);
  EXPECT_EQ(vocab_->corrections_dirty_, 0);
  // "bad" is word 3, so its single entry is 3 * 16 + 15 = 63.
  EXPECT_EQ(Slurp(prefix + ".crc"), Words32({3 * 16 + 15}));
  // Unchanged: nothing is written.
  { std::ofstream(prefix + ".crc", std::ios::binary) << old; }
  // Putting the old bytes back makes a write visible: if Flush wrote an unchanged table, the file
  // would hold 63 again instead of 7.
  EXPECT_EQ(vocab_->Flush(), 0);
  EXPECT_EQ(Slurp(prefix + ".crc"), old);
}

TEST_F(StaticVocabTest, FlushIntoAMissingDirectoryFails) {
  // The directory "gone" does not exist. Define still succeeds, since a file that cannot be read
  // just means a new table; the failure appears when Flush tries to write.
  const std::string prefix = dir_.file("gone/user");
  StaticVocab v = toy::Vocabulary();
  v.correction_limit = "3";
  v.function_words = {"a"};
  ASSERT_EQ(Define(v, kToyPool, prefix.c_str()), 0);
  EXPECT_EQ(vocab_->Flush(), -1);
  EXPECT_EQ(vocab_->corrections_dirty_, 1);
}

}  // namespace dc_vocab_static_test
