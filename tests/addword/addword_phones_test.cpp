/*
 * Loads phone inventories from small stanza files written on the spot and checks what they answer
 * afterwards. WritePhones turns a list of PhoneLine values into a file in a temporary directory,
 * and a test loads that file before asking for names, shapes or translations. Two classes take
 * part: phones answers a load with the number of phones or an error code, while adwPhones answers
 * 0 or -1 and adds the null phone and translation between names and numbers. The last test goes
 * through a whole builder, so it changes a phone number in the file between writing and opening.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addword/adwphones.h"
#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "fixtures/stanza_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"

namespace addword_phones_test {

struct PhoneLine {
  std::string stanza;
  std::string name;
  std::string number;
  std::string shape;  // empty: no "Shape"
};

std::string WritePhones(const fixtures::TempDir& dir, const std::vector<PhoneLine>& phones) {
  std::vector<acoustic_fixture::StanzaLine> lines;
  for (const PhoneLine& p : phones) {
    if (!p.name.empty()) lines.push_back({p.stanza, "Name", p.name});
    if (!p.number.empty()) lines.push_back({p.stanza, "Number", p.number});
    if (!p.shape.empty()) lines.push_back({p.stanza, "Shape", p.shape});
    // A stanza exists in the file only through its lines, so one without tags gets a Description
    // to keep it there.
    if (p.name.empty() && p.number.empty() && p.shape.empty())
      lines.push_back({p.stanza, "Description", "x"});
  }
  const std::string path = dir.file("phones.phn");
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns a string.
  EXPECT_TRUE(fixtures::WriteFile(path, acoustic_fixture::StanzaText(lines)));
  return path;
}

// Three phones "aa", "bb", "cc" in order.
std::vector<PhoneLine> Three() {
  return {{"Phone1", "aa", "1", "Phonetic"},
          {"Phone2", "bb", "2", "Phonetic"},
          {"Phone3", "cc", "3", "Onset"}};
}

TEST(AddwordPhones, InitialiseResults) {
  struct Row {
    const char* what;
    std::vector<PhoneLine> phones;
    int rc;
  } rows[] = {
      {"three phones", Three(), 3},
      {"a third stanza of another name",
       {{"Phone1", "aa", "1", "Null"}, {"Phone2", "bb", "2", "Null"}, {"Other", "cc", "3", "Null"}},
       phones::kMissingTag},
      {"no Name", {{"Phone1", "", "1", "Null"}}, phones::kMissingTag},
      {"no Number", {{"Phone1", "aa", "", "Null"}}, phones::kMissingTag},
      {"no Shape", {{"Phone1", "aa", "1", ""}}, phones::kMissingTag},
      {"shape in lower case", {{"Phone1", "aa", "1", "null"}}, phones::kBadShape},
      {"number not its own",
       {{"Phone1", "aa", "2", "Null"}, {"Phone2", "bb", "1", "Null"}},
       phones::kMissingTag},
      {"number not a number", {{"Phone1", "aa", "1x", "Null"}}, phones::kMissingTag},
      {"out of order in the file",
       {{"Phone2", "bb", "2", "Null"}, {"Phone1", "aa", "1", "Lexemic"}},
       2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fixtures::TempDir dir;
    phones inventory;
    EXPECT_EQ(inventory.initialise(WritePhones(dir, r.phones).c_str()), r.rc);
    // The highest number follows the count of stanzas even when the load fails: 3 is expected for
    // the row whose third stanza is called Other.
    EXPECT_EQ(inventory.maximum_phone_number(), static_cast<int>(r.phones.size()));
    // A second call never reads again.
    EXPECT_EQ(inventory.initialise("whatever"), phones::kAlreadyInitialised);
    if (r.rc < 0) {
      EXPECT_EQ(inventory.get_internal_name("aa"), 0);
    }
  }
  phones missing;
  EXPECT_EQ(missing.initialise("/nonexistent/phones.phn"), phones::kCannotOpen);
  EXPECT_EQ(missing.maximum_phone_number(), -1);
}

TEST(AddwordPhones, Lookups) {
  fixtures::TempDir dir;
  phones inventory;
  std::vector<PhoneLine> lines = {{"Phone1", "zz", "1", "Phonetic"},
                                  {"Phone2", "aa", "2", "Trailer"},
                                  {"Phone3", "mm", "3", "Fenemic"},
                                  {"Phone4", "aa", "4", "Lexemic"}};
  ASSERT_EQ(inventory.initialise(WritePhones(dir, lines).c_str()), 4);
  EXPECT_EQ(inventory.get_internal_name("zz"), 1);
  EXPECT_EQ(inventory.get_internal_name("mm"), 3);
  // Phones 2 and 4 share this name and the order between duplicates is not promised, so either
  // number passes.
  const int aa = inventory.get_internal_name("aa");
  EXPECT_TRUE(aa == 2 || aa == 4) << aa;
  EXPECT_EQ(inventory.get_internal_name("AA"), 0);
  EXPECT_EQ(inventory.get_internal_name("a"), 0);
  EXPECT_EQ(inventory.get_internal_name(nullptr), 0);
  EXPECT_STREQ(inventory.get_external_name(3), "mm");
  EXPECT_EQ(inventory.get_external_name(0), nullptr);
  EXPECT_EQ(inventory.get_external_name(5), nullptr);
  EXPECT_EQ(inventory.get_phone_shape(2), phones::kTrailer);
  EXPECT_EQ(inventory.get_phone_shape(4), phones::kLexemic);
  EXPECT_EQ(inventory.get_phone_shape(-1), phones::kNoShape);
  // Phone 1 exists but has no Description in the file; it answers null just like number 9, which
  // does not exist.
  EXPECT_EQ(inventory.get_description(1), nullptr);
  EXPECT_EQ(inventory.get_description(9), nullptr);
}

TEST(AddwordPhones, TheHighestNumberedNullPhoneWins) {
  struct Row {
    const char* what;
    std::vector<PhoneLine> phones;
    const char* null_name;
    int null_number;
  } rows[] = {
      {"none", Three(), nullptr, -1},
      {"first", {{"Phone1", "sil", "1", "Null"}, {"Phone2", "aa", "2", "Phonetic"}}, "sil", 1},
      {"two",
       {{"Phone1", "sil", "1", "Null"},
        {"Phone2", "aa", "2", "Phonetic"},
        {"Phone3", "nul", "3", "Null"}},
       "nul",
       3},
      {"last of many",
       {{"Phone1", "aa", "1", "Null"},
        {"Phone2", "bb", "2", "Null"},
        {"Phone3", "cc", "3", "Null"}},
       "cc",
       3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fixtures::TempDir dir;
    adwPhones inventory;
    ASSERT_EQ(inventory.Initialize(WritePhones(dir, r.phones).c_str()), 0);
    if (r.null_name == nullptr)
      EXPECT_EQ(inventory.getNullPhone(), nullptr);
    else
      EXPECT_STREQ(inventory.getNullPhone(), r.null_name);
    EXPECT_EQ(inventory.getNullNumber(), r.null_number);
  }
  fixtures::TempDir dir;
  adwPhones broken;
  // The load that phones answers with kBadShape comes back as plain -1 here, and so does a file
  // with no stanzas.
  EXPECT_EQ(broken.Initialize(WritePhones(dir, {{"Phone1", "aa", "1", "null"}}).c_str()), -1);
  adwPhones empty;
  EXPECT_EQ(empty.Initialize(WritePhones(dir, {}).c_str()), -1);
}

TEST(AddwordPhones, Translations) {
  fixtures::TempDir dir;
  adwPhones inventory;
  ASSERT_EQ(inventory.Initialize(WritePhones(dir, Three()).c_str()), 0);

  std::string bytes;
  // Blanks and tabs separate names, in runs and at both ends too: aa, cc, bb become 1, 3, 2.
  EXPECT_TRUE(inventory.translate2Internal(" aa\tcc  bb ", bytes, 3));
  EXPECT_EQ(bytes, std::string("\x01\x03\x02"));
  EXPECT_TRUE(inventory.translate2Internal("aa cc", bytes, 0));
  EXPECT_EQ(bytes, "");
  // Names beyond the count are not looked at, so the unknown xx does no harm; within the count it
  // fails, and so do fewer names than the count.
  EXPECT_TRUE(inventory.translate2Internal("aa cc xx", bytes, 2));
  EXPECT_FALSE(inventory.translate2Internal("aa cc", bytes, 3));
  EXPECT_FALSE(inventory.translate2Internal("aa xx", bytes, 2));
  std::vector<int16_t> shorts;
  EXPECT_TRUE(inventory.translate2Internal("cc bb", shorts, 2));
  // The 16-bit form closes the list with a 0 of its own, so two names give three elements.
  EXPECT_EQ(shorts, (std::vector<int16_t>{3, 2, 0}));

  // The text keeps what was translated before a failure: for 3, 0 the first gives cc and the 0
  // stops it. Number 4 is one past the last phone.
  struct Row {
    std::vector<unsigned char> phones;
    bool ok;
    const char* text;
  } rows[] = {
      {{1, 3}, true, "aa cc"},
      {{3, 0}, false, "cc"},
      {{}, true, ""},
      {{4}, false, ""},
  };
  for (const Row& r : rows) {
    std::string text;
    EXPECT_EQ(
        inventory.translate2External(r.phones.data(), text, static_cast<int>(r.phones.size())),
        r.ok);
    EXPECT_EQ(text, r.text);
  }
  std::string text;
  const int16_t wide[] = {2, 1};
  EXPECT_TRUE(inventory.translate2External(wide, text, 2));
  EXPECT_EQ(text, "bb aa ");
  text.clear();
  // Without a count argument the first byte is the count: 2 here, then phones 3 and 1.
  const unsigned char counted[] = {2, 3, 1};
  EXPECT_TRUE(inventory.translate2External(counted, text));
  EXPECT_EQ(text, "cc aa ");
  text.clear();
  const unsigned char none[] = {0};
  EXPECT_TRUE(inventory.translate2External(none, text));
  EXPECT_EQ(text, "");

  std::string bad;
  EXPECT_EQ(inventory.validatePhoneString("aa bb", &bad), 0);
  // Two unknown names still give 1, and the name handed back is the first of them.
  EXPECT_EQ(inventory.validatePhoneString("aa qq rr", &bad), 1);
  EXPECT_EQ(bad, "qq");
  EXPECT_EQ(inventory.validatePhoneString("qq", nullptr), 1);
  // Counts words without looking them up, so the unknown xx is included.
  EXPECT_EQ(inventory.phoneStrLen(" aa\t bb  xx "), 3);
  EXPECT_EQ(inventory.phoneStrLen(""), 0);
}

TEST(AddwordPhones, TheBuilderNeedsEveryPhoneUnderItsOwnNumber) {
  fixtures::LogCapture cap;
  addword_rig::Rig rig;
  addword_rig::LtsData data = rig.Data();
  ASSERT_TRUE(rig.Write(data));
  // Phone2 claims number 3.
  std::string text = fixtures::ReadFile(rig.layout.phones);
  const std::size_t at = text.find("= 2\n");
  ASSERT_NE(at, std::string::npos);
  // The replacement is four characters long like the original, and comes before Open and
  // Initialize so that the builder reads the changed number.
  text.replace(at, 4, "= 3\n");
  ASSERT_TRUE(fixtures::WriteFile(rig.layout.phones, text));
  rig.Open();
  EXPECT_EQ(rig.builder->Initialize(rig.resolver.get(), rig.trans.get(), &rig.session,
                                    AWP_Class::kTreeOnly),
            AWP_Class::kTrees);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0246W), 1);
}

}  // namespace addword_phones_test
