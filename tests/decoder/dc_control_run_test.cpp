#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// Whole utterances through the driver: microphone on, the posted steps
// handed back, the end of the utterance when the labels run out.
namespace dc_control_run_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;
using control_fixture::PassingScores;

constexpr int kUtterance = 4;

class Run : public Control {
 protected:
  void SetUp() override {}
  void OpenWith(bool trigram) {
    dc_session_fixture::TaskSetup setup;
    setup.aid_extra = PassingScores();
    if (trigram)
      setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
    ASSERT_NO_FATAL_FAILURE(Open(setup));
  }
  // Decodes the planted words to the end of the utterance.
  void Decode(const std::vector<std::string>& words, int gap) {
    ASSERT_NO_FATAL_FAILURE(Plant(words, gap));
    ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
    Drive();
    ASSERT_EQ(deco_parms.state, kDecoderIdle) << "the labels ran out";
    ASSERT_TRUE(env_.posts.empty());
  }
};

TEST_F(Run, IsolatedCommandsEndWithTheirWordFirm) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(false));
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Decode({"cab"}, 0));
  EXPECT_EQ(Firmed(), std::vector<std::string>{"cab"});
  EXPECT_EQ(firmup_state().accept, 1);
}

TEST_F(Run, DictationEndsWithThePlantedWordsAndKeepsTheirContext) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(true));
  ASSERT_GE(Vocab_List.SetState("text", kClient, 100), 0);
  ASSERT_NO_FATAL_FAILURE(Decode({"cab", "a", "dab"}, 6));
  EXPECT_EQ(Firmed(), (std::vector<std::string>{"cab", "a", "dab"}));
  EXPECT_EQ(firmup_state().accept, 1);
  DC_Vocab* text = Vocab_List.Find("text", kClient, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(dc_context.word, text->Wordnum("dab"));
  EXPECT_EQ(dc_context.word0, text->Wordnum("a"));
  EXPECT_EQ(dc_context.state, 0);
}

// A client that asks for no words (an enrollment beside a dictation) has
// no vocabulary enabled: the search mumbles through the speech, and once
// the mumble cannot go past the last label the utterance ends, whatever
// is planted, rather than stepping in place.
class NoVocabulary : public Run, public testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(NoVocabulary, TheUtteranceEndsAtTheLastLabel) {
  const auto [continuous, gap] = GetParam();
  dc_session_fixture::TaskSetup setup;
  setup.aid_extra = PassingScores();
  setup.aid_extra.push_back({"Parameters", "DC-continuous-speech", continuous});
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  // The client enrolls: it asks for no words and holds nothing.
  ASSERT_EQ(Clients.Drop(kClient), 0);
  ASSERT_EQ(Clients.Add(kClient, 3), 0);
  ASSERT_EQ(Clients.Enable(kClient, 0), 0);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab", "a", "dab"}, gap));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  // The input was read at once: its end switched the microphone off.
  ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
  EXPECT_LT(Drive(), control_fixture::kMostPosts);
  EXPECT_EQ(deco_parms.state, kDecoderIdle) << "the labels ran out";
  EXPECT_TRUE(env_.posts.empty());
}

INSTANTIATE_TEST_SUITE_P(ContinuousAndGaps, NoVocabulary,
                         testing::Combine(testing::Values("0", "1"), testing::Values(0, 6, 40)));

