#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "dc_session_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_send.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_install.h"
#include "fixtures/planted_labels.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/stanza.h"
#include "frontend/file_sig_pro.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "loop_fixture.h"
#include "planted_words.h"
#include "protocol/field_readers.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/mailman.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "standins/test_mic.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// An utterance end to end in process, through the server's own loop: a
// client attaches; the test plays what the initialisation, vocabulary and
// microphone handlers will do (the decoder session over the toy task, a
// vocabulary of the client enabled and focused, recognise-next, the audio
// pass replaying a stored-label file, microphone on, microphone off when
// the file ends); label alerts and start-iteration messages go through the
// mailbox, and the client's socket receives the results and the end of the
// utterance.
namespace dc_control_loop_test {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

constexpr int kFirstUtterance = 12;
constexpr uint32_t kTimeBase = 1000;
constexpr int kMsPerFrame = 10;
// Frames of silence the speech detector keeps labelled next to speech; a
// word needs a few silent frames after it to end, and no more are stored.
constexpr int kHangover = 5;
// A short pause between dictated words. The toy silence model ends a
// silence three frames into it, which is where a word after a pause of
// this length starts.
constexpr int kPause = 4;
// Client times of a word lie within this of the planted frames.
constexpr uint32_t kToleranceMs = 20;
// Turns of the loop no toy utterance needs.
constexpr int kMostTurns = 5000;
constexpr int kMostQuietTurns = 50;

// Puts an environment variable back as it was.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// The audio pass of the next issues over a stored-label file: the
// stored-label front end's records go into the session's label buffer (a
// silence run as silence, other records as labelled frames), and label
// alerts go to the engine's mailbox when the buffer's alarm is due and
// when the file ends.
class StoredLabelPass {
 public:
  explicit StoredLabelPass(labelBuffer& labels) : labels_(labels) {}

  bool Start(const std::string& path, int width, int utterance) {
    SavedEnv ranks("NRANKS");
    setenv("NRANKS", std::to_string(width).c_str(), 1);
    front_end_ = std::make_unique<File_SigPro>();
    if (front_end_->Set_Source(static_cast<int16_t>(path.size() + 1), const_cast<char*>(path.c_str())) != 0 ||
        front_end_->Start_Labeling(0) != 0)
      return false;
    utterance_ = utterance;
    labels_.startUtterance();
    done_ = false;
    return true;
  }

  // One pass: what the front end has for the buffer. False once the file
  // has ended (the last alert posted).
  bool Pass() {
    if (done_) return false;
    // One read a pass: the loop serves the decoder in between.
    int frames = 0;
    if (front_end_->Frame_Is_Available(&frames) != 0 && frames > 0) {
      int16_t* rows = nullptr;
      int16_t* modes = nullptr;
      uint32_t* energies = nullptr;
      const int n = front_end_->Get_Labels(&rows, &modes, &energies);
      if (n <= 0) {
        Finish();
        return false;
      }
      Write(rows, modes, n);
    }
    const int held = labels_.numFrames();
    if (labels_.Wakeup(held) != 0 && alerted_ != labels_.queryAlarm()) {
      alerted_ = labels_.queryAlarm();
      spch_alert_msg(wsi_current.mailbox_handle, utterance_, held, 0);
    }
    return true;
  }

 private:
  void Write(const int16_t* rows, const int16_t* modes, int n) {
    const int w = labels_.numRanks();
    int i = 0;
    while (i < n) {
      const int16_t* row = rows + static_cast<std::size_t>(i) * w;
      if (row[0] == -1) {
        labels_.writeSilence(row[1]);
        ++i;
        continue;
      }
      int j = i + 1;
      while (j < n && modes[j] == modes[i] && rows[static_cast<std::size_t>(j) * w] != -1) ++j;
      const std::vector<uint32_t> energies(static_cast<std::size_t>(j - i), kEnergy);
      labels_.writeLabels(row, j - i, modes[i], energies.data());
      i = j;
    }
  }
  void Finish() {
    front_end_->Stop_Labeling(0);
    labels_.stopUtterance();
    spch_alert_msg(wsi_current.mailbox_handle, utterance_, labels_.numFrames(), 1);
    done_ = true;
  }

  // The front end measures energy on live audio only; stored labels carry
  // none, so the pass gives every frame the level of clear speech.
  static constexpr uint32_t kEnergy = 100;

  labelBuffer& labels_;
  std::unique_ptr<File_SigPro> front_end_;
  int utterance_ = 0;
  int alerted_ = -1;
  bool done_ = true;
};

// A frame as a client time.
uint32_t Ms(int frames) { return kTimeBase + static_cast<uint32_t>(frames * kMsPerFrame); }

// One delivered word.
struct Word {
  std::string spelling;
  uint32_t begin;
  uint32_t end;
};

// What the client read.
struct Received {
  int32_t type;
  uint32_t flags;  // a phrase's
  std::vector<Word> words;
};

// Where the words of a stored-label file lie, in frames.
struct Planting {
  std::string file;
  std::vector<int> starts;  // first frame of each word
  std::vector<int> ends;    // the frame after it
};

class EndToEnd : public loop_fixture::ServedTask {
 protected:
  void SetUp() override {
    Stanza empty;
    Process_Config_File(empty);
  }
  void TearDown() override {
    task_.session.setKnob(nullptr);
    Load_Request_Handlers();
  }

