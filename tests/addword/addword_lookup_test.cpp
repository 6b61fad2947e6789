#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addword_rig.h"
#include "addword_snlk.h"
#include "fixtures/pool_files.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsi_direct.h"

namespace addword_lookup_test {

using addword_rig::LtsData;
using addword_rig::Rig;

// A conversion table mapping each of chars to itself.
std::string ConversionTable(const std::string& chars) {
  std::string pairs;
  for (char c : chars) {
    pairs += c;
    pairs += '\0';
    pairs += c;
    pairs += '\0';
  }
  std::string header(32, '\0');
  std::string bytes = header + pairs;
  const auto total = static_cast<uint32_t>(bytes.size());
  const auto count = static_cast<uint32_t>(chars.size());
  std::memcpy(bytes.data(), &total, 4);
  std::memcpy(bytes.data() + 8, &count, 4);
  return bytes;
}

// Pools of the session's store: the temporary pool (0, the user pool the
// builder fills), a pool of known words (1) and the personal pool (2).
class Lookup : public ::testing::Test {
 protected:
  void Load() {
    ASSERT_NE(rig_.trans, nullptr);
    ASSERT_EQ(rig_.Initialize(), 0);
    b_ = rig_.builder.get();
    data_ = rig_.Data();
    cloud_ = std::make_unique<BsfCloud>(&rig_.session, nullptr);
    cloud_->setBsfTrans(rig_.trans.get());
    ASSERT_EQ(cloud_->Add_Pool("", 33), 0);
    const std::string known = rig_.dir.file("known.ppl");
    ASSERT_TRUE(fixtures::WriteUserPool(known, 0, "en_USR",
                                        {{"bad", "", P({"b", "a", "d"})},
                                         {"bac", "", P({"b", "a", "c"})}}));
    ASSERT_EQ(cloud_->Add_Pool(known.c_str(), 1), 1);
    ASSERT_EQ(cloud_->Add_Pool(rig_.dir.file("personal.ppl").c_str(), 2), 2);
  }
  void TearDown() override { rig_.session.setBSI_Dir(nullptr); }
  std::string P(const std::vector<std::string>& names) const {
    return addword_rig::Phones(rig_.Data(), names);
  }
  // (phones, sounds-like) of spelling's entries in pool n.
  std::vector<std::pair<std::string, std::string>> Entries(int n, const char* spelling) {
    std::vector<std::pair<std::string, std::string>> out;
    BsfPool* pool = cloud_->Pool(n);
    Word_ListIterator it;
    for (int e = pool->Find(it, spelling, 1); e >= 0; e = pool->Find(it, nullptr, 1)) {
      const unsigned char* b = pool->Phones(e);
      const char* s = pool->SoundsLike(e);
      out.emplace_back(std::string(reinterpret_cast<const char*>(b + 1), b[0]), s != nullptr ? s : "");
    }
    return out;
  }
  int Check(const char* spelling, int target = 0) {
    return b_->Check_Baseform(spelling, target, BsfCloud::kUseTempPool, 0, cloud_.get());
  }
  bool Has(int pool, const char* spelling, const std::string& phones) {
    for (const auto& [p, s] : Entries(pool, spelling))
      if (p == phones) return true;
    return false;
  }

