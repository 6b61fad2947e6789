// Engine state package restore fuzz target: arbitrary bytes handed back as
// binary item 2, to a pooled session with a scripted front end and trainer.
// A first byte 'C' rewrites the trailing CRC of the rest, so that mutated
// tables and entries get past the checksum and reach the entry walk.
// Whatever the bytes, the restore answers one of its codes, touches only
// the bytes it was given, and a refused package moves no state.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/morvind.h"
#include "frontend/sig_pro.h"
#include "frontend/trainer.h"
#include "fuzz_util.h"
#include "handlers/settings_back_end.h"
#include "handlers/state_package.h"
#include "handlers/wsc_binary.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "standins/test_mic.h"

namespace {

Morvind g_log_holder;
using fuzz_util::Check;

int g_moves = 0;  // state handed to a front end, trainer or the audio side

// Each state is read whole, so that a length beyond the bytes shows.
uint32_t Touch(const void* data, int length) {
  Check(length >= 0);
  uint32_t sum = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

class FuzzFrontEnd final : public SigPro {
 public:
  int Set_Mnr_Value(int16_t length, void* means) override {
    ++g_moves;
    Touch(means, length);
    return 0;
  }
  int restorePitchState(int16_t length, void* state) override {
    ++g_moves;
    Touch(state, length);
    return length % 3 == 0 ? 0 : 5;  // some refusals, to stop walks
  }
};

class FuzzTrainer final : public Trainer {
 public:
  int restoreState(int32_t size, const uint8_t* data) override {
    ++g_moves;
    Touch(data, size);
    return size >= 12 ? 0 : kStateRefused;
  }
};

class FuzzBackEnd final : public SettingsBackEnd {
 public:
  int Decoder_Set(int, int) override { return 0; }
  int Decoder_Query(int, int* value) override {
    *value = 0;
    return 0;
  }
  void Decoder_Enable_Session(int, int) override {}
  int Set_Nbest_Depth(int) override { return 0; }
  int Query_Nbest_Depth(int* depth) override {
    *depth = 0;
    return 0;
  }
  void Viterbi_Set(int, int) override {}
  int Audio_Set(int, int) override { return 0; }
  int Audio_Query(int, int* value) override {
    *value = 0;
    return 0;
  }
  int Set_Audio_Source(int16_t length, const void* text) override {
    ++g_moves;
    Check(length >= 9 && std::memcmp(text, "SD:State=", 9) == 0);
    Touch(text, length);
    return 0;
  }
  int Query_Audio_Source(int16_t*, void**) override { return 1; }
};

FuzzFrontEnd g_front_end;
FuzzTrainer g_trainer;
FuzzBackEnd g_back_end;

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  InstallSettingsBackEnd(&g_back_end);
  Session* pooled = sessionPile.getSession("fuzz", "fuzz", "fuzz");
  pooled->Define_Session(0, "fz_FZ", "fuzz", "fuzz", "fuzz", nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  pooled->setLabel_Source(&g_front_end);
  pooled->setTrainer(&g_trainer);
  setSessionState(pooled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  // A request carries at most 32,767 bytes.
  std::vector<uint8_t> bytes(data, data + (size < 32768 ? size : 32767));
  if (!bytes.empty() && bytes[0] == 'C') {
    bytes.erase(bytes.begin());
    uint32_t crc = 0;
    if (bytes.size() >= 8 && State_Package_Crc(bytes.data(), bytes.size() - 4, &crc))
      wire::StoreU32(bytes.data() + bytes.size() - 4, crc);
  }
  Set_Test_Mic(bytes.size() % 97 == 1);
  g_moves = 0;
  const int rc =
      Restore_Engine_State(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  Check(rc == 0 || rc == TQ_RC_NOT_VALID_REQUEST || rc == TQ_RC_NOT_WHILE_MIC_ON ||
        rc == TQ_RC_BAD_VALUE || rc == TQ_RC_SERVER_MALLOC_ERROR);
  if (rc == TQ_RC_BAD_VALUE || rc == TQ_RC_NOT_WHILE_MIC_ON) Check(g_moves == 0);
  return 0;
}