  void Open(bool trigram, bool continuous = false) {
    TaskSetup setup;
    setup.aid_extra = dc_session_fixture::PassingScores();
    if (continuous) setup.aid_extra.push_back({"Parameters", "DC-continuous-speech", "1"});
    if (trigram)
      setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
    // Dictation's silence word is the inter-word silence: no spoken word.
    setup.edit_vocab = [](fixtures::StaticVocab& v) { v.flags[1] = DC_Vocab::kInterwordSilence; };
    ASSERT_TRUE(task_.Write(setup));
    // Attach, then the recognizer's initialisation.
    record_ = harness_.AddClient(kClient, &peer_);
    ASSERT_GE(record_, 0);
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    // The recognizer's start gives the session its speed setting, here
    // balanced and fixed.
    knob_.automatic = 0;
    task_.session.setKnob(&knob_);
    task_.session.setmsecs_per_frame(kMsPerFrame);
    wsi_parms.client_time_base = kTimeBase;
  }
  // The vocabulary handlers: a vocabulary of the client's words (a command
  // list, or a grammar of phrases), enabled.
  void Vocabulary(const char* name, const std::vector<const char*>& words, unsigned kind) {
    std::vector<_TQ_VOCWORD> records = planted_words::Records(words);
    int count = -1;
    _TQ_VOCWORD* missing = nullptr;
    ASSERT_EQ(VOC_Dir.Define_Vocabulary(kClient, name, records.data(), static_cast<int>(records.size()),
                                        static_cast<int>(kind | VOC_Direct::kRecords), "", "", nullptr, nullptr, &count,
                                        &missing, nullptr),
              0);
    tq_delete(missing);
    ASSERT_EQ(count, 0);
    ASSERT_EQ(Vocab_List.SetState(name, kClient, 100), 0);
  }
  // The focus, before the vocabularies: it brings back the states the
  // client's vocabularies had when it last lost it.
  void Focus() {
    ASSERT_EQ(Clients.Enable(kClient, 0), 0);
    ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
  }

  // The stored-label file of the words between silences, gap frames of
  // silence between two words, and where the words lie.
  Planting Plant(const std::vector<std::string>& words, int gap) {
    Planting out;
    const fixtures::PlantedLabels p = planted_words::Plant(task_, words, gap, &out.starts, &out.ends);
    out.file = files_.file("utterance.lab");
    EXPECT_TRUE(fixtures::WriteFile(out.file, p.StoredLabels(kHangover)));
    return out;
  }

  // The microphone handlers over one utterance; what the client received,
  // up to the end of the utterance.
  std::vector<Received> Speak(const std::string& label_file, int utterance) {
    StoredLabelPass pass(task_.labels);
    EXPECT_TRUE(pass.Start(label_file, task_.labels.numRanks(), utterance));
    EXPECT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", utterance), 0);
    Set_Test_Mic(true);
    wsi_parms.audio_descriptor = -1;
    bool mic_off = false;
    // A decoder that waits for nothing that can come would keep the loop
    // polling: after the file, turns without a step end the utterance.
    int quiet = 0;
    int last_iteration = -1;
    for (int turn = 0; turn < kMostTurns && deco_parms.state != kDecoderIdle && quiet < kMostQuietTurns; ++turn) {
      if (!Turn()) break;
      if (!pass.Pass() && !mic_off) {
        DC_Dir.Stop_Decoding(nullptr);
        mic_off = true;
      }
      quiet = mic_off && deco_parms.iteration == last_iteration ? quiet + 1 : 0;
      last_iteration = deco_parms.iteration;
    }
    EXPECT_EQ(deco_parms.state, kDecoderIdle) << "the decoder stalled";
    Set_Test_Mic(false);
    std::vector<Received> got;
    while (SpchMsgPtr m = wsi_test::Harness::Read(peer_, 0)) {
      Received r;
      r.type = static_cast<int32_t>(m->type());
      r.flags = 0;
      if (r.type == TQ_RECOGNIZED_PHRASE) {
        EXPECT_EQ(TqGetFlags(m.get(), &r.flags), 0);
      }
      int count = 0;
      const _TQ_WORD* words = nullptr;
      int times = 0;
      const uint32_t* begin = nullptr;
      const uint32_t* end = nullptr;
      if (TqGetFirmWords(m.get(), &count, &words) == 0 && TqGetWordTimes(m.get(), &times, &begin, &end) == 0)
        for (int i = 0; i < count && i < times; ++i)
          r.words.push_back(Word{words[i].spelling != nullptr ? words[i].spelling : "", begin[i], end[i]});
      got.push_back(std::move(r));
    }
    return got;
  }

