/*
 * Tests how the service turns the sounds-like part of a spelling into converted text by means of a
 * table of from and to texts. TableBytes builds a table image with PutLe32 filling its header, and
 * Load hands it to a service; no opening is needed. The tests go from conversion, to cutting out
 * the part after the tilde, to both together in Make_Soundslike. The last two cover damaged images
 * and finding the table through a language's own file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "vocab/bsi_direct.h"

namespace bsi_soundslike_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Writes the lowest byte first whatever the host's byte order, overwriting in place, so the four
// bytes from at must already exist.
void PutLe32(std::string* out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A conversion table file: 32-byte header, then the pairs as NUL-ended texts.
std::string TableBytes(const Pairs& pairs) {
  // The header is reserved as zeros and filled last, since the total is known only once the pairs
  // are appended. One pair {"a", "1"} adds 4 bytes, for a total of 36.
  std::string out(32, '\0');
  uint32_t longest = 0;
  for (const auto& [from, to] : pairs) {
    out += from + '\0' + to + '\0';
    // Only to-texts count here, without their ending NUL.
    longest = std::max<uint32_t>(longest, static_cast<uint32_t>(to.size()));
  }
  PutLe32(&out, 0, static_cast<uint32_t>(out.size()));
  PutLe32(&out, 8, static_cast<uint32_t>(pairs.size()));
  PutLe32(&out, 12, longest);
  return out;
}

bool Load(BSI_Direct& service, const std::string& bytes) {
  return service.LoadConversionTable(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The order is part of the test: "a" stands before "ab", so "ab" as a pair is never reached.
const Pairs kPairs = {{"a", "1"}, {"ab", "2"}, {"b", "3"}, {"c", "4"}, {"wu ster", "W"}};

TEST(BsiSoundslike, ConversionTakesTheFirstMatchingPairInTableOrder) {
  BSI_Direct service;
  ASSERT_TRUE(Load(service, TableBytes(kPairs)));
  struct Row {
    const char* text;
    int quiet;
    int rc;
    const char* out;
    int invalid_char;  // KDZAE0066W expected
    int null_text;     // KDZAE0065W expected
  } rows[] = {
      {"ab", 0, 0, "13", 0, 0},       // not the longer "ab" pair
      {"abc/def", 0, 0, "134", 0, 0},  // a slash ends the text
      {"/abc", 0, 0, "", 0, 0},
      {"cab", 1, 0, "413", 0, 0},
      {"abx", 1, -1, "", 0, 0},
      {"abx", 0, -1, "", 1, 0},
      {"", 1, -1, "", 0, 1},  // refused even when quiet
      {"", 0, -1, "", 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.text << "' quiet " << r.quiet);
    fixtures::LogCapture cap;
    // In "ab", "a" matches first and gives 1, then "b" gives 3, hence "13". In "abx" nothing
    // matches the x, and the whole text is refused instead of being converted in part.
    EXPECT_EQ(service.slsConvert(r.text, r.quiet), r.rc);
    if (r.rc == 0) {
      EXPECT_STREQ(service.ConvertedText(), r.out);
    }
    EXPECT_EQ(fixtures::Count(cap, KDZAE0066W), r.invalid_char);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0065W), r.null_text);
  }
}

TEST(BsiSoundslike, SoundsLikePartOfASpelling) {
  // 80 characters is the longest sounds-like part that is cut out; with 81 the spelling comes back
  // whole.
  const std::string tail80(80, 'q');
  const std::string tail81(81, 'q');
  struct Row {
    std::string spelling;
    std::string with_table;  // extracted text when the language has a table
  } rows[] = {
      {"x~wu_ster", "wu ster"}, {"~x", "~x"},           {"x~", "x~"},
      {"plain", "plain"},       {"x~" + tail80, tail80}, {"x~" + tail81, "x~" + tail81},
      {"a~b~c_d", "b~c d"},
  };
  BSI_Direct with;
  ASSERT_TRUE(Load(with, TableBytes(kPairs)));
  BSI_Direct without;  // never opened: no language, so no table
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    // The cut is at the first tilde and underscores become spaces, so "a~b~c_d" gives "b~c d".
    // With nothing on one side of the tilde, as in "~x" or "x~", the spelling is returned as it
    // is.
    EXPECT_EQ(std::string(with.extractSoundslike(r.spelling.c_str())), r.with_table);
    // This compares pointers, not texts: without a table the caller's own string comes back, so it
    // must live as long as the result is used.
    EXPECT_EQ(without.extractSoundslike(r.spelling.c_str()), r.spelling.c_str());
  }
  EXPECT_FALSE(without.HasConversionTable());
}

TEST(BsiSoundslike, MakeSoundslikeConvertsTheSoundsLikePartOrTheText) {
  BSI_Direct with;
  ASSERT_TRUE(Load(with, TableBytes(kPairs)));
  BSI_Direct without;
  struct Row {
    BSI_Direct* service;
    const char* text;
    int rc;
    const char* sounds;
    const char* converted;
  } rows[] = {
      {&with, "cab", 0, "", "413"},
      {&with, "zork~wu_ster", 0, "wu ster", "W"},
      {&with, "zork", -1, "", ""},
      {&without, "zork~wu_ster", 0, "", "zork~wu_ster"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Filled beforehand to show that it is cleared when there is no sounds-like part, and on
    // failure too.
    std::string sounds = "old";
    std::string converted;
    // "zork" alone fails because no pair matches its z, but "zork~wu_ster" succeeds, as only "wu
    // ster" is converted. Without a table the text passes through unchanged, tilde included.
    EXPECT_EQ(r.service->Make_Soundslike(r.text, &sounds, &converted, 1), r.rc);
    EXPECT_EQ(sounds, r.sounds);
    if (r.rc == 0) {
      EXPECT_EQ(converted, r.converted);
    }
  }
}

TEST(BsiSoundslike, MalformedTablesAreRefused) {
  const std::string good = TableBytes({{"a", "1"}, {"b", "2"}});
  std::string longer_total = good;
  // The good image has 40 bytes, 32 of header and 4 for each pair; this one claims 41.
  PutLe32(&longer_total, 0, static_cast<uint32_t>(good.size() + 1));
  std::string short_total = good;
  // One less than the header's own 32 bytes.
  PutLe32(&short_total, 0, 31);
  std::string more_pairs = good;
  PutLe32(&more_pairs, 8, 3);
  std::string huge_pairs = good;
  PutLe32(&huge_pairs, 8, 0xFFFFFFFFu);
  std::string unended = good.substr(0, good.size() - 1);
  // The total is lowered to match the cut, so the missing final NUL is the only thing wrong with
  // this image.
  PutLe32(&unended, 0, static_cast<uint32_t>(unended.size()));
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"empty from-text", TableBytes({{"a", "1"}, {"", "2"}})},
      {"total past the data", longer_total},
      {"total inside the header", short_total},
      {"more pairs than the data holds", more_pairs},
      {"pair count out of range", huge_pairs},
      {"last text without its end", unended},
      {"header only in part", good.substr(0, 20)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BSI_Direct service;
    EXPECT_FALSE(Load(service, r.bytes));
    EXPECT_FALSE(service.HasConversionTable());
    // Without a table nothing converts, and nothing loops.
    EXPECT_EQ(service.slsConvert("ab", 1), -1);
    EXPECT_EQ(std::string(service.extractSoundslike("x~wu_ster")), "x~wu_ster");
  }
  BSI_Direct service;
  EXPECT_TRUE(Load(service, good));
  // A file longer than its stated total is read up to the total.
  EXPECT_TRUE(Load(service, good + "trailing"));
  EXPECT_EQ(service.slsConvert("ab", 1), 0);
  // This table maps "b" to 2, not to 3 as kPairs does, and the trailing bytes add nothing.
  EXPECT_STREQ(service.ConvertedText(), "12");
}

TEST(BsiSoundslike, TableFoundThroughTheLanguageFile) {
  fixtures::UserTree tree;
  ASSERT_TRUE(tree.AddLanguageFile("en_US", "sls/table.bin", TableBytes(kPairs)));
  // The table's path is given relative to the language's own directory, where AddLanguageFile put
  // it.
  ASSERT_TRUE(fixtures::WriteStanzaFile(tree.language_dir("en_US") + "/en_US.lid",
                                        {{"Info", "Description", "English"},
                                         {"Info", "Sounds-like-conversion", "sls/table.bin"}}));
  ASSERT_TRUE(tree.AddLanguage("de_DE", "German"));
  ASSERT_TRUE(fixtures::WriteStanzaFile(tree.language_dir("fr_FR") + "/fr_FR.lid",
                                        {{"Info", "Sounds-like-conversion", "missing.bin"}}));
  struct Row {
    const char* language;
    bool table;
  } rows[] = {{"en_US", true}, {"de_DE", false}, {"fr_FR", false}, {"it_IT", false}, {"../en_US", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.language);
    BSI_Direct service;
    // The language name alone leads to the table. A language file without the entry, an entry
    // naming a missing file, an unknown language and a name containing a path all leave the
    // service without one, and spellings then stay whole.
    service.slsInitialize(r.language);
    EXPECT_EQ(service.HasConversionTable(), r.table);
    EXPECT_EQ(std::string(service.extractSoundslike("x~wu_ster")), r.table ? "wu ster" : "x~wu_ster");
  }
}

}  // namespace bsi_soundslike_test
