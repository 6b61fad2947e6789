#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixtures/pool_files.h"
#include "fixtures/temp_dir.h"
#include "vocab/bsf_pool.h"

namespace bsf_pool_shuffled_test {

using fixtures::PoolRecord;

// A user pool file in random order, with alternatives of one spelling and
// spellings equal but for case spread through it.
TEST(BsfPoolShuffledTest, ShuffledUserPoolLoadsAndFindsEveryWord) {
  std::vector<PoolRecord> records;
  for (int i = 0; i < 3000; ++i) {
    const std::string word = "w" + std::to_string(i * 7919 % 3001);
    records.push_back({word, "", std::string(1, static_cast<char>(1 + i % 8))});
    if (i % 10 == 0) records.push_back({word, "", std::string(2, static_cast<char>(1 + i % 7))});
    if (i % 25 == 0) records.push_back({"W" + word.substr(1), "", "\x09"});
  }
  std::mt19937 rng(7);
  std::shuffle(records.begin(), records.end(), rng);

  fixtures::TempDir dir;
  const std::string path = dir.file("user.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(path, 0, "en_USR", records));
  BsfPool pool(10, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(pool.Load(path.c_str(), 1, lang), 0);
  ASSERT_EQ(pool.Count(), static_cast<int>(records.size()));

  // Every record is found under its spelling, alternatives in file order.
  for (const PoolRecord& r : records) {
    std::vector<std::string> want;
    for (const PoolRecord& o : records)
      if (o.spelling == r.spelling) want.push_back(o.phones);
    std::vector<std::string> got;
    Word_ListIterator it;
    for (int e = pool.Find(it, r.spelling.c_str(), 1); e >= 0; e = pool.Find(it, nullptr, 1)) {
      const unsigned char* b = pool.Phones(e);
      got.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
    }
    ASSERT_EQ(got, want) << r.spelling;
  }
}

}  // namespace bsf_pool_shuffled_test
