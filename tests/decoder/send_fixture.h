#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "decoder/dc_clients.h"
#include "decoder/dc_send.h"
#include "decoder/dc_wordtag.h"
#include "decoder/deco_parms.h"
#include "frontend/label_buffer.h"
#include "frontend/trainer.h"
#include "nbest_fixture.h"
#include "protocol/word_records.h"
#include "server/server_records.h"
#include "yqgp.h"

// Result delivery over hand-built paths: the N-best fixture's session,
// stacks and command vocabulary {bad, cab, dab, fab, gab, hab} (owner
// client 1), a recorder in place of the server core and the audio driver,
// a label buffer with frames, a trainer that records what it is fed, and
// the delivery state reset before and after each test.
namespace send_fixture {

using nbest_fixture::kBad;
using nbest_fixture::kCab;
using nbest_fixture::kDab;
using nbest_fixture::kFab;
using nbest_fixture::kGab;
using nbest_fixture::kHab;

constexpr int kOwner = 1;
constexpr char kOwnerId[] = "-1~1~0";

// One event word as sent.
struct Word {
  uint32_t tag = 0;
  uint32_t flags = 0;
  int32_t score = 0;
  uint32_t begin = 0;
  uint32_t end = 0;
  std::string vocab;
  std::string spelling;
  uint32_t annotation = 0;
  std::string pronunciation;
};

// One message as sent.
struct Message {
  std::string request_id;
  int type = 0;
  int nphrases = 0;
  int nwords = 0;
  uint32_t flags = 0;
  std::vector<std::string> vocabs;
  std::vector<int32_t> scores;
  std::vector<int32_t> indices;
  std::vector<Word> words;
  std::vector<std::optional<std::string>> parses;
  std::vector<std::optional<std::string>> spellings;

