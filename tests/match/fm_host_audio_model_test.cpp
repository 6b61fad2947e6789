/*
 * Runs FM_Host over labels planted for a known word and checks that the word outscores its rivals.
 * SetUp builds the model, session, label buffer, host and tree in that order, Plant fills the
 * buffer, and Run_Match leaves a list that Results reads back. The inherited TearDown undoes the
 * global installs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/model_set.h"
#include "fm_host_fixture.h"
#include "fixtures/planted_labels.h"
#include "match/fm_host.h"
#include "match/match_vocabularies.h"

// The fast match over the audio-trained model set, the one the demo tree
// recognizes with: a command vocabulary is matched paced, and the planted
// word must survive that match's cutoffs as it does the free one's.
namespace fm_host_audio_model_test {

// Offers the toy tree as vocabulary 0; other numbers get an empty entry. The tree is borrowed and
// must outlive this object.
class ToyWords : public MatchVocabularies {
 public:
  explicit ToyWords(FM_Item* tree) : tree_(tree) {}
  Entry Get(int vocabulary) const override {
    Entry e;
    if (vocabulary == 0) e.own = tree_;
    return e;
  }

 private:
  FM_Item* tree_;
};

constexpr int kSilenceLex = 1, kCab = 2, kDab = 3, kBad = 4;

class FmHostAudioModel : public fmhost_test::ToyHostTest {
 protected:
  void SetUp() override {
    FM_Host::ResetState();
    ASSERT_TRUE(acoustic_fixture::WriteAudioModelSet(dir_.path(), options_));
    ASSERT_EQ(data_.Load(session_, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    ranks_ = options_.ranks_per_frame;
    ASSERT_EQ(lb_.initBuffer(8, 100, ranks_), 0);
    lb_.startUtterance();
    session_.setlabelBuf(&lb_);
    // The previous session is kept so that TearDown can restore it.
    previous_session_ = setSessionState(&session_);
    MakeHost();
    BuildTree({{kSilenceLex, "X"}, {kCab, "cab"}, {kDab, "dab"}, {kBad, "bad"}}, 5);
    Install(&words_);
  }

  // Silence, the word, silence; the utterance ends.
  void Plant(const std::string& word) {
    fixtures::PlantedLabels p(data_.trans(), ranks_,
                              {Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
    // Six silence frames put the word's start at frame 6, the boundary the test passes to
    // Run_Match.
    p.Silence(6);
    std::vector<int16_t> phones;
    for (char c : word) phones.push_back(Phone(std::string(1, c)));
    p.Phones(phones);
    p.Silence(40);
    Write(p);
    lb_.stopUtterance();
  }

  ToyWords words_{&tree_};
};

TEST_F(FmHostAudioModel, PacedAndFreeMatchesListThePlantedWordFirst) {
  Plant("cab");
  for (int paced : {1, 0}) {
    host_->clear_mlb();
    bndy b = At(6, 6);
    int vocabs[] = {0};
    ASSERT_EQ(host_->Run_Match(1, vocabs, &b, paced), 0) << "paced " << paced;
    // The lowest 16-bit value stands for "not listed", so an absent word is told apart from one
    // that merely scored badly.
    int16_t cab = -32768;
    int16_t other = -32768;
    for (const FM_ScoreStruct& e : Results()) {
      if (e.lexeme == kCab) cab = std::max(cab, e.score);
      if (e.lexeme == kDab || e.lexeme == kBad) other = std::max(other, e.score);
    }
    EXPECT_GT(cab, -32768) << "paced " << paced << ": cab not listed";
    EXPECT_GT(cab, other) << "paced " << paced;
  }
}

}  // namespace fm_host_audio_model_test