  Rig rig_;
  LtsData data_;
  AWP_Class* b_ = nullptr;
  std::unique_ptr<BsfCloud> cloud_;
};

TEST_F(Lookup, KnownWordStoresNothing) {
  Load();
  EXPECT_EQ(Check("bad"), 0);
  EXPECT_EQ(cloud_->TempPool()->Count(), 0);
  EXPECT_EQ(cloud_->Pool(2)->Count(), 0);
}

// An unknown word is read by the letter-to-sound search and stored under
// itself in the user pool.
TEST_F(Lookup, UnknownWordIsBuilt) {
  Load();
  EXPECT_GE(Check("cabe"), 0);
  EXPECT_TRUE(Has(0, "cabe", P({"c", "a", "b"})));
  EXPECT_GE(b_->pron_count, 1);
  for (const auto& [phones, sounds] : Entries(0, "cabe")) EXPECT_EQ(sounds, "");
}

// A short unknown word with value 1 of "Allow Auto Addword" is also
// spelled out letter by letter: the separator between the letters, the
// spelled text its sounds-like spelling.
TEST_F(Lookup, ShortUnknownWordIsSpelledOut) {
  // Without mix-in a letter standing alone offers its letter name.
  rig_.options.overrides = {{"Phonetic Baseform Builder", "Acronym Mix-in", "No"}};
  Load();
  Check("abc");
  bool from_letters = false, read = false;
  for (const auto& [phones, sounds] : Entries(0, "abc")) {
    if (sounds == "a_b_c") from_letters = true;
    if (sounds.empty() && phones == P({"a", "b", "c"})) read = true;
  }
  EXPECT_TRUE(from_letters);
  EXPECT_TRUE(read);
}

// Two unknown words: each gets its pronunciations in the user pool, the
// glued whole text goes to the target pool under the given spelling.
TEST_F(Lookup, TwoUnknownWordsAreGlued) {
  Load();
  EXPECT_GE(Check("dab cabe", 2), 0);
  EXPECT_TRUE(Has(0, "dab", P({"d", "a", "b"})));
  EXPECT_TRUE(Has(0, "cabe", P({"c", "a", "b"})));
  const auto whole = Entries(2, "dab cabe");
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(b_->pron_count, static_cast<int>(whole.size()));
  EXPECT_LE(whole.size(), 3u);  // the store's per-spelling limit
  // The best of each word, joined by the boundary phone.
  const std::string dab = P({"d", "a", "b"}), cabe = P({"c", "a", "b"});
  bool best = false;
  for (const auto& [phones, sounds] : whole) {
    EXPECT_EQ(sounds, "dab cabe");
    best = best || (phones.size() == 7 && phones.compare(0, 3, dab) == 0 &&
                    phones.compare(4, 3, cabe) == 0);
  }
  EXPECT_TRUE(best);
}

// The best new pronunciation equal to a known one is not stored again; the
// others are.
TEST_F(Lookup, IdenticalBestNotStoredTwice) {
  Load();
  ASSERT_EQ(b_->Do_Word_LM_only("bac"), 0);
  ASSERT_GE(b_->pron_count, 2);
  BsfCloudIterator it;
  const int known = cloud_->Find_Baseform(it, "bac", 0, 0, 0, 0);
  ASSERT_EQ(known >> 20, 1);
  int stored = -1;
  const int looked = b_->AddBaseformsToPool("bac", "", 0, b_->topn_prons, &known, 1, cloud_.get(), &stored);
  EXPECT_EQ(looked, b_->pron_count);
  EXPECT_EQ(stored, looked - 1);
  EXPECT_FALSE(Has(0, "bac", P({"b", "a", "c"})));
  EXPECT_EQ(static_cast<int>(Entries(0, "bac").size()), stored);
}

// When the language's conversion cannot take the word, the sounds-like
// library's answers are sounded out instead.
class LookupWithLibrary : public Lookup {
 protected:
  void Use(const std::string& table, int flags) {
    std::filesystem::create_directories(bin_.path);
    std::filesystem::copy_file(YQSNLK_FIXED_PATH, bin_.path + "/" + kYqSnlkLibrary,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string bytes = ConversionTable(table);
    ASSERT_TRUE(service_.LoadConversionTable(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size()));
    rig_.session.setBSI_Dir(&service_);
    rig_.options.allow_auto_addword = flags;
    Load();
  }
  addword_snlk::BinDirectory bin_{rig_.dir.path() + "/bin"};
  BSI_Direct service_;
};

TEST_F(LookupWithLibrary, AnswersAreSoundedOut) {
  Use("abcdefghijklmnoprstuvwxyz_", 9);
  EXPECT_EQ(Check("qab"), 0);
  std::vector<std::string> sounds;
  for (const auto& [phones, s] : Entries(0, "qab")) sounds.push_back(s);
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), "kyu"), sounds.end());
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), "cue"), sounds.end());
}

TEST_F(LookupWithLibrary, NothingUsable) {
  Use("abdfghijlmnoprstvwxz_", 9);
  EXPECT_EQ(Check("qab"), AWP_Class::kNoSoundslike);
  EXPECT_EQ(cloud_->TempPool()->Count(), 0);
}

// Without the library the word that cannot be converted is dropped.
TEST_F(LookupWithLibrary, WithoutTheLibrary) {
  Use("abcdefghijklmnoprstuvwxyz_", 1);
  EXPECT_EQ(Check("qab"), 0);
  EXPECT_EQ(cloud_->TempPool()->Count(), 0);
}

TEST_F(Lookup, RefusedSpellings) {
  Load();
  EXPECT_EQ(Check(std::string(100, 'a').c_str()), AWP_Class::kTooLong);
  EXPECT_EQ(b_->Check_Baseform("bac", 0, 1, 0, nullptr), AddwordBuilder::kNotAllowed);
  EXPECT_EQ(cloud_->TempPool()->Count(), 0);
}

}  // namespace addword_lookup_test
