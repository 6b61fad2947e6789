#include "decoder/decoder_env.h"

#include <sys/resource.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include "foundation/shared_file_image.h"
#include "frontend/label_buffer.h"
#include "protocol/internal_msgs.h"
#include "server/client_time.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

// Services flag: the label buffer counts speech frames apart.
constexpr uint32_t kSpeechFramesService = 8;

class ProcessEnv final : public DecoderEnv {
 public:
  // The CPU times cost a system call (over a microsecond) while the decoder
  // charges several times per search step: they are read again only once
  // the elapsed clock has moved to a new tick. Time of a tick that is not
  // yet read is charged at the next reading, so the sums stay whole.
  void ReadClock(time_model* reading) override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t tick = static_cast<uint64_t>(now.tv_sec) * 100u + static_cast<uint64_t>(now.tv_nsec) / 10000000u;
    if (tick != cpu_tick_ || !cpu_read_) {
      struct tms t {};
      times(&t);
      user_ = Ticks(t.tms_utime);
      system_ = Ticks(t.tms_stime);
      cpu_tick_ = tick;
      cpu_read_ = true;
    }
    reading->elapsed = static_cast<int32_t>(static_cast<uint32_t>(tick));
    reading->user = user_;
    reading->system = system_;
  }
  uint32_t ClientClockMs() override { return GetCurrentTime(); }
  uint32_t PeakPrivateBytes() override {
    struct rusage u {};
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(u.ru_maxrss) * 1024u);
  }
  uint32_t PeakSharedBytes() override { return MaxSharedUsage; }
  int UtteranceFrames() override {
    const labelBuffer* b = Buffer();
    if (b == nullptr) return 0;
    return (wsi_parms.services_mask & kSpeechFramesService) != 0 ? b->numSpeechFrames() : b->numFrames();
  }
  int LabelAlarm() override {
    const labelBuffer* b = Buffer();
    return b != nullptr && b->queryAlarm() != 0 ? 1 : 0;
  }
  void PostStartIteration(int request) override {
    spch_start_iteration_msg(wsi_current.mailbox_handle, request);
  }

 private:
  uint64_t cpu_tick_ = 0;
  bool cpu_read_ = false;
  int32_t user_ = 0;
  int32_t system_ = 0;

  // Ticks of 1/100 s whatever the clock's rate; 32 bits, wrapping.
  static int32_t Ticks(clock_t ticks) {
    static const long rate = sysconf(_SC_CLK_TCK);
    const uint64_t t = static_cast<uint64_t>(ticks);
    return static_cast<int32_t>(static_cast<uint32_t>(rate == 100 || rate <= 0 ? t : t * 100 / rate));
  }
  static const labelBuffer* Buffer() {
    Session* s = sessionState();
    LabelBufferHead* head = s != nullptr ? s->getlabelBuf() : nullptr;
    return static_cast<const labelBuffer*>(head);
  }
};

ProcessEnv g_process;
DecoderEnv* g_installed = nullptr;

}  // namespace

DecoderEnv& decoderEnv() { return g_installed ? *g_installed : static_cast<DecoderEnv&>(g_process); }

DecoderEnv* InstallDecoderEnv(DecoderEnv* env) {
  DecoderEnv* prev = g_installed;
  g_installed = env;
  return prev;
}
