/*
 * Runs a small grammar through the whole chain: the text is compiled to an fsg file, a word
 * sequence is planted as labels in the run's audio directory, and an engine is started on them.
 * One helper in the fixture does all this and hands back the recognized phrase, and each test then
 * checks one side of it, the spellings or the annotations. The steps depend on their order: files
 * and environment come before the engine, and the grammar is defined before its annotations are
 * registered and before it is enabled. A step that fails records the engine's log and yields null.
 */
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/scoped_env.h"
#include "planted_speech.h"
#include "protocol/annotations.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqcli_run.h"

// A BNF grammar compiled by grammarc, defined by a client and recognized by
// the running engine over planted labels: the phrase comes back with the
// grammar's annotations.
namespace bnf_grammar_e2e_test {

// Limits the wait for each single message, not for the whole phrase.
constexpr int kWaitMs = 15000;
// Frames of silence between two words of a phrase.
constexpr int kWordGap = 4;

// The phrase "dab a bad" takes the second verb, the optional a and the first thing, giving
// $='drop', no annotation and $='bad'. The word cab stands in both rules with different
// annotations, so there the text depends on the rule and not on the spelling.
constexpr char kOrderBnf[] =
    "<<order>> = <verb> a? <thing> .\n"
    "<verb> = cab:\"$='call'\" | dab:\"$='drop'\" .\n"
    "<thing> = bad:\"$='bad'\" | cab:\"$='cab'\" .\n";

class BnfGrammarE2E : public EngineTest {
 protected:
  // Compiles order.bnf, plants "dab a bad", starts the engine and has a
  // client define and enable the grammar and switch the microphone on; the
  // TQ_RECOGNIZED_PHRASE that follows, or null (with a failure).
  SpchMsgPtr RecognizedOrder() {
    const std::string bnf = engine_.base() + "/order.bnf";
    const std::string fsg = engine_.base() + "/order.fsg";
    FILE* f = MakeDemoTree(engine_.base()) ? std::fopen(bnf.c_str(), "w") : nullptr;
    // fclose is checked as well, because buffered text may fail to reach the file only when it is
    // flushed there.
    if (f == nullptr || std::fputs(kOrderBnf, f) < 0 || std::fclose(f) != 0)
      return Failed("order.bnf not written");
    const tqcli_run::CliRun compiled = tqcli_run::RunProgram(GRAMMARC_PATH, {"-o", fsg, bnf});
    if (compiled.status != 0) return Failed("grammarc: " + compiled.out);
    // The file name must match the one in the audio source of the init request below, order.fes.
    if (!planted_speech::WritePlantedWords(engine_.base(), {"dab", "a", "bad"}, kWordGap,
                                           engine_.base() + "/run/audio/order.fes"))
      return Failed("labels not planted");
    // Set before StartEngine, since a process gets its environment when it starts.
    env_.Set("NRANKS", std::to_string(planted_speech::kRanks));
    StartEngine();
    client_ = Attached(0x5501);
    if (client_ == nullptr) return Failed("not attached");
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "fes;audlinux.so;;order.fes"},
    };
    const tq_request_field define[] = {
        {tq_define_grammar_msg::kVocab, kTqFieldText, 0, "order"},
        {tq_define_grammar_msg::kGrammar, kTqFieldText, 0, fsg.c_str()},
        {tq_define_grammar_msg::kOptions, kTqFieldI32, 0, nullptr},
    };
    const tq_request_field enable[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "order"}};
    // The first refusal stops the chain. The define request also fills grammar_kind_ through Rc,
    // and the registration below needs that value.
    if (Rc(TQ_INIT_RECOGNIZER, init, 4) != 0 || Rc(TQ_DEFINE_GRAMMAR, define, 3) != 0)
      return Failed("the grammar was not defined");
    // The application registers the grammar's annotations with its
    // connection, as the client library expects of it.
    if (TqAddVocabToChain(spch_annot_chain(client_->record()->index), "order", fsg.c_str(),
                          grammar_kind_) != 0)
      return Failed("annotations not registered");
    if (Rc(TQ_ENABLE_VOCAB, enable, 1) != 0 || Rc(TQ_MIC_ON, nullptr, 0) != 0 ||
        Rc(TQ_RECOGNIZE_NEXT_WORD, nullptr, 0) != 0)
      return Failed("a request was refused");
    // Other messages may arrive before the phrase and are dropped; a null from Next ends the loop
    // as a failure.
    for (;;) {
      SpchMsgPtr m = client_->Next(kWaitMs);
      if (m == nullptr) return Failed("no phrase came");
      if (m->type() == static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE)) return m;
    }
  }

 private:
  // Gives the reply's own code, or -1 when the request failed or brought no reply, so callers need
  // only compare with 0.
  int Rc(int32_t type, const tq_request_field* fields, int count) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(client_->record(), type, fields, count, 30, &reply) != 0 || reply == nullptr)
      return -1;
    if (type == TQ_DEFINE_GRAMMAR) TqGetMapState(reply, &grammar_kind_);
    return reply->rc();
  }
  // Fatal assertions need a void function, so helpers that return a message record the failure
  // here and pass the null on.
  SpchMsgPtr Failed(const std::string& why) {
    ADD_FAILURE() << why << "\n" << engine_.LogText();
    return nullptr;
  }

  fixtures::ScopedEnv env_;
  // Held by the fixture so that the connection outlives RecognizedOrder while a test reads the
  // phrase.
  std::unique_ptr<LibraryClient> client_;
  int grammar_kind_ = 0;
};

TEST_F(BnfGrammarE2E, APlantedPhraseOfACompiledGrammarIsRecognized) {
  SpchMsgPtr phrase = RecognizedOrder();
  ASSERT_NE(phrase, nullptr);
  int count = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetFirmWords(phrase.get(), &count, &words), 0);
  std::vector<std::string> spellings;
  // A null spelling becomes an empty string, since building a std::string from null is undefined.
  for (int i = 0; i < count; ++i)
    spellings.emplace_back(words[i].spelling ? words[i].spelling : "");
  EXPECT_EQ(spellings, (std::vector<std::string>{"dab", "a", "bad"}));
}

TEST_F(BnfGrammarE2E, ThePhraseCarriesTheGrammarsAnnotations) {
  SpchMsgPtr phrase = RecognizedOrder();
  ASSERT_NE(phrase, nullptr);
  int count = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetFirmWords(phrase.get(), &count, &words), 0);
  ASSERT_EQ(count, 3);
  int annotated = 0;
  const _TQ_ANNOTATION* records = nullptr;
  ASSERT_EQ(TqGetAnnotations(phrase.get(), &annotated, &records), 0);
  // Must hold before text() is used, which indexes records 0 to 2 unchecked.
  ASSERT_EQ(annotated, 3);
  auto text = [&](int i) { return records[i].text ? std::string(records[i].text) : "(none)"; };
  EXPECT_EQ(text(0), "$='drop'");
  EXPECT_EQ(text(1), "(none)");
  EXPECT_EQ(text(2), "$='bad'");
}

}  // namespace bnf_grammar_e2e_test
