// The field readers on the largest message a client may send, laid out so
// that every text of a list names one text running to the message's end.
// A check that scanned from each text's start to its NUL would read the
// whole rest of the message once per entry.
//
// Target: each first read of such a 16 MiB message stays under 50 ms.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "protocol/word_records.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

// Freed blocks stay with the process, as they do in a long-running engine,
// so the time is the readers' own work and not the first touch of fresh
// pages for each 16 MiB copy, which on a virtual machine can cost more
// than the reading itself.
const bool kKeepFreedMemory = [] {
  mallopt(M_MMAP_THRESHOLD, 64 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 256 * kMiB);
  return true;
}();

// A message of total bytes: count records of record_size bytes from the
// start of the data area, then one long text ending with the last byte.
// Each offset of text_fields (inside a record) names that text.
struct Worst {
  std::vector<uint8_t> bytes;
  int32_t count = 0;
};

Worst Build(int32_t type, uint32_t total, uint32_t record_size,
            std::initializer_list<uint32_t> text_fields, int32_t most = INT32_MAX) {
  Worst w;
  w.bytes.assign(total, 0);
  uint32_t data = total - kMsgHeaderSize;
  w.count = std::min(static_cast<int32_t>(data / 2 / record_size), most);
  uint32_t text = kMsgHeaderSize + static_cast<uint32_t>(w.count) * record_size;
  std::memset(w.bytes.data() + text, 'a', total - 1 - text);
  for (int32_t i = 0; i < w.count; ++i)
    for (uint32_t field : text_fields)
      wire::StoreU32(w.bytes.data() + kMsgHeaderSize + i * record_size + field, text);
  std::memcpy(w.bytes.data(), kMsgMagic, sizeof kMsgMagic);
  wire::StoreU32(w.bytes.data() + msg_hdr::kLength, total);
  wire::StoreU32(w.bytes.data() + msg_hdr::kType, static_cast<uint32_t>(type));
  return w;
}

void SetI32(Worst* w, uint32_t pos, int32_t v) { wire::StoreI32(w->bytes.data() + pos, v); }
void SetI16(Worst* w, uint32_t pos, int32_t v) {
  wire::StoreI16(w->bytes.data() + pos, static_cast<int16_t>(v));
}

// Times read(msg) on a fresh copy each iteration: the readers keep what
// they built with the message, so only a first read does the work.
// The previous copy is freed outside the timing too.
template <class Read>
void Run(benchmark::State& state, const Worst& w, Read read) {
  SpchMsgPtr msg;
  for (auto _ : state) {
    state.PauseTiming();
    msg.reset();
    msg = make_spch_msg_with_data_area(w.bytes.size() - kMsgHeaderSize);
    std::memcpy(msg->bytes(), w.bytes.data(), w.bytes.size());
    state.ResumeTiming();
    int count = 0;
    if (read(msg.get(), &count) != TQ_RC_OK || count != w.count) {
      state.SkipWithError("the reader refused the message");
      return;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["entries"] = w.count;
}

uint32_t Size(const benchmark::State& state) {
  return static_cast<uint32_t>(state.range(0)) * kMiB;
}

// Texts: the context words of TQ_NEW_CONTEXT (32-bit counts).
void BM_ContextWords(benchmark::State& state) {
  namespace m = tq_new_context_msg;
  Worst w = Build(TQ_NEW_CONTEXT, Size(state), 4, {0});
  SetI32(&w, m::kLeft, w.count);
  wire::StoreU32(w.bytes.data() + m::kContext, kMsgHeaderSize);
  Run(state, w, [](const _SPCH_MSG* msg, int* n) {
    const char* const* texts = nullptr;
    return TqGetContext(msg, n, &texts);
  });
}

// Texts: a list of vocabulary names (TQ_RECOGNIZED_EVENT, 32-bit count).
void BM_TextList(benchmark::State& state) {
  namespace m = tq_recognized_event_msg;
  Worst w = Build(TQ_RECOGNIZED_EVENT, Size(state), 4, {0});
  SetI32(&w, m::kPhrases, w.count);
  wire::StoreU32(w.bytes.data() + m::kVocabs, kMsgHeaderSize);
  Run(state, w, [](const _SPCH_MSG* msg, int* n) {
    const char* const* texts = nullptr;
    return TqGetVocabList(msg, n, &texts);
  });
}

// _TQ_WORD records (TQ_QUERY_WORD): the count is 16-bit.
void BM_WordList(benchmark::State& state) {
  namespace m = tq_query_word_msg;
  using W = tqwire::Word;
  Worst w = Build(TQ_QUERY_WORD, Size(state), sizeof(W),
                  {offsetof(W, spelling), offsetof(W, vocab)}, INT16_MAX);
  SetI16(&w, m::kCount, w.count);
  wire::StoreU32(w.bytes.data() + m::kWords, kMsgHeaderSize);
  Run(state, w, [](const _SPCH_MSG* msg, int* n) {
    const _TQ_WORD* words = nullptr;
    return TqGetWords(msg, n, &words);
  });
}

// _TQ_VOCWORD records of a vocabulary definition (32-bit count).
void BM_VocWordList(benchmark::State& state) {
  namespace m = tq_define_vocabulary_msg;
  using W = tqwire::VocWord;
  Worst w = Build(TQ_DEFINE_VOCABULARY, Size(state), sizeof(W), {offsetof(W, spelling)});
  SetI32(&w, m::kCount, w.count);
  wire::StoreU32(w.bytes.data() + m::kOptions, m::kDataIsWords);
  wire::StoreU32(w.bytes.data() + m::kData, kMsgHeaderSize);
  Run(state, w, [](const _SPCH_MSG* msg, int* n) {
    const void* data = nullptr;
    int rc = TqGetData(msg, &data);
    return TqGetDataLen(msg, n) == TQ_RC_OK ? rc : TQ_RC_BAD_VALUE;
  });
}

// _TQ_EVENT_WORD records of TQ_RECOGNIZED_EVENT (32-bit count).
void BM_EventWordList(benchmark::State& state) {
  namespace m = tq_recognized_event_msg;
  using W = tqwire::EventWord;
  Worst w = Build(TQ_RECOGNIZED_EVENT, Size(state), sizeof(W),
                  {offsetof(W, vocab), offsetof(W, spelling), offsetof(W, pronunciation)});
  SetI32(&w, m::kWordCount, w.count);
  wire::StoreU32(w.bytes.data() + m::kWords, kMsgHeaderSize);
  Run(state, w, [](const _SPCH_MSG* msg, int* n) {
    const _TQ_EVENT_WORD* words = nullptr;
    return TqGetEventWords(msg, n, &words);
  });
}

// Sizes in MiB: the 16 MiB limit, and 1 MiB to compare with slower code.
BENCHMARK(BM_ContextWords)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextList)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordList)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VocWordList)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventWordList)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