  Knob knob_;
  fixtures::TempDir files_;
  int record_ = -1;
  int peer_ = -1;
};

// The words of the messages of a type, in order.
std::vector<Word> WordsOf(const std::vector<Received>& got, int32_t type) {
  std::vector<Word> out;
  for (const Received& r : got)
    if (r.type == type) out.insert(out.end(), r.words.begin(), r.words.end());
  return out;
}

std::vector<int32_t> Types(const std::vector<Received>& got) {
  std::vector<int32_t> out;
  for (const Received& r : got) out.push_back(r.type);
  return out;
}

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Exactly the planted words, each at its planted frames.
void ExpectPlanted(const std::vector<Word>& got, const std::vector<std::string>& words, const Planting& p) {
  std::vector<std::string> spellings;
  for (const Word& w : got) spellings.push_back(w.spelling);
  ASSERT_EQ(spellings, words);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "word " << i << " " << words[i]);
    EXPECT_LE(Distance(got[i].begin, Ms(p.starts[i])), kToleranceMs) << got[i].begin;
    EXPECT_LE(Distance(got[i].end, Ms(p.ends[i])), kToleranceMs) << got[i].end;
  }
}

TEST_F(EndToEnd, CommandWordsAreRecognizedAndAccepted) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_NO_FATAL_FAILURE(Focus());
  ASSERT_NO_FATAL_FAILURE(Vocabulary("cmd", {"bad", "cab", "dab"}, VOC_Direct::kCommand));
  int utterance = kFirstUtterance;
  for (const char* word : {"cab", "bad", "dab"}) {
    SCOPED_TRACE(word);
    // The command of the utterance before halted the client.
    ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
    const Planting p = Plant({word}, 0);
    const std::vector<Received> got = Speak(p.file, utterance++);
    EXPECT_EQ(Types(got), (std::vector<int32_t>{TQ_RECOGNIZED_WORD, TQ_UTTERANCE_COMPLETED}));
    // A rejected command comes without its spelling.
    ExpectPlanted(WordsOf(got, TQ_RECOGNIZED_WORD), {word}, p);
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
    EXPECT_EQ(Clients.Running(), 0) << "a command halts its client";
  }
}

// A client word's fast-match path ends in the toy model's word-final
// silence phone, and the match adds one more: the words of a phrase are
// planted with the short pause dictation has, as run together no word but
// the last would pass the fast match.
TEST_F(EndToEnd, PhrasesOfAClientGrammarAreRecognized) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_NO_FATAL_FAILURE(Focus());
  ASSERT_NO_FATAL_FAILURE(Vocabulary("phrases", {"cab dab", "bad a cab", "dab"}, VOC_Direct::kGrammar));
  int utterance = kFirstUtterance;
  for (const std::vector<std::string>& phrase :
       {std::vector<std::string>{"cab", "dab"}, {"bad", "a", "cab"}, {"dab"}}) {
    SCOPED_TRACE(phrase.front());
    ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
    const Planting p = Plant(phrase, kPause);
    const std::vector<Received> got = Speak(p.file, utterance++);
    ASSERT_EQ(Types(got), (std::vector<int32_t>{TQ_RECOGNIZED_PHRASE, TQ_UTTERANCE_COMPLETED}));
    EXPECT_EQ(got[0].flags & (kPhraseAccepted | kPhraseRejected), static_cast<uint32_t>(kPhraseAccepted));
    ExpectPlanted(WordsOf(got, TQ_RECOGNIZED_PHRASE), phrase, p);
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
    EXPECT_EQ(Clients.Running(), 0);
  }
}

TEST_F(EndToEnd, DictationIsRecognizedAsTextWordForWord) {
  ASSERT_NO_FATAL_FAILURE(Open(true, true));
  ASSERT_NO_FATAL_FAILURE(Focus());
  ASSERT_GE(Vocab_List.SetState("text", kClient, 100), 0);
  const std::vector<std::vector<std::string>>& sequences = planted_words::DictationSequences();
  int utterance = kFirstUtterance;
  for (const std::vector<std::string>& words : sequences) {
    SCOPED_TRACE(testing::Message() << words.size() << " words from " << words.front());
    const Planting p = Plant(words, kPause);
    const std::vector<Received> got = Speak(p.file, utterance++);
    const std::vector<int32_t> types = Types(got);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), TQ_UTTERANCE_COMPLETED);
    for (std::size_t i = 0; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], TQ_RECOGNIZED_TEXT) << i;
    ExpectPlanted(WordsOf(got, TQ_RECOGNIZED_TEXT), words, p);
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
  }
}

}  // namespace dc_control_loop_test