// The accuracy table of the end-to-end test, run at the decoder's level:
// at every firm-up each newly firm word must head its end stack by a
// clear margin over every hypothesis of another word.
class Accuracy : public Run {
 protected:
  void OpenTask(bool dictation) {
    dc_session_fixture::TaskSetup setup;
    setup.aid_extra = PassingScores();
    if (dictation) {
      setup.aid_extra.push_back({"Parameters", "DC-continuous-speech", "1"});
      setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
      setup.edit_vocab = [](fixtures::StaticVocab& v) { v.flags[1] = DC_Vocab::kInterwordSilence; };
    }
    ASSERT_NO_FATAL_FAILURE(Open(setup));
  }
  // The labels as the audio side stores them: silence runs, a few
  // labelled frames of silence kept next to speech.
  void PlantStored(const std::vector<std::string>& words, int gap) {
    const fixtures::PlantedLabels p = Planted(words, gap);
    labelBuffer& labels = task_.labels;
    labels.startUtterance();
    const uint32_t energy = 100;
    p.ForEachStored(
        kHangover, [&labels](int run) { labels.writeSilence(run); },
        [&labels, &p, &energy](int f) { labels.writeLabels(p.row(f), 1, 0, &energy); });
    labels.stopUtterance();
  }
  // Decodes the words, checking every firm-up; the words delivered.
  std::vector<std::string> DecodeChecked(const std::vector<std::string>& words, int gap, int utterance) {
    PlantStored(words, gap);
    EXPECT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", utterance), 0);
    std::vector<std::string> firmed;
    std::vector<int32_t> checked;
    for (int served = 0; !env_.posts.empty() && served < control_fixture::kMostPosts; ++served) {
      env_.posts.erase(env_.posts.begin());
      ResetFirmupCandidates();
      Start_Iteration(nullptr);
      const sel* b = firmup_state().bestselP;
      if (b == nullptr || firmup_state().accept == 0) continue;
      std::vector<std::string> now;
      for (const sel* e = b; e != nullptr; e = e->from) {
        if (e->bsf == -1 || (e->flags & (kNotSpoken | sel::kSilenceWord | sel::kMumbleWord)) != 0) continue;
        if (std::find(checked.begin(), checked.end(), e->id) != checked.end()) break;
        checked.push_back(e->id);
        now.insert(now.begin(), Spelling(e));
        ExpectClearWin(e);
      }
      firmed.insert(firmed.end(), now.begin(), now.end());
    }
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
    return firmed;
  }
  // A phrase grammar of the client, enabled.
  void Grammar(const char* name, const std::vector<const char*>& phrases) {
    std::vector<_TQ_VOCWORD> records;
    for (const char* p : phrases) {
      _TQ_VOCWORD r{};
      r.spelling = p;
      r.spelling_len = static_cast<int16_t>(std::strlen(p) + 1);
      records.push_back(r);
    }
    int count = -1;
    _TQ_VOCWORD* missing = nullptr;
    ASSERT_EQ(VOC_Dir.Define_Vocabulary(kClient, name, records.data(), static_cast<int>(records.size()),
                                        static_cast<int>(VOC_Direct::kGrammar | VOC_Direct::kRecords), "", "", nullptr,
                                        nullptr, &count, &missing, nullptr),
              0);
    tq_delete(missing);
    ASSERT_EQ(count, 0);
    ASSERT_EQ(Vocab_List.SetState(name, kClient, 100), 0);
  }
  static std::string Spelling(const sel* s) {
    DC_Vocab* v = Vocab_List.Get(s->voc);
    const char* spelling = v != nullptr ? v->Spelling(s->word) : nullptr;
    return spelling != nullptr ? spelling : "?";
  }
  static void ExpectClearWin(const sel* w) {
    ASSERT_NE(w->stk, nullptr);
    const std::string spelling = Spelling(w);
    for (const sel* s = w->stk->sels; s != nullptr; s = s->next) {
      if (s->bsf == -1 || (s->flags & (sel::kSilenceWord | sel::kMumbleWord)) != 0 || Spelling(s) == spelling) continue;
      EXPECT_GE(w->lik - s->lik, kMargin) << spelling << " at " << w->time << " over " << Spelling(s);
    }
  }

  static constexpr int kHangover = 5;
  static constexpr int kPause = 4;
  static constexpr int32_t kMargin = 256;
};

TEST_F(Accuracy, CommandWordsWinTheirStacksClearly) {
  ASSERT_NO_FATAL_FAILURE(OpenTask(false));
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  int utterance = kUtterance;
  for (const char* word : {"cab", "bad", "dab"}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
    env_.posts.clear();
    dc_driver.waiting_for_iteration = 0;
    EXPECT_EQ(DecodeChecked({word}, 0, utterance++), std::vector<std::string>{word});
  }
}

// A phrase's words come with the pause of dictation: each ends in the toy
// model's silence phone.
TEST_F(Accuracy, PhraseWordsWinTheirStacksClearly) {
  ASSERT_NO_FATAL_FAILURE(OpenTask(false));
  ASSERT_NO_FATAL_FAILURE(Grammar("phrases", {"cab dab", "bad a cab", "dab"}));
  int utterance = kUtterance;
  for (const std::vector<std::string>& phrase :
       {std::vector<std::string>{"cab", "dab"}, {"bad", "a", "cab"}, {"dab"}}) {
    SCOPED_TRACE(phrase.front());
    ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
    env_.posts.clear();
    dc_driver.waiting_for_iteration = 0;
    EXPECT_EQ(DecodeChecked(phrase, kPause, utterance++), phrase);
  }
}

TEST_F(Accuracy, DictatedWordsWinTheirStacksClearly) {
  ASSERT_NO_FATAL_FAILURE(OpenTask(true));
  ASSERT_GE(Vocab_List.SetState("text", kClient, 100), 0);
  const std::vector<std::vector<std::string>>& sequences = planted_words::DictationSequences();
  int utterance = kUtterance;
  for (const std::vector<std::string>& words : sequences) {
    SCOPED_TRACE(testing::Message() << words.size() << " words from " << words.front());
    // Each sequence from the start of a sentence, not after the last.
    ASSERT_EQ(DC_Dir.Change_Context(kClient, "text", 0, 0, 0, nullptr), 0);
    EXPECT_EQ(DecodeChecked(words, kPause, utterance++), words);
  }
}

}  // namespace dc_control_run_test
