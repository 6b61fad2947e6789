#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/sentence_audio.h"
#include "acoustic_fixture/toy_phone_model.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/fsg_files.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "vocab/dc_vocab.h"

// A dictation vocabulary with an external word: its grammar, loaded beside
// the vocabulary, is entered by the dictation's paths through that word, so
// a phrase of the grammar is recognized inside a dictated sentence.
namespace embedded_grammar_e2e_test {

using engine_requests::Text;

constexpr char kTask[] = "embedded";
constexpr char kVocab[] = "names";

class EmbeddedGrammarE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_NO_FATAL_FAILURE(WriteTask());
    StartEngine();
  }

  // The toy dictation without "dab", whose last word is the external word
  // "inner"; the grammar inner.fsg beside it says "dab"; a task of it.
  void WriteTask() {
    const std::string tasks = engine_.base() + "/ro/langs/en_US/tasks";
    namespace toy = fixtures::toy_text;
    fixtures::StaticVocab v = toy::Vocabulary();
    v.spellings.at(5) = "inner";
    v.baseforms.at(5) = -1;
    v.flags.at(5) = DC_Vocab::kExternalWord;
    const fixtures::StaticPool pool = toy::Pool();
    std::vector<fixtures::TreeWord> words;
    for (int lexeme = 2; lexeme <= 4; ++lexeme)
      words.push_back({lexeme, pool.baseforms[static_cast<std::size_t>(lexeme - 1)]});
    v.fm_tree = fixtures::FmTreeFromPhones(words, 6, toy::kPhones, toy::kSilencePhone);
    v.extra_lines.push_back("Vocabulary-Name = toyv1");
    v.extra_lines.push_back("Baseforms = toy.pol");
    ASSERT_FALSE(fixtures::WriteStaticVocab(tasks, kVocab, v).empty());
    fixtures::FsgSpec grammar = fixtures::ChainFsg(0);
    grammar.words = {"dab"};
    grammar.states = {{{1, 1, 0, 0}}, {}};
    ASSERT_TRUE(fixtures::WriteFile(tasks + "/inner.fsg", fixtures::FsgBytes(grammar)));
    std::string tid = fixtures::ReadFile(tasks + "/toy.tid");
    const std::string entry = "text\t= text.vid";
    const std::size_t at = tid.find(entry);
    ASSERT_NE(at, std::string::npos) << tid;
    tid.replace(at, entry.size(), std::string(kVocab) + "\t= " + kVocab + ".vid");
    ASSERT_TRUE(fixtures::WriteFile(tasks + "/" + kTask + ".tid", tid));
  }

  // "bad dab cab" said in the demo's tones, as a file of the audio directory.
  std::string WriteSentence() {
    const fixtures::StaticPool pool = fixtures::toy_text::Pool();
    std::vector<acoustic_fixture::ToneWord> said;
    for (const char* word : {"bad", "dab", "cab"}) {
      acoustic_fixture::ToneWord tones;
      for (std::size_t i = 0; i < pool.spellings.size(); ++i)
        if (pool.spellings[i] == word)
          for (unsigned char phone : pool.baseforms[i]) tones.push_back(phone - acoustic_fixture::kFirstTonePhone);
      said.push_back(tones);
    }
    const std::string name = "bad_dab_cab.wav";
    EXPECT_TRUE(acoustic_fixture::WriteSentenceWav(engine_.base() + "/run/audio/" + name,
                                                   acoustic_fixture::ModelSetOptions{}, said));
    return name;
  }

};

TEST_F(EmbeddedGrammarE2E, TheExternalWordsGrammarIsRecognizedInsideADictatedPhrase) {
  const std::string wav = WriteSentence();
  std::unique_ptr<LibraryClient> client = Attached(0x4701);
  ASSERT_TRUE(client);
  const std::string audio = "pcm;audlinux.so;;file:" + wav;
  namespace init = tq_init_recognizer_msg;
  const tq_request_field fields[] = {
      {init::kUserId, kTqFieldText, 0, "demo"},
      {init::kEnrollId, kTqFieldText, 0, "demo01"},
      {init::kTask, kTqFieldText, 0, kTask},
      {init::kAudioSource, kTqFieldText, 0, audio.c_str()},
  };
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(client->record(), TQ_INIT_RECOGNIZER, fields, 4, 30, &reply), 0);
  ASSERT_EQ(Rc(reply), 0) << engine_.LogText();
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, kVocab)})),
            0)
      << engine_.LogText();
  // The firm words of the utterance, next word after next word.
  struct Firm {
    std::string spelling;
    uint32_t flags;
    std::string vocab;
  };
  std::vector<Firm> firm;
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_MIC_ON)), 0);
  for (int asked = 0; asked < 20; ++asked) {
    if (Rc(engine_requests::Request(client.get(), TQ_RECOGNIZE_NEXT_WORD)) != 0) break;
    SpchMsgPtr m;
    do {
      m = client->Next(15000);
    } while (m != nullptr && m->type() != static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED) &&
             m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT));
    if (m == nullptr || m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) break;
    int count = 0;
    const _TQ_WORD* words = nullptr;
    ASSERT_EQ(TqGetFirmWords(m.get(), &count, &words), 0);
    for (int i = 0; i < count; ++i)
      firm.push_back({words[i].spelling ? words[i].spelling : "", words[i].flags, words[i].vocab ? words[i].vocab : ""});
  }
  // The words said; the external word that led into the grammar comes
  // marked as one (hidden from the phrase's spelling) before the grammar's
  // own word, which belongs to the auto-loaded grammar.
  std::vector<std::string> said;
  std::string all;
  for (const Firm& f : firm) {
    all += f.spelling + "/" + f.vocab + "/0x" + std::to_string(f.flags) + " ";
    if (f.flags != static_cast<uint32_t>(DC_Vocab::kExternalWord)) said.push_back(f.spelling);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"bad", "dab", "cab"})) << all << "\n" << engine_.LogText();
  for (std::size_t i = 0; i < firm.size(); ++i) {
    if (firm[i].spelling != "dab") continue;
    EXPECT_EQ(firm[i].vocab, std::string(kVocab) + ".inner") << all;
    ASSERT_GT(i, 0u) << all;
    EXPECT_EQ(firm[i - 1].spelling, "inner") << all;
    EXPECT_EQ(firm[i - 1].flags, static_cast<uint32_t>(DC_Vocab::kExternalWord)) << all;
  }
}

}  // namespace embedded_grammar_e2e_test
