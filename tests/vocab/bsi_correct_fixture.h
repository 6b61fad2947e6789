#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bsi_fake_builder.h"
#include "dc_vocab_gram_fixture.h"
#include "fixtures/spelling_tree_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/user_tree.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_caller.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Corrections over the toy task: the toy "text" vocabulary (words <silence>,
// a, bad, cab, dab) with a correction limit and a personal family, a
// personal pool, a spelling tree holding "zork", "zorn" and "zorp" (all
// sounding like "zorque"), the service opened with a
// scripted builder, and tag maps written into the session directory.
namespace bsi_correct_fixture {

using bsi_fake_builder::FakeBuilder;
using bsi_fake_builder::ScopedFakeFactory;
using dc_vocab_gram_fixture::kToyPool;

constexpr int kClient = 7;
// Phones of the spelling tree's "zork".
inline const std::string kZorkPhones = {static_cast<char>(fixtures::toy_text::kD),
                                        static_cast<char>(fixtures::toy_text::kB)};

inline int Tag(int utterance, int word) { return (utterance << 16) | word; }

// A static vocabulary whose resolver the test hands over.
class TextVocab : public DC_Vocab {
 public:
  using DC_Vocab::DC_Vocab;
  using DC_Vocab::resolve_;
};

// A decoder whose client table holds one client, running or not.
class OneClientDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
  int ClientsIterate() override {
    walked_ = false;
    return 1;
  }
  int ClientsNext(int* aboveFocus) override {
    if (aboveFocus) *aboveFocus = 1;
    if (walked_) return 0;
    walked_ = true;
    return kClient;
  }
  int ClientIsActive(int) override { return running ? 1 : 0; }
  // A running client here is always inside an utterance.
  bool Decoding() const override { return running; }
  bool running = false;

 private:
  bool walked_ = false;
};

// One word of a tag map: its spelling and vocabulary.
struct TagWord {
  const char* spell;
  const char* vocab = "text";
};

class CorrectTest : public dc_vocab_gram_fixture::GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    previous_list_ = Session::setVocabList(&Vocab_List);
    session_.setSessionPath(dir_.path().c_str());
    ASSERT_EQ(cloud_->Add_Pool(dir_.file("personal.ppl").c_str(), 2), kPersonal);

    fixtures::StaticVocab v = fixtures::toy_text::Vocabulary();
    v.correction_limit = "2";
    const std::string path = fixtures::WriteStaticVocab(dir_.path(), "v", v);
    auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, 20);
    ASSERT_EQ(resolve->open(path.c_str(), kStanzaReadOnly), 0);
    text_ = new TextVocab("text", DC_Vocab::kFixedProt);
    ASSERT_GE(Vocab_List.Add(text_, kClient), 0);
    Number(text_->Number());
    ASSERT_EQ(text_->DefineStatic(resolve.get(), dir_.file("user").c_str(), kToyPool, 1), 0);
    if (text_->resolve_ == resolve.get()) resolve.release();
    ASSERT_TRUE(text_->Type(DC_Vocab::kDictation));

    personal_ = new DC_Vocab("text", 0);
    ASSERT_GE(Vocab_List.Add(personal_, kClient), 0);
    std::ofstream(dir_.file("text.wrd")) << "dab\n";
    ASSERT_EQ(personal_->DefineAppendix(dir_.file("text.wrd").c_str(), nullptr, text_, nullptr), 0);

    fixtures::SpellingTree tree;
    tree.spellings = {{"zork", {{kZorkPhones, "zorque"}}},
                      {"zorn", {{kZorkPhones, "zorque"}}},
                      {"zorp", {{kZorkPhones, "zorque"}}}};
    ASSERT_TRUE(fixtures::WriteSpellingTree(tree, dir_.file("tree.spl"), dir_.file("tree.bsf")));
    ASSERT_EQ(cloud_->getSpellCheck()->Open(dir_.file("tree.spl").c_str(), dir_.file("tree.bsf").c_str()), 0);

    ASSERT_TRUE(fixtures::WriteStanzaFile(dir_.file("addword.par"),
                                          {{"Phonetic Baseform Builder", "Build Baseforms", "1"}}));
    ASSERT_EQ(service_.Open_Session(dir_.file("addword.par").c_str(), kPersonal, &session_, BSI_Direct::kPhonetic),
              0);
    builder_ = factory_.last;
    ASSERT_NE(builder_, nullptr);
    previous_decoder_ = InstallSearchDecoder(&decoder_);
  }
  void TearDown() override {
    InstallSearchDecoder(previous_decoder_);
    service_.Close_Session();
    Vocab_List.Cleanup();
    Session::setVocabList(previous_list_);
    GramTest::TearDown();
  }

  // Writes utterance's tag map: word t (from 1) starts in [10t, 10t+2,
  // 10t+4], its pre-silence frame is 10t+5 and it ends at 10t+8.
  void WriteMap(int utterance, const std::vector<TagWord>& words) {
    TagMap map;
    ASSERT_EQ(map.Open_For_Update(MapPath(utterance).c_str()), 0);
    for (int t = 1; t <= static_cast<int>(words.size()); ++t) {
      const int f = 10 * t;
      ASSERT_EQ(map.Define_Tag(t, words[t - 1].spell, words[t - 1].vocab, f, f + 9, f, f + 2, f + 4, f + 5, f + 7,
                               f + 8, f + 9, 0),
                0);
    }
    ASSERT_EQ(map.Close_File(), 0);
  }
  std::string MapPath(int utterance) { return dir_.file(std::to_string(utterance) + ".tag"); }

  // A word of a written map as "spelling/count/first frame".
  std::string Word(int utterance, int t) {
    TagMap map;
    if (map.Open_For_Query(MapPath(utterance).c_str(), kStanzaReadOnly) != 0) return "<no map>";
    const char* spell = nullptr;
    std::string out = map.Get_Spelling(t, &spell) == 0 && spell != nullptr ? spell : "<none>";
    int v[9] = {};
    map.Get_Times(t, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    out += "/" + std::to_string(map.Get_Count(t)) + "/" + std::to_string(v[0]);
    map.Close_File();
    return out;
  }

  // Corrects tags to the spellings (none: take the words back).
  int Correct(const std::vector<int>& tags, int kind, std::vector<const char*> spellings, int mustBeKnown = 0,
              std::vector<const char*> soundsLikes = {}) {
    cache_updated_ = -1;
    return service_.Correct_Word(kClient, static_cast<int>(tags.size()), tags.data(), kind, mustBeKnown,
                                 static_cast<int>(spellings.size()), spellings.empty() ? nullptr : spellings.data(),
                                 soundsLikes.empty() ? nullptr : soundsLikes.data(), &cache_updated_);
  }

  static constexpr int kPersonal = 2;
  ScopedFakeFactory factory_;
  BSI_Direct service_;
  FakeBuilder* builder_ = nullptr;
  TextVocab* text_ = nullptr;
  DC_Vocab* personal_ = nullptr;
  DC_Vocab_List* previous_list_ = nullptr;
  OneClientDecoder decoder_;
  SearchDecoder* previous_decoder_ = nullptr;
  int cache_updated_ = -1;
};

}  // namespace bsi_correct_fixture
