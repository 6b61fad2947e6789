/*
 * Checks how a vocabulary builds its lexeme table (rows of word and baseform id, row 0 kept for
 * word 0) and the fast match tree over it. Env supplies a current session with a baseform cloud,
 * and Vocab opens the protected tables so that tests can insert rows or plant a package. The table
 * is filled either by FindBsfs, which looks up spellings in the cloud, or by LoadBsfs, which takes
 * ready tables from a package. UpdateFM must follow an insertion to bring the tree in line.
 * RebuiltLeaves gives the reference: a tree built from scratch over the same rows must have the
 * same leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/fm_tree_files.h"
#include "acoustic_fixture/package_writer.h"
#include "../match/fm_item_test_util.h"
#include "bsf_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "foundation/message_ids.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_pkg.h"

namespace dc_vocab_lexemes_test {

using namespace bsf_cloud_fixture;

// A session whose cloud holds the toy translator; current while alive.
struct Env {
  Cloud c;
  Session session;
  SessionContext* previous = nullptr;
  explicit Env(const acoustic_fixture::TranslatorFiles& files = acoustic_fixture::ToyTranslatorFiles()) : c(files) {
    // The current session is kept so that the destructor can put it back; the member session dies
    // with Env and must not stay current.
    previous = SessionContext::SetCurrent(&session);
    session.setBaseformCloud(c.cloud.get());
  }
  ~Env() {
    session.setBaseformCloud(nullptr);
    SessionContext::SetCurrent(previous);
  }
  // Ids of every baseform of spelling, in the cloud's order.
  std::vector<int> Ids(const char* spelling) {
    std::vector<int> out;
    BsfCloudIterator it;
    // The first call names the spelling; the following ones pass null to go on from the iterator's
    // position. A negative id ends the search, so a spelling without baseforms gives an empty
    // list.
    for (int id = c.cloud->Find_Baseform(it, spelling, 0, 0, 0, 0); id >= 0;
         id = c.cloud->Find_Baseform(it, nullptr, 0, 0, 0, 0))
      out.push_back(id);
    return out;
  }
};

// A vocabulary over the given spellings (word i = spellings[i]) whose tables
// the test may edit the way word editing does.
class Vocab : public DC_Vocab {
 public:
  // Tests rely on word i being spellings[i], and the lists they pass are in ascending order. The
  // default number 4 appears as V5 in messages, which count from one.
  Vocab(const std::vector<std::string>& spellings, int type = kCommand, int number = 4) : DC_Vocab("cmd", type) {
    Spellings()->Initialize(0, 0, kWlAppendable | kWlSorted);
    for (const std::string& s : spellings) Spellings()->AddSorted(s.c_str(), 0, 0);
    SetNumber(number);
  }
  // Inserts rows (word, id) at lexeme at.
  void InsertRows(int at, int word, const std::vector<int>& ids) {
    // Changes only the word and baseform tables and the lexeme count. Flags and tree stay as they
    // were, so the caller has to run UpdateFM before the tree matches the rows again.
    const int k = static_cast<int>(ids.size());
    if (lexeme_count_ + k > lexeme_capacity_) Of_Expand(lexeme_count_ + k + 100);
    // Goes from the last row down, so that no row is overwritten before it has moved. With 5 rows
    // and 2 inserted at row 3, row 4 moves to 6 and row 3 to 5, which frees rows 3 and 4.
    for (int r = lexeme_count_ - 1; r >= at; --r) {
      words_[r + k] = words_[r];
      baseforms_[r + k] = baseforms_[r];
    }
    for (int i = 0; i < k; ++i) {
      words_[at + i] = word;
      baseforms_[at + i] = ids[static_cast<std::size_t>(i)];
    }
    lexeme_count_ += k;
  }
  // The tests pass a new FilePKG and do not delete it themselves.
  void TakePackage(FilePKG* package) { package_ = package; }
  const void* WordTable() const { return words_; }
  // Rows as (word, stored id).
  std::vector<std::pair<int, int>> Rows() const {
    std::vector<std::pair<int, int>> out;
    for (int r = 0; r < Total_Lexeme(); ++r) out.emplace_back(Wordnum(r), Bsfnum(r));
    return out;
  }
};

// Leaves as (lexeme, phone path), sorted.
std::vector<std::pair<int, std::string>> Leaves(const FM_Item& tree) {
  std::vector<std::pair<int, std::string>> out = fmtest::Leaves(tree);
  // Sorting makes two trees comparable even when their nodes come in a different order.
  std::sort(out.begin(), out.end());
  return out;
}

// The leaves a tree built from scratch over v's tables has.
std::vector<std::pair<int, std::string>> RebuiltLeaves(Env& env, const DC_Vocab& v) {
  std::vector<int> ids;
  for (int r = 0; r < v.Total_Lexeme(); ++r) ids.push_back(v.Bsfnum(r));
  FM_Item fresh(v.Number(), "fresh");
  // Uses the ids stored in v, not a new lookup, so a difference in leaves points to the tree and
  // not to the rows.
  EXPECT_EQ(fresh.Define_Vocab(v.Total_Lexeme(), ids.data(), 0, env.c.cloud.get(), env.c.trans.get()), 0);
  return Leaves(fresh);
}

constexpr int kWordZero = 0;  // a named int: a bare 0 would also be a null spelling
// "zzz" has no baseform in the toy pool, which makes word 5 the missing word of the tests;
// AddBadPool gives it one that the tree builder refuses.
const std::vector<std::string> kWords = {"???", "a", "bad", "cab", "dab", "zzz"};

// Copies the values in the machine's own byte order, 4 bytes each: {0, 1, 2} becomes 12 bytes,
// which a test can also search for in the package.
std::string Words32(const std::vector<int32_t>& values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

void AddToyPool(Env& env) {
  ASSERT_EQ(env.c.loaded, 0);
  // The number of baseforms matters to the tests: "cab" has three and so takes three lexemes,
  // while "a", "bad" and "dab" have one each.
  ASSERT_GE(env.c.AddUserPool("toy.ppl", {{"a", "", P({kA})},
                                          {"bad", "", P({kB, kA, kD})},
                                          {"cab", "", P({kC, kA, kB})},
                                          {"cab", "", P({kC, kE, kB})},
                                          {"cab", "", P({kC, kA, kB, kX})},
                                          {"dab", "", P({kD, kA, kB})}}),
            0);
}

TEST(DcVocabLexemes, FindBsfsBuildsRowsPerWord) {
  struct Row {
    int word;
    int nth;  // baseform of its spelling in the cloud's order, -1 none
  };
  struct Case {
    const char* name;
    std::vector<int> words;
    std::vector<Row> rows;  // after lexeme 0
    int missing;
    int word_count;
    int unsorted_warnings;
  };
  // The word count is word 0 plus the different words that got a baseform. {1, 2, 2, 4} gives 0,
  // 1, 2 and 4, so 4; {1, 5} gives 2, as word 5 has a row but no baseform. Words have to arrive in
  // ascending order: a repeated word is dropped without a message, a lower one with a warning.
  const std::vector<Case> cases = {
      {"duplicate skipped silently", {1, 2, 2, 4}, {{1, 0}, {2, 0}, {4, 0}}, 0, 4, 0},
      {"lower word after higher skipped", {4, 2}, {{4, 0}}, 0, 2, 1},
      {"three baseforms, three adjacent lexemes", {3}, {{3, 0}, {3, 1}, {3, 2}}, 0, 2, 0},
      {"last word without baseform closes the table", {1, 5}, {{1, 0}, {5, -1}}, 1, 2, 0},
      {"nothing found", {5}, {{5, -1}}, 1, 1, 0},
      {"no words", {}, {}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    AddToyPool(env);
    Vocab v(kWords);
    fixtures::LogCapture cap;
    std::vector<int> words = c.words;
    // Starts at a value no case expects, so that a count left unwritten is noticed even where 0 is
    // expected.
    int missing = -7;
    _TQ_VOCWORD* records = nullptr;
    ASSERT_EQ(v.FindBsfs(static_cast<int>(words.size()), words.data(), 0, nullptr, &missing, &records), 0);

    std::vector<std::pair<int, int>> expected = {{0, -1}};
    for (const Row& r : c.rows)
      expected.emplace_back(r.word, r.nth < 0 ? -1 : env.Ids(kWords[static_cast<std::size_t>(r.word)].c_str())
                                                          .at(static_cast<std::size_t>(r.nth)));
    EXPECT_EQ(v.Rows(), expected);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(v.Total_Words(), c.word_count);
    int with_baseform = 0;
    for (const Row& r : c.rows) with_baseform += r.nth >= 0;
    EXPECT_EQ(v.BaseformCount(), with_baseform);
    for (const Row& r : c.rows) EXPECT_EQ(v.In_Vocab(r.word) != 0, r.nth >= 0) << r.word;
    EXPECT_EQ(v.In_Vocab(kWordZero), 0);

    const auto warned = fixtures::Messages(cap, KDZAE0180W);
    ASSERT_EQ(static_cast<int>(warned.size()), c.unsorted_warnings);
    if (!warned.empty()) {
      EXPECT_NE(warned[0].find("Vocabulary V5 s not sorted."), std::string::npos) << warned[0];
    }

    // The records are allocated even when no word is missing, so the caller has to free them in
    // every case here.
    ASSERT_NE(records, nullptr);
    if (c.missing > 0) {
      EXPECT_STREQ(records[0].spelling, "zzz");
      // The length includes the terminating zero: three letters and one byte.
      EXPECT_EQ(records[0].spelling_len, 4);
    }
    tq_delete(records);
    ASSERT_NE(v.Tree(), nullptr);
    EXPECT_EQ(Leaves(*v.Tree()), RebuiltLeaves(env, v));
  }
}

TEST(DcVocabLexemes, FindBsfsFlagTable) {
  struct Case {
    const char* name;
    std::vector<int> flags;
    int flag_count;
    std::vector<int> per_lexeme;  // Flags(r) for every lexeme
  };
  // Words 1, 2, 4 give lexemes 0 .. 3.
  const std::vector<Case> cases = {
      {"no flags", {}, 0, {0, 0, 0, 0}},
      {"only zero flags", {0, 0, 0}, 0, {0, 0, 0, 0}},
      {"trailing zeros cut the table", {7, 0, 0}, 2, {0, 7, 0, 0}},
      {"table ends before the next word", {0, 9}, 3, {0, 0, 9, 0}},
      {"last word flagged", {1, 2, 3}, 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    AddToyPool(env);
    Vocab v(kWords);
    std::vector<int> words = {1, 2, 4};
    std::vector<int> flags = c.flags;
    int missing = 0;
    ASSERT_EQ(v.FindBsfs(3, words.data(), static_cast<int>(flags.size()), flags.data(), &missing, nullptr), 0);
    EXPECT_EQ(v.FlagCount(), c.flag_count);
    std::vector<int> got;
    for (int r = 0; r < v.Total_Lexeme(); ++r) got.push_back(v.Flags(r));
    EXPECT_EQ(got, c.per_lexeme);
  }
}

// With liaisons every lexeme gets a flag row, the given flags ORed with
// the word's liaison class and acceptor bit.
TEST(DcVocabLexemes, FindBsfsAddsLiaisonFlags) {
  acoustic_fixture::TranslatorFiles files = acoustic_fixture::ToyTranslatorFiles();
  files.maps.clear();
  files.liaisons = {{"Number", "2"}, {"L1", "u"}, {"L2", "d"}, {"Number of Acceptors", "2"}, {"Acceptors", "a o"}};
  files.generate = {{"Always_L1", ".s"}, {"Always_L2", "s."}};
  Env env(files);
  ASSERT_EQ(env.c.loaded, 0);
  ASSERT_GE(env.c.AddUserPool("liaison.ppl", {{"bus", "", P({kA, kB})}, {"sas", "", P({kE})}}), 0);
  Vocab v({"???", "bus", "sas"});
  std::vector<int> words = {1, 2};
  std::vector<int> flags = {0x5, 0};
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(2, words.data(), 2, flags.data(), &missing, nullptr), 0);
  ASSERT_EQ(v.Total_Lexeme(), 3);
  // The liaison table covers all lexemes, so the count is 3 although the second given flag is 0.
  EXPECT_EQ(v.FlagCount(), 3);
  constexpr int kAcceptorBit = 0x8000000;
  EXPECT_EQ(v.Flags(0), 0);
  // The class number starts at bit 24 and leaves the given flags below it untouched: 0x5 |
  // 0x1000000 | 0x8000000 = 0x9000005.
  EXPECT_EQ(v.Flags(1), 0x5 | (1 << 24) | kAcceptorBit);
  EXPECT_EQ(v.Flags(2), 2 << 24);
}

TEST(DcVocabLexemes, TooManyWordsRefused) {
  Env env;
  Vocab v(kWords);
  fixtures::LogCapture cap;
  int missing = 0;
  int word = 1;
  for (auto load : {&DC_Vocab::FindBsfs, &DC_Vocab::LoadBsfs}) {
    // The array behind &word holds a single int, so the count has to be refused before any word is
    // read.
    EXPECT_EQ((v.*load)(DC_Vocab::kMaxWords, &word, 0, nullptr, &missing, nullptr), 2);
  }
  const auto warned = fixtures::Messages(cap, KDZAE0173W);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_NE(warned[0].find("More than 1048576 words in a vocabulary."), std::string::npos) << warned[0];
  // A refused call does not even create lexeme 0.
  EXPECT_EQ(v.Total_Lexeme(), 0);
}

TEST(DcVocabLexemes, OnlyLexemeZero) {
  Env env;
  AddToyPool(env);
  Vocab v(kWords);
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(0, nullptr, 0, nullptr, &missing, nullptr), 0);
  EXPECT_EQ(v.Total_Lexeme(), 1);
  // With only row 0 present, a word would be inserted at row 1, and the answer is that row
  // negated. Word 0 gets the same answer although it has a row.
  for (int word : {0, 1, 3, 1000}) EXPECT_EQ(v.First_Lexeme(word), -1) << word;
  EXPECT_EQ(v.In_Vocab(kWordZero), 0);
  EXPECT_TRUE(v.Is_Empty());
}

TEST(DcVocabLexemes, FirstLexemeFindsTheFirstOfAWord) {
  Env env;
  AddToyPool(env);
  Vocab v(kWords);
  std::vector<int> words = {1, 3, 4};
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(3, words.data(), 0, nullptr, &missing, nullptr), 0);
  // Lexemes: 0 (0), 1 (1), 2..4 (3), 5 (4).
  const std::vector<std::pair<int, int>> cases = {{1, 1}, {3, 2}, {4, 5}, {2, -2}, {5, -6}, {0, -1}};
  for (const auto& [word, first] : cases) EXPECT_EQ(v.First_Lexeme(word), first) << word;
}

TEST(DcVocabLexemes, ResetDropsTreeAndTablesKeepsCounts) {
  Env env;
  AddToyPool(env);
  Vocab v(kWords);
  std::vector<int> words = {1, 3};
  std::vector<int> flags = {1, 2};
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(2, words.data(), 2, flags.data(), &missing, nullptr), 0);
  ASSERT_NE(v.Tree(), nullptr);
  v.Reset();
  EXPECT_EQ(v.Tree(), nullptr);
  EXPECT_EQ(v.WordTable(), nullptr);
  // Five rows: word 0, "a" and the three of "cab". The flag given for "cab" goes to all three of
  // its lexemes, which takes the flag count to 5 as well. After Reset the counts no longer mean
  // that there are tables to read.
  EXPECT_EQ(v.Total_Lexeme(), 5);
  EXPECT_EQ(v.Total_Words(), 3);
  EXPECT_EQ(v.FlagCount(), 5);
}

// Inserting words one at a time, each with a tree for its rows merged into
// the old one, gives the leaves of a tree built over the whole table.
TEST(DcVocabLexemes, UpdatedTreeMatchesFullRebuild) {
  for (int type : {DC_Vocab::kCommand, DC_Vocab::kGrammar}) {
    SCOPED_TRACE(type);
    Env env;
    ASSERT_EQ(env.c.loaded, 0);
    // The seed is fixed for each type, so a failing run can be repeated. std::shuffle may give
    // another order with another standard library.
    std::mt19937 random(20261215u + static_cast<unsigned>(type));
    std::vector<std::string> spellings = {"???"};
    std::vector<fixtures::PoolRecord> records;
    for (int i = 0; i < 40; ++i) {
      char name[8];
      // Two digits keep the names in ascending order ("w02" before "w10"), so "w00" is word 1 and
      // "w39" is word 40.
      std::snprintf(name, sizeof name, "w%02d", i);
      spellings.push_back(name);
      const int forms = 1 + static_cast<int>(random() % 2);
      for (int f = 0; f < forms; ++f) {
        std::string phones;
        const int length = 1 + static_cast<int>(random() % 4);
        for (int p = 0; p < length; ++p) phones.push_back(static_cast<char>(kX + random() % (kU - kX + 1)));
        records.push_back({name, "", phones});
      }
    }
    ASSERT_GE(env.c.AddUserPool("many.ppl", records), 0);
    Vocab v(spellings, type);

    std::vector<int> order;
    for (int w = 1; w <= 40; ++w) order.push_back(w);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int> initial(order.begin(), order.begin() + 8);
    // FindBsfs skips a word that follows a higher one, so the shuffled choice has to be sorted
    // first.
    std::sort(initial.begin(), initial.end());
    int missing = 0;
    ASSERT_EQ(v.FindBsfs(8, initial.data(), 0, nullptr, &missing, nullptr), 0);
    ASSERT_EQ(missing, 0);

    for (std::size_t i = 8; i < order.size(); ++i) {
      const int word = order[i];
      // The word is not in the table yet, so First_Lexeme gives its insertion row negated.
      const int at = -v.First_Lexeme(word);
      ASSERT_GT(at, 0);
      const std::vector<int> ids = env.Ids(spellings[static_cast<std::size_t>(word)].c_str());
      ASSERT_FALSE(ids.empty());
      v.InsertRows(at, word, ids);
      // The rows from at on have moved up by the number of new ids, so the update has to renumber
      // their leaves as well as add the new ones.
      ASSERT_EQ(v.UpdateFM(at, 0, static_cast<int>(ids.size())), 0);
      ASSERT_EQ(Leaves(*v.Tree()), RebuiltLeaves(env, v)) << "after word " << word;
    }
    EXPECT_EQ(v.Tree()->lexeme_count(), v.Total_Lexeme());
  }
}

// A baseform the tree builder refuses: phone 0, which only a pool kept in
// memory (the temporary pool) can hold.
int AddBadPool(Env& env) {
  // Returns 0 when the baseform is stored and -1 otherwise. The phone count is passed explicitly
  // because the phones contain a zero.
  if (env.c.cloud->Add_Pool("", 0) < 0 || env.c.cloud->TempPool() == nullptr) return -1;
  const unsigned char phones[] = {kA, 0};
  return env.c.cloud->TempPool()->Add("zzz", nullptr, phones, 4, 2) == 1 ? 0 : -1;
}

TEST(DcVocabLexemes, FailedUpdateKeepsTheOldTree) {
  Env env;
  AddToyPool(env);
  ASSERT_GE(AddBadPool(env), 0);
  const std::vector<int> bad = env.Ids("zzz");
  ASSERT_EQ(bad.size(), 1u);
  Vocab v(kWords);
  std::vector<int> words = {1, 2};
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(2, words.data(), 0, nullptr, &missing, nullptr), 0);
  const FM_Item* before = v.Tree();
  // The leaves are kept beside the pointer, because an unchanged pointer alone would not show a
  // tree altered in place.
  const auto leaves = Leaves(*before);

  fixtures::LogCapture cap;
  v.InsertRows(3, 5, bad);
  // Callers get 6 for a failed tree; the tree builder's own code, 8, appears only in the message.
  EXPECT_EQ(v.UpdateFM(3, 0, 1), 6);
  EXPECT_EQ(v.Tree(), before);
  EXPECT_EQ(Leaves(*v.Tree()), leaves);
  const auto warned = fixtures::Messages(cap, KDZAE0157W);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("FM update failed with return code 8 for 'cmd'."), std::string::npos) << warned[0];
}

TEST(DcVocabLexemes, FailedDefinitionWarns) {
  Env env;
  AddToyPool(env);
  ASSERT_GE(AddBadPool(env), 0);
  Vocab v(kWords);
  std::vector<int> words = {1, 5};
  int missing = 0;
  fixtures::LogCapture cap;
  EXPECT_EQ(v.FindBsfs(2, words.data(), 0, nullptr, &missing, nullptr), 6);
  // Word 5 does have a baseform here, so it does not count as missing; it is the tree that fails.
  EXPECT_EQ(missing, 0);
  const auto warned = fixtures::Messages(cap, KDZAE0156W);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("DC_Vocab::DefineFM"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("FM define failed with return code 8 for 'cmd'."), std::string::npos) << warned[0];
}

// The package's pool joins the cloud; its tables are used in place with
// the pool bits, and the tree comes from the package.
TEST(DcVocabLexemes, LoadBsfsTakesPackageTables) {
  Env env;
  AddToyPool(env);
  std::string bof, pbc;
  fixtures::PackagePoolMembers({P({kA}), P({kB, kA})}, &bof, &pbc);
  acoustic_fixture::FmTreeHeader header;
  header.lexemes = 3;
  header.phones = kToyPhones;
  const std::string fmc = acoustic_fixture::FmcEntryBytes(
      header, {acoustic_fixture::FmPhoneNode(kA, 1), acoustic_fixture::FmLeaf(1, 1), acoustic_fixture::FmPhoneNode(kB, 2),
               acoustic_fixture::FmPhoneNode(kA, 1), acoustic_fixture::FmLeaf(2, 1)});
  const std::string bytes = acoustic_fixture::PackageBytes(
      {{"tlb", Words32({-1, 0, 1})}, {"l2w", Words32({0, 1, 2})}, {"fmc", fmc}, {"bof", bof}, {"pbc", pbc}});
  // The vocabulary uses the tables inside bytes without copying them. bytes is declared first and
  // so outlives v.
  Vocab v(kWords);
  v.TakePackage(new FilePKG(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "pkg"));
  int missing = -7;
  // A non-null start value that is never read; null afterwards shows that LoadBsfs wrote it.
  _TQ_VOCWORD* records = reinterpret_cast<_TQ_VOCWORD*>(&missing);
  ASSERT_EQ(v.LoadBsfs(3, nullptr, 0, nullptr, &missing, &records), 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(records, nullptr);
  const int pool = PoolOf(v.PoolBits());
  ASSERT_GT(pool, 0);
  EXPECT_STREQ(env.c.cloud->Pool(pool)->Name(), "pkg");
  // The package stores plain pool entries. Entry 1 becomes (pool << 20) | 1 once the pool has its
  // number in the cloud, while -1 for lexeme 0 stays as it is.
  const std::vector<std::pair<int, int>> rows = {{0, -1}, {1, pool << 20}, {2, (pool << 20) | 1}};
  EXPECT_EQ(v.Rows(), rows);
  EXPECT_EQ(env.c.Phones(v.Bsfnum(2)), P({kB, kA}));
  EXPECT_EQ(v.Total_Words(), 3);
  EXPECT_EQ(v.BaseformCount(), 2);
  EXPECT_EQ(v.FlagCount(), 0);
  // The address of the l2w bytes inside the package; WordTable() must point there and not to a
  // copy.
  const std::size_t table = bytes.find(Words32({0, 1, 2}));
  EXPECT_EQ(v.WordTable(), bytes.data() + table);
  ASSERT_NE(v.Tree(), nullptr);
  const std::vector<std::pair<int, std::string>> leaves = {{1, P({kA})}, {2, P({kB, kA})}};
  EXPECT_EQ(Leaves(*v.Tree()), leaves);
}

TEST(DcVocabLexemes, LoadBsfsRefusesTablesThatDisagree) {
  struct Case {
    const char* name;
    bool with_l2w;
    std::vector<int32_t> tlb;
    std::vector<int32_t> l2w;
  };
  // The first case is the base for the others: three lexemes, words 0, 1, 2 and entries -1, 0, 1,
  // with one rule broken each time. The pool holds two baseforms, so entries 0 and 1 exist and 7
  // does not.
  const std::vector<Case> cases = {
      {"word table one row short", true, {-1, 0, 1}, {0, 1}},
      {"word table one row long", true, {-1, 0}, {0, 1, 2}},
      {"no word table", false, {-1, 0, 1}, {}},
      {"words decrease", true, {-1, 0, 1}, {0, 2, 1}},
      {"word beyond the word count", true, {-1, 0, 1}, {0, 1, 9}},
      {"lexeme 0 not on word 0", true, {-1, 0, 1}, {1, 1, 2}},
      {"baseform beyond the pool", true, {-1, 0, 7}, {0, 1, 2}},
  };
  std::string bof, pbc;
  fixtures::PackagePoolMembers({P({kA}), P({kB, kA})}, &bof, &pbc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    std::vector<acoustic_fixture::PackageItem> items = {{"bof", bof}, {"pbc", pbc}, {"tlb", Words32(c.tlb)}};
    if (c.with_l2w) items.push_back({"l2w", Words32(c.l2w)});
    const std::string bytes = acoustic_fixture::PackageBytes(items);
    Vocab v(kWords);
    v.TakePackage(new FilePKG(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "pkg"));
    int missing = -7;
    EXPECT_EQ(v.LoadBsfs(3, nullptr, 0, nullptr, &missing, nullptr), -1);
    // A refused package leaves no rows behind, not even lexeme 0.
    EXPECT_EQ(v.Total_Lexeme(), 0);
  }
  Env env;
  Vocab v(kWords);
  int missing = 0;
  EXPECT_EQ(v.LoadBsfs(3, nullptr, 0, nullptr, &missing, nullptr), -1);  // no package
}

}  // namespace dc_vocab_lexemes_test
