// Message bytes from the fuzzer, given every type by the first input byte,
// then read through every field reader, iterator and the event expansion.
// A malformed message must fail its reads (111), never read outside itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/annotations.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/return_codes.h"

#include "fuzz_message.h"

namespace {

// Calls made to each kNext reader on the same message, so that steps after the first, and calls
// past the end of a short list, are run too.
constexpr int kIteratorCalls = 8;

// Reads each of the n bytes, so a range that leaves its storage trips the sanitizer; the sum only
// gives the reads a result, and wrapping is harmless.
unsigned Touch(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += b[i];
  return sum;
}

// A null text counts as 0. An unterminated one is already caught in strlen, before Touch runs.
unsigned TouchText(const char* text) { return text ? Touch(text, std::strlen(text)) : 0; }

// Reads what a successful reader returned, so the sanitizers see any
// pointer that leaves its storage.
unsigned TouchOutputs(FieldReader reader, const FieldReaderOutputs& o) {
  unsigned sum = 0;
  // The element count for the list cases below; zero or a negative count skips their loops, as
  // does a null array pointer.
  int n = o.ints[0];
  switch (reader) {
    case FieldReader::kFirmWords:
    case FieldReader::kAlternates:
    case FieldReader::kInfirmWords:
    case FieldReader::kWords:
    case FieldReader::kNextAlternate: {
      const auto* w = static_cast<const _TQ_WORD*>(o.ptrs[0]);
      for (int i = 0; w && i < n; ++i) sum += TouchText(w[i].spelling) + TouchText(w[i].vocab);
      break;
    }
    case FieldReader::kEventWords: {
      const auto* w = static_cast<const _TQ_EVENT_WORD*>(o.ptrs[0]);
      for (int i = 0; w && i < n; ++i)
        sum += TouchText(w[i].spelling) + TouchText(w[i].vocab) + TouchText(w[i].pronunciation);
      break;
    }
    case FieldReader::kAnnotations: {
      const auto* a = static_cast<const _TQ_ANNOTATION*>(o.ptrs[0]);
      for (int i = 0; a && i < n; ++i) sum += static_cast<unsigned>(a[i].kind);
      break;
    }
    // For other readers only the return code is checked, and their pointers are not followed.
    default:
      break;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpchMsgPtr msg = fuzz_util::TypedMessage(data, size);
  if (!msg) return 0;

  // Being volatile, it keeps the compiler from dropping the reads whose sums end up here.
  volatile unsigned sink = 0;
  for (const FieldReaderCall& call : kFieldReaderCalls) {
    int calls = 1;
    if (call.reader == FieldReader::kNextAlternate || call.reader == FieldReader::kNextVocabList ||
        call.reader == FieldReader::kNextEventPhrase || call.reader == FieldReader::kNextPhraseAlt)
      calls = kIteratorCalls;
    for (int i = 0; i < calls; ++i) {
      // Zeroed for each call, so nothing from an earlier reader can be taken for this one's
      // output.
      FieldReaderOutputs o{};
      int rc = call.call(msg.get(), &o);
      // Every reader meets every message type, so a type mismatch is an expected answer; any code
      // beyond these three stops the run.
      if (rc != TQ_RC_OK && rc != TQ_RC_TQ_EINVAL_MSG_TYPE && rc != TQ_RC_BAD_VALUE)
        __builtin_trap();
      if (rc == TQ_RC_OK) sink = sink + TouchOutputs(call.reader, o);
    }
  }
  uint32_t handle = 0;
  int value = 0;
  const char* text = nullptr;
  // Return codes are ignored here; handle starts at 0, so using it below is defined even if this
  // call fails.
  TqGetConnectionHandle(msg.get(), &handle);
  TqGetMsgAppid(msg.get(), &value);
  TqGetMsgSynch(msg.get(), &value);
  if (TqGetMsgLanguage(msg.get(), &text) == TQ_RC_OK) sink = sink + TouchText(text);
  EventAnnotations expanded;
  TqExpandAnnotations(msg.get(), &expanded);
  sink = sink + handle;
  return 0;
}
