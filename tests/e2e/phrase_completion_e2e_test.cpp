#include <cstdint>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

// Dictated phrases end complete: each utterance's last text message tells
// its client the phrase is complete before the utterance's completion, and
// the session's trainer aligns every phrase. Words firmed during the
// utterance once left the phrase open when the end of the utterance found
// nothing new to firm, and the trainer never learnt from that utterance.
namespace phrase_completion_e2e_test {

constexpr uint32_t kPhraseComplete = 0x20;
// The trainer's first trace level on top of the start-up levels.
constexpr uint32_t kTrainerTrace = Logfile::kInitialMask | 0x00004000u;
// The trainer's line for each phrase it aligns.
constexpr const char* kAligned = "Try to run alignment from time";

struct Utterance {
  std::vector<std::string> words;
  std::vector<uint32_t> text_flags;  // the phrase flags of each text message, in order
  std::vector<int> text_words;       // and its firm words
  bool completed = false;
};

// One recording, the microphone on and next-word after next-word until its
// completion: the firm words and the flags of every text message before it.
Utterance Dictate(LibraryClient& c) {
  Utterance u;
  const _SPCH_MSG* on = engine_requests::Request(&c, TQ_MIC_ON);
  if (on == nullptr || on->rc() != 0) return u;
  for (int asked = 0; asked < 20; ++asked) {
    const _SPCH_MSG* next = engine_requests::Request(&c, TQ_RECOGNIZE_NEXT_WORD);
    if (next == nullptr || next->rc() != 0) return u;
    for (;;) {
      SpchMsgPtr m = c.Next(15000);
      if (m == nullptr) return u;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
        u.completed = true;
        return u;
      }
      if (m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) continue;
      uint32_t flags = 0;
      EXPECT_EQ(TqGetPhraseState(m.get(), &flags), 0);
      u.text_flags.push_back(flags);
      int count = 0;
      const _TQ_WORD* firm = nullptr;
      if (TqGetFirmWords(m.get(), &count, &firm) != 0) count = 0;
      for (int i = 0; i < count; ++i) u.words.push_back(firm[i].spelling ? firm[i].spelling : "");
      u.text_words.push_back(count);
      break;
    }
  }
  return u;
}

class PhraseCompletionE2E : public DemoEngineTest {};

// Sentences of a voice with its formants 8 % lower, dictated in one adapted
// session: about a third of them once had their words firmed before the
// end of the utterance.
TEST_F(PhraseCompletionE2E, EveryDictatedPhraseIsCompleteBeforeItsUtteranceAndAligned) {
  constexpr int kSentences = 12;
  said_sentences::Voice voice = said_sentences::DictatingVoice();
  voice.formant_scale = 0.92;
  const std::vector<said_sentences::Said> said =
      said_sentences::Write(engine_.run_dir() + "/audio", "phrase", kSentences, 2028,
                            said_sentences::DemoWords(4, 2), 0, voice);
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  auto client =
      DemoRecognizer(0x8101, ("pcm;audlinux.so;;file:" + said[0].wav).c_str(), kTrainerTrace);
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(
                client.get(), TQ_ENABLE_VOCAB,
                {engine_requests::Text(tq_vocab_name_msg::kVocab, "text")})),
            0);

  int heard_right = 0;
  for (int i = 0; i < kSentences; ++i) {
    if (i > 0) {
      ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0) << said[i].wav;
    }
    const Utterance u = Dictate(*client);
    ASSERT_TRUE(u.completed) << said[i].wav;
    ASSERT_FALSE(u.text_flags.empty()) << said[i].wav;
    EXPECT_NE(u.text_flags.back() & kPhraseComplete, 0u)
        << "the phrase of " << said[i].wav << " was left open at its completion";
    // Completed once: a closing message without words only ever follows
    // a message that left its phrase open.
    for (std::size_t k = 0; k < u.text_flags.size(); ++k) {
      if (u.text_words[k] == 0 && (u.text_flags[k] & kPhraseComplete) != 0) {
        EXPECT_TRUE(k > 0 && (u.text_flags[k - 1] & kPhraseComplete) == 0)
            << "message " << k << " of " << said[i].wav << " closes no open phrase";
      }
    }
    heard_right += u.words == said[i].words ? 1 : 0;
  }
  EXPECT_GE(heard_right, kSentences - 1) << "the voice is still heard";
  // Each utterance's end flushes the trace.
  EXPECT_GE(engine_.CountInLog(kAligned), kSentences) << "an alignment for every utterance";
}

}  // namespace phrase_completion_e2e_test
