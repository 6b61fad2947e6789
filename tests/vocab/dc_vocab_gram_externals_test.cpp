/*
 * Defines a static vocabulary whose word 3 is an external and checks what becomes of the name
 * built from it, such as "text.bad". The name may be taken already, its grammar may be unloadable,
 * it may be auto-loaded from the vocabulary's directory, or the spelling may be no file name.
 * Define writes the vocabulary file, opens it and runs the definition; the tests then check its
 * return code, the captured log, the shared Vocab_List and, where a load was tried, the external
 * slots. That table outlives a test, so it is emptied before and after each one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "dc_vocab_gram_fixture.h"
#include "fixtures/fsg_files.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_gram_externals_test {

using namespace dc_vocab_gram_fixture;
using fixtures::StaticVocab;

constexpr int kTaskType = DC_Vocab::kFixedProt | DC_Vocab::kPermanent;

class GramExternals : public GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::VOC, 2);
  }
  void TearDown() override {
    // The vocabulary uses the pool, so it must go before GramTest::TearDown removes the cloud.
    vocab_.reset();
    Vocab_List.Cleanup();
    GramTest::TearDown();
  }
  // The toy vocabulary "text" with word 3 ("bad", or spelling) external.
  int Define(const std::string& spelling = "bad", const std::string& leading = "") {
    StaticVocab v = fixtures::toy_text::Vocabulary();
    v.spellings.at(3) = spelling;
    // One entry per word, so the last one marks word 3 as the external.
    v.flags = {0, 0x10000000, 0, DC_Vocab::kExternalWord};
    v.leading_text = leading;
    const std::string path = fixtures::WriteStaticVocab(dir_.path(), "v", v);
    // The vocabulary holds a user of its pool, as the task set-up gives it.
    vocab_.reset();
    cloud_->Add_Pool(pool_path_.c_str(), 0);
    resolve_ = std::make_unique<Resolve>("Static-Vocab", 6, 20);
    // The tests expect 0 or 2 from DefineStatic, so -100 keeps a file that fails to open from
    // passing for a result.
    if (resolve_->open(path.c_str(), kStanzaReadOnly) != 0) return -100;
    vocab_ = std::make_unique<DC_Vocab>("text", kTaskType);
    // The number is set by hand and the vocabulary is not added to Vocab_List here, so the tests'
    // counts cover only the other vocabularies.
    vocab_->SetNumber(7);
    const int rc = vocab_->DefineStatic(resolve_.get(), nullptr, kToyPool, 1);
    resolve_.release();  // the vocabulary keeps a resolver that keeps its buffers
    return rc;
  }

  fixtures::TraceLevels levels_;
  std::unique_ptr<Resolve> resolve_;
  std::unique_ptr<DC_Vocab> vocab_;
};

bool TracedLine(const fixtures::LogCapture& cap, const std::string& text) {
  for (const std::string& t : cap.texts())
    if (t == text) return true;
  return false;
}

TEST_F(GramExternals, SameOwnersVocabularyOfTheNameRefusesTheDefinition) {
  auto* existing = new GramVocab("text.bad", 0, {"???"});
  ASSERT_GE(Vocab_List.Add(existing, 0), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(Define(), 2);
  const auto warned = fixtures::Messages(cap, KDZAE0181W);
  ASSERT_EQ(warned.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(warned[0].find("Vocabulary 'text.bad' is already defined, but needs to be defined as an external by "
                           "vocabulary 'text'"),
            std::string::npos)
      << warned[0];
  EXPECT_FALSE(TracedLine(cap, ">>>--------- Auto-loading a grammar")) << fixtures::Dump(cap);
  EXPECT_EQ(Vocab_List.Count(), 1);
}

TEST_F(GramExternals, UnloadableExternalDropsTheNewVocabulary) {
  struct Case {
    const char* name;
    std::string leading;  // stanzas before "Vocabulary"
    int other_owner;      // a "text.bad" of another client first, -1 none
  };
  const std::vector<Case> cases = {
      {"no grammar file beside the vocabulary", "", -1},
      {"another client's vocabulary of the name", "", 5},
      {"default externals without the tag", "Default-Externals:\n  cab = cab.fsg\n", -1},
      {"default externals whose file is no grammar", "Default-Externals:\n  bad = v.vid\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so a vocabulary left by the previous case has to be
    // removed here.
    Vocab_List.Cleanup();
    if (c.other_owner >= 0) {
      ASSERT_GE(Vocab_List.Add(new GramVocab("text.bad", 0, {"???"}), c.other_owner), 0);
    }
    // This is 1 in the case with another client's vocabulary and 0 in the others; the failed load
    // must not change it.
    const int before = Vocab_List.Count();
    fixtures::LogCapture cap;
    EXPECT_EQ(Define("bad", c.leading), 2);
    // A vocabulary of client 5 does not clash with one of client 0, so the already-defined warning
    // stays away in that case too.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0181W), 0) << fixtures::Dump(cap);
    EXPECT_TRUE(TracedLine(cap, ">>>--------- Auto-loading a grammar")) << fixtures::Dump(cap);
    EXPECT_TRUE(TracedLine(cap, "Missing or invalid external vocabulary 'text.bad' needed by vocabulary 'text'"))
        << fixtures::Dump(cap);
    EXPECT_EQ(Vocab_List.Count(), before);
    ASSERT_NE(vocab_->ExternVocs(), nullptr);
    // The slot array exists even after the failure; entry 1 belongs to the first external, and -1
    // means unbound.
    EXPECT_EQ(vocab_->ExternVocs()[1], -1);
  }
}

TEST_F(GramExternals, GrammarBesideOrNamedByTheDefaultsIsAutoLoaded) {
  fixtures::FsgSpec grammar = fixtures::ChainFsg(0);
  grammar.words = {"a", "cab"};
  // Each arc starts with its word and next state: state 0 goes to 1 on word 1 (a), state 1 goes to
  // 2 on word 2 (cab), and state 2 has no arcs.
  grammar.states = {{{1, 1, 0, 0}}, {{2, 2, 0, 0}}, {}};
  struct Case {
    const char* name;
    const char* file;     // the grammar's file in the vocabulary's directory
    std::string leading;  // stanzas before "Vocabulary"
  };
  const std::vector<Case> cases = {
      {"beside the vocabulary", "bad.fsg", ""},
      {"named by the defaults", "digits.fsg", "Default-Externals:\n  bad = digits.fsg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vocab_List.Cleanup();
    ASSERT_TRUE(fixtures::WriteFile(dir_.file(c.file), fixtures::FsgBytes(grammar)));
    fixtures::LogCapture cap;
    EXPECT_EQ(Define("bad", c.leading), 0) << fixtures::Dump(cap);
    // The grammar is listed under the vocabulary's name plus the word, even when its file is
    // digits.fsg.
    DC_Vocab* loaded = Vocab_List.Find("text.bad", 0, 0);
    ASSERT_NE(loaded, nullptr) << fixtures::Dump(cap);
    EXPECT_NE(loaded->Type(DC_Vocab::kGrammar), 0);
    EXPECT_EQ(loaded->Total_Words(), 4);  // "", a, cab and the silence word
    ASSERT_NE(vocab_->ExternVocs(), nullptr);
    EXPECT_EQ(vocab_->ExternVocs()[1], loaded->Number());
    EXPECT_TRUE(TracedLine(cap, "<<<--------- End of auto-load from:\t" + dir_.file(c.file))) << fixtures::Dump(cap);
    // Otherwise bad.fsg from the first case would still lie beside the vocabulary in the second,
    // which has to find its grammar through Default-Externals.
    ASSERT_EQ(::unlink(dir_.file(c.file).c_str()), 0);
  }
}

TEST_F(GramExternals, SpellingThatIsNoFileNameIsAMissingExternal) {
  for (const char* spelling : {"../up", "a/b", ".hidden"}) {
    SCOPED_TRACE(spelling);
    fixtures::LogCapture cap;
    EXPECT_EQ(Define(spelling), 2);
    const auto warned = fixtures::Messages(cap, KDZAE0171W);
    ASSERT_EQ(warned.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(warned[0].find(std::string("Missing pronunciations for external vocabulary 'text.") + spelling),
              std::string::npos)
        << warned[0];
    // A missing grammar file does trace this line, so its absence shows that the spelling was
    // turned down before a load was tried.
    EXPECT_FALSE(TracedLine(cap, ">>>--------- Auto-loading a grammar")) << fixtures::Dump(cap);
    EXPECT_EQ(Vocab_List.Count(), 0);
  }
}

}  // namespace dc_vocab_gram_externals_test