  std::vector<std::string> Spellings() const {
    std::vector<std::string> out;
    for (const Word& w : words) out.push_back(w.spelling);
    return out;
  }
};

inline std::optional<std::string> Text(const char* s) {
  return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

// Records what delivery sends, instead of the server core and the audio
// driver, while alive.
class RecordingOutlet final : public DeliveryOutlet {
 public:
  RecordingOutlet() : previous_(InstallDeliveryOutlet(this)) {}
  ~RecordingOutlet() override { InstallDeliveryOutlet(previous_); }
  RecordingOutlet(const RecordingOutlet&) = delete;
  RecordingOutlet& operator=(const RecordingOutlet&) = delete;

  int Reply(const char* request_id, int type, int nphrases, int nwords, uint32_t flags, const char* const* vocabs,
            const int32_t* scores, const int32_t* indices, _TQ_EVENT_WORD* words, const char* const* parses,
            const char* const* spellings) override {
    Message m;
    m.request_id = request_id != nullptr ? request_id : "<null>";
    m.type = type;
    m.nphrases = nphrases;
    m.nwords = nwords;
    m.flags = flags;
    for (int k = 0; k < nphrases; ++k) {
      m.vocabs.push_back(vocabs != nullptr && vocabs[k] != nullptr ? vocabs[k] : "<null>");
      m.scores.push_back(scores != nullptr ? scores[k] : -1);
      m.parses.push_back(parses != nullptr ? Text(parses[k]) : std::nullopt);
      m.spellings.push_back(spellings != nullptr ? Text(spellings[k]) : std::nullopt);
    }
    if (indices != nullptr)
      for (int k = 0; k <= nphrases; ++k) m.indices.push_back(indices[k]);
    for (int i = 0; i < nwords && words != nullptr; ++i) {
      const _TQ_EVENT_WORD& e = words[i];
      m.words.push_back({e.tag, e.flags, e.score, e.begin_time, e.end_time, e.vocab != nullptr ? e.vocab : "<null>",
                         e.spelling != nullptr ? e.spelling : "<null>", e.annotation,
                         e.pronunciation != nullptr ? e.pronunciation : "<null>"});
    }
    messages.push_back(m);
    return 0;
  }
  int SpeechState(int state, uint32_t frame) override {
    speech_states.emplace_back(state, frame);
    return 0;
  }
  int AudioSource(int16_t length, const char* text) override {
    audio_sources.emplace_back(length, text != nullptr ? text : "<null>");
    return 0;
  }

  std::vector<Message> messages;
  std::vector<std::pair<int, uint32_t>> speech_states;
  std::vector<std::pair<int, std::string>> audio_sources;

 private:
  DeliveryOutlet* previous_;
};

// Notes every call; inactive until a test makes it active.
class RecordingTrainer final : public Trainer {
 public:
  void save(sel* last_firm) override { calls.push_back("save " + std::to_string(last_firm != nullptr ? last_firm->id : 0)); }
  void save_vit(vitdec::ViteCore* core) override { calls.push_back(core != nullptr ? "save_vit core" : "save_vit"); }
  void reject() override { calls.push_back("reject"); }
  void viterbi() override { calls.push_back("viterbi"); }
  std::vector<std::string> calls;
};

// The delivery state around a test: reset before, and the globals that
// delivery keeps across utterances put back afterwards.
class DeliveryReset {
 public:
  DeliveryReset() : parms_(wsi_parms) { Clear(); }
  ~DeliveryReset() {
    Clear();
    wsi_parms = parms_;
  }
  DeliveryReset(const DeliveryReset&) = delete;
  DeliveryReset& operator=(const DeliveryReset&) = delete;

 private:
  static void Clear() {
    dc_send();
    dc_delivery = DeliveryState{};
    QuickFirmup = 0;
  }
  WsiParms parms_;
};

// A vocabulary whose words parse through a grammar image (kept here).
class ParsedVocab final : public dc_vocab_fixture::TestVocab {
 public:
  ParsedVocab(const char* name, int type, const std::vector<std::string>& words, const std::string& image)
      : TestVocab(name, type, words), image_(image) {
    fsgHandle* h = nullptr;
    if (yqgpOpen(image_.data(), static_cast<int>(image_.size()), 0, &h) == YQGP_OPENED) parse_handle_ = h;
  }
  ~ParsedVocab() override { yqgpClose(static_cast<fsgHandle*>(parse_handle_)); }
  ParsedVocab(const ParsedVocab&) = delete;
  ParsedVocab& operator=(const ParsedVocab&) = delete;

 private:
  std::string image_;
};

// The parse text of words in image, or "" when they do not parse.
inline std::string ParseOf(const std::string& image, const std::vector<const char*>& words,
                           const std::vector<const char*>& subparses = {}) {
  fsgHandle* h = nullptr;
  if (yqgpOpen(image.data(), static_cast<int>(image.size()), 0, &h) != YQGP_OPENED) return "";
  std::vector<int> numbers;
  for (const char* w : words) numbers.push_back(yqgpFind(h, w));
  numbers.push_back(0);
  std::vector<const char*> subs = subparses;
  subs.push_back(nullptr);
  char* parse = nullptr;
  int more = 0;
  yqgpMatchN(h, numbers.data(), subs.data(), &more, &parse);
  std::string out = parse != nullptr ? parse : "";
  yqgpDelete(parse);
  yqgpClose(h);
  return out;
}

// A client in the table, at the focus level and running: stopping it
// stops the decoder. Focusing restores the table's first vocabularies to
// the client (owner included), so only the owner of those is added so.
inline void AddRunningClient(int client) {
  Clients.Add(client, 0);
  Clients.Enable(client, 0);
  Clients.Run(client);
}

class SendScope {
 public:
  // frames: label frames written (two labels each).
  explicit SendScope(int frames = 400, int vocabType = DC_Vocab::kCommand) : n(vocabType) {
    n.stack.settings.current_max_stack_depth = 50;
    n.stack.settings.hide_infirm_words = -1;
    nBest.setDepth(0);
    n.stack.table.session.setTrainer(&trainer);
    labels.initBuffer(8, 100, 2);
    labels.startUtterance();
    n.stack.table.session.setlabelBuf(&labels);
    std::vector<int16_t> rows(static_cast<std::size_t>(frames) * 2, 1);
    std::vector<uint32_t> energies(static_cast<std::size_t>(frames), 100);
    labels.writeLabels(rows.data(), frames, 0, energies.data());
    AddRunningClient(kOwner);
    std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", kOwnerId);
    deco_parms.utterance = 3;
  }
  ~SendScope() {
    for (int v : lms_) LM.Discard_Vocab(v);
    n.stack.table.session.setTrainer(nullptr);
    n.stack.table.session.setlabelBuf(nullptr);
    CloseResultFiles();
  }
  SendScope(const SendScope&) = delete;
  SendScope& operator=(const SendScope&) = delete;

  // A vocabulary of client owner with its language model.
  dc_vocab_fixture::TestVocab* Vocab(const char* name, int type, const std::vector<std::string>& words,
                                     int owner = kOwner) {
    dc_vocab_fixture::TestVocab* v = n.stack.table.Add(name, type, owner, words);
    if (v != nullptr) {
      LM.Define_Vocab(v->Number(), name, 0, 0);
      lms_.push_back(v->Number());
    }
    return v;
  }
  // Inserts word w of vocabulary v ending at t after from; null when refused.
  static sel* Add(int v, sel* from, int w, int32_t t, int32_t lik = -100, uint32_t flags = 0, int32_t lmst = 0) {
    return nbest_fixture::NbestScope::AddIn(v, from, w, t, lik, 0, flags, lmst);
  }
  // A chain of words of v, one every step frames after from; the last.
  static sel* Chain(int v, sel* from, const std::vector<int>& words, int32_t t0, int32_t step = 10) {
    sel* s = from;
    int32_t t = t0;
    for (int w : words) {
      s = Add(v, s, w, t, s->lik - 100);
      if (s == nullptr) return nullptr;
      t += step;
    }
    return s;
  }
  // The label read at frame t: labelBuffer::kReleased when freed.
  int LabelStatus(int t) {
    int16_t* rows = nullptr;
    int count = 0;
    return labels.readLabels(1, 1, 1, t, &rows, &count);
  }

  nbest_fixture::NbestScope n;
  DeliveryReset reset;
  RecordingOutlet outlet;
  RecordingTrainer trainer;
  labelBuffer labels;

 private:
  std::vector<int> lms_;
};

}  // namespace send_fixture
