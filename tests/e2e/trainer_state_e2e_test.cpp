// Speaker adaptation's state in the engine state package, through the
// running engine over the demo tree (whose model adapts with "fmaplr"): a
// new recognizer has no adaptation state to give; a package carrying a
// transform is restored and comes back with the same transform, also into
// the next recognizer of the user; switching dynamic adaptation off takes
// the state out.

#include <bit>
#include <initializer_list>
#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "frontend/le_bytes.h"
#include "handlers/state_package.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/wire.h"
#include "said_sentences.h"

namespace trainer_state_e2e_test {

constexpr int kClientAppid = 0x5901;
constexpr int kDemoRate = 22050;
constexpr int kDim = 39;
constexpr std::size_t kStochasticBytes = 8 * kDim * (kDim + 1) + 12;

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

// The entries of a state package by name.
struct Entry {
  std::string name;
  std::string data;
};
std::vector<Entry> Entries(const std::string& package) {
  std::vector<Entry> out;
  const auto* p = reinterpret_cast<const uint8_t*>(package.data());
  if (package.size() < 12 || package.compare(0, 4, "PKG1") != 0) return out;
  const uint32_t table_end = wire::LoadU32(p + 4);
  uint32_t start = table_end;
  for (uint32_t row = 8; row + 8 <= table_end && row + 8 <= package.size(); row += 8) {
    const uint32_t end = wire::LoadU32(p + row + 4);
    if (end < start || end > package.size()) return {};
    out.push_back({std::string(package.data() + row, 3), package.substr(start, end - start)});
    start = end;
  }
  return out;
}
const Entry* Find(const std::vector<Entry>& entries, const char* name) {
  for (const Entry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A stochastic-kind trainer blob: A the identity with a small pattern off
// the diagonal, b a ramp, the preconditioner ones.
std::string StochasticBlob() {
  std::string blob;
  auto put = [&blob](float v) {
    unsigned char b[4];
    le_bytes::StoreLe32(b, std::bit_cast<uint32_t>(v));
    blob.append(reinterpret_cast<const char*>(b), 4);
  };
  put(0.0f);
  put(500.0f);
  put(400.0f);
  for (int i = 0; i < kDim; ++i)
    for (int j = 0; j < kDim; ++j) put(i == j ? 1.05f : (j == i + 1 ? 0.01f : 0.0f));
  for (int i = 0; i < kDim; ++i) put(0.02f * static_cast<float>(i) - 0.3f);
  for (int e = 0; e < kDim * (kDim + 1); ++e) put(1.0f);
  return blob;
}

class TrainerState : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    audio_ = engine_.run_dir() + "/audio/quiet.wav";
    ASSERT_TRUE(
        acoustic_fixture::WriteWav(audio_, std::vector<int16_t>(kDemoRate / 2, 0), kDemoRate));
    StartEngine();
  }

  const _SPCH_MSG* Ask(LibraryClient* c, int32_t type,
                       std::initializer_list<tq_request_field> fields) {
    return engine_requests::Request(c, type, fields);
  }

  std::unique_ptr<LibraryClient> Recognizer(const std::string& audio = "") {
    auto c = Attached(kClientAppid);
    if (!c) return nullptr;
    namespace init = tq_init_recognizer_msg;
    const std::string source = "pcm;audlinux.so;;file:" + (audio.empty() ? audio_ : audio);
    const _SPCH_MSG* r =
        Ask(c.get(), TQ_INIT_RECOGNIZER,
            {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
             Text(init::kEnrollId, "demo01"), Text(init::kTask, "toy"),
             Text(init::kAudioSource, source.c_str()), Text(init::kPassword, ""),
             Text(init::kLanguage, ""), I32(init::kOverrideLock, 0), I32(init::kResultMode, 0)});
    const bool ok = r != nullptr && TqReturnRc(r) == TQ_RC_OK;
    EXPECT_TRUE(ok) << engine_.LogText();
    return ok ? std::move(c) : nullptr;
  }

  // The engine state package: its reply code and bytes.
  int Package(LibraryClient* c, std::string* bytes) {
    const _SPCH_MSG* r = Ask(c, TQ_QUERY_BINARY, {I16(tq_binary_msg::kItem, TQ_MNR_VALUE)});
    if (r == nullptr) return -1;
    int item = 0, length = 0;
    const void* data = nullptr;
    bytes->clear();
    if (TqGetBinaryItemValue(r, &item, &length, &data) == 0 && length > 0 && data)
      bytes->assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return TqReturnRc(r);
  }
  int Restore(LibraryClient* c, const std::vector<uint8_t>& package) {
    namespace b = tq_binary_msg;
    const _SPCH_MSG* r = Ask(c, TQ_SET_BINARY,
                             {I16(b::kItem, TQ_MNR_VALUE),
                              I16(b::kLength, static_cast<int32_t>(package.size())),
                              {b::kValue, kTqFieldBytes, static_cast<int32_t>(package.size()),
                               nullptr, package.data()}});
    return r != nullptr ? TqReturnRc(r) : -1;
  }
  // Switches the client's input to a file of the run's audio directory.
  int Input(LibraryClient* c, const std::string& wav) {
    const std::string source = "SD:Input_File=" + wav;
    namespace b = tq_binary_msg;
    const auto length = static_cast<int32_t>(source.size() + 1);
    const _SPCH_MSG* r = Ask(c, TQ_SET_BINARY,
                             {I16(b::kItem, TQ_AUDIO_SOURCE),
                              I16(b::kLength, length),
                              {b::kValue, kTqFieldBytes, length, nullptr, source.c_str()}});
    return r != nullptr ? TqReturnRc(r) : -1;
  }
  int DynamicAdaptation(LibraryClient* c, int32_t on) {
    const _SPCH_MSG* r = Ask(
        c, TQ_SET, {I16(tq_item_msg::kItem, TQ_DYNAMIC_ADAPTATION), I32(tq_item_msg::kValue, on)});
    return r != nullptr ? TqReturnRc(r) : -1;
  }

  std::string audio_;
};

TEST_F(TrainerState, TransformGoesIntoThePackageAndComesBack) {
  auto client = Recognizer();
  ASSERT_TRUE(client);
  EXPECT_TRUE(engine_.WaitForLog("Trainer_Adaptation_Type = fmaplr")) << engine_.LogText();

  // Nothing adapted yet: no adaptation state.
  std::string fetched;
  ASSERT_EQ(Package(client.get(), &fetched), 0) << engine_.LogText();
  std::vector<Entry> entries = Entries(fetched);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(Find(entries, "fma"), nullptr);

  // The same package with a transform in it.
  const std::string blob = StochasticBlob();
  StateParts parts;
  const Entry* loc = Find(entries, "loc");
  ASSERT_NE(loc, nullptr);
  const std::string language = loc->data.c_str();
  parts.language = language.c_str();
  auto part = [&](const char* name) {
    const Entry* e = Find(entries, name);
    return e != nullptr ? StatePart{e->data.data(), static_cast<int64_t>(e->data.size())}
                        : StatePart{};
  };
  parts.normalisation = part("mnr");
  parts.pitch = part("pit");
  parts.silence = part("sil");
  parts.trainer = {blob.data(), static_cast<int64_t>(blob.size())};
  std::vector<uint8_t> package;
  ASSERT_TRUE(Build_State_Package(parts, &package));
  ASSERT_EQ(Restore(client.get(), package), 0) << engine_.LogText();

  std::string adapted;
  ASSERT_EQ(Package(client.get(), &adapted), 0);
  const std::vector<Entry> first = Entries(adapted);
  const Entry* fma = Find(first, "fma");
  ASSERT_NE(fma, nullptr) << engine_.LogText();
  ASSERT_EQ(fma->data.size(), kStochasticBytes);
  EXPECT_EQ(fma->data.substr(0, 4), std::string(4, '\0'));
  // A, b and the preconditioner as restored.
  EXPECT_TRUE(fma->data.substr(12) == blob.substr(12));

  // A new recognizer of the same user takes that package back.
  ASSERT_TRUE(client->Detach());
  client = Recognizer();
  ASSERT_TRUE(client);
  ASSERT_EQ(Restore(client.get(), std::vector<uint8_t>(adapted.begin(), adapted.end())), 0)
      << engine_.LogText();
  std::string again;
  ASSERT_EQ(Package(client.get(), &again), 0);
  const std::vector<Entry> next = Entries(again);
  fma = Find(next, "fma");
  ASSERT_NE(fma, nullptr) << engine_.LogText();
  EXPECT_TRUE(fma->data.substr(12) == blob.substr(12));

  // Dynamic adaptation off: the state goes.
  ASSERT_EQ(DynamicAdaptation(client.get(), 0), 0);
  ASSERT_EQ(Package(client.get(), &again), 0);
  EXPECT_EQ(Find(Entries(again), "fma"), nullptr);
}

// A, then b, of a stochastic-kind blob (after its three head floats).
std::vector<float> Transform(const std::string& blob) {
  std::vector<float> out;
  for (std::size_t at = 12; at + 4 <= blob.size() && out.size() < kDim * (kDim + 1); at += 4)
    out.push_back(std::bit_cast<float>(
        le_bytes::LoadLe32(reinterpret_cast<const unsigned char*>(blob.data() + at))));
  return out;
}

// Sentences of a voice whose formants sit 8 % below the demo's said to a
// recognizer: every word right, and the trainer's transform moved off the
// identity; a new recognizer of the user takes it back with the package.
// (The demo's own voice fits the secondary model: its first update may
// rank the labels lower, and the transform then stays.)
TEST_F(TrainerState, SpokenSentencesAdaptTheTransform) {
  said_sentences::Voice lower = said_sentences::DictatingVoice();
  lower.formant_scale = 0.92;
  const std::vector<said_sentences::Said> sentences = said_sentences::Write(
      engine_.run_dir() + "/audio", "lower", 6, 112, said_sentences::DemoWords(4, 2), 0, lower);
  ASSERT_EQ(sentences.size(), 6u);
  auto client = Recognizer(sentences[0].wav);
  ASSERT_TRUE(client);
  std::string before;
  ASSERT_EQ(Package(client.get(), &before), 0);
  EXPECT_EQ(Find(Entries(before), "fma"), nullptr);
  ASSERT_EQ(
      TqReturnRc(Ask(client.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")})), 0);
  for (const auto& sentence : sentences) {
    SCOPED_TRACE(sentence.wav);
    if (&sentence != &sentences.front()) {
      ASSERT_EQ(Input(client.get(), sentence.wav), 0);
    }
    EXPECT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT), sentence.words)
        << engine_.LogText();
  }

  std::string adapted;
  ASSERT_EQ(Package(client.get(), &adapted), 0);
  const std::vector<Entry> entries = Entries(adapted);
  const Entry* fma = Find(entries, "fma");
  ASSERT_NE(fma, nullptr) << engine_.LogText();
  ASSERT_EQ(fma->data.size(), kStochasticBytes);
  EXPECT_EQ(fma->data.substr(0, 4), std::string(4, '\0'));
  const std::vector<float> transform = Transform(fma->data);
  ASSERT_EQ(transform.size(), static_cast<std::size_t>(kDim * (kDim + 1)));
  bool moved = false;
  for (int i = 0; i < kDim; ++i)
    for (int j = 0; j < kDim; ++j)
      moved = moved || transform[static_cast<std::size_t>(i * kDim + j)] != (i == j ? 1.0f : 0.0f);
  EXPECT_TRUE(moved) << "A is still the identity";

  ASSERT_TRUE(client->Detach());
  client = Recognizer();
  ASSERT_TRUE(client);
  ASSERT_EQ(Restore(client.get(), std::vector<uint8_t>(adapted.begin(), adapted.end())), 0)
      << engine_.LogText();
  std::string again;
  ASSERT_EQ(Package(client.get(), &again), 0);
  const std::vector<Entry> restored = Entries(again);
  const Entry* back = Find(restored, "fma");
  ASSERT_NE(back, nullptr) << engine_.LogText();
  EXPECT_EQ(Transform(back->data), transform);
}

}  // namespace trainer_state_e2e_test
