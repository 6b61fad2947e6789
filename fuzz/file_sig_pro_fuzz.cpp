// Stored-label front end fuzz target: an arbitrary label file replayed the
// way the audio driver replays it. The first input byte picks the width the
// front end expects (NRANKS); the rest is the file. Every read must stay
// inside the file, hand out whole records only and keep the label buffer
// consistent.
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/morvind.h"
#include "frontend/file_sig_pro.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "server/session.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

constexpr int kWidths[] = {1, 2, 3, 7, 100};

struct Replay {
  Session session;
  Knob knob;
  std::string path;
};

Replay& TheReplay() {
  static Replay* r = [] {
    auto* made = new Replay;  // lives for the process
    made->path = fuzz_util::ScratchDirectory("/tmp/file_sig_pro_fuzz.XXXXXX") + "/utt.fes";
    made->session.setKnob(&made->knob);
    setSessionState(&made->session);
    return made;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  Replay& r = TheReplay();
  const int width = kWidths[data[0] % (sizeof kWidths / sizeof kWidths[0])];
  Check(fuzz_util::WriteAll(r.path, data + 1, size - 1));
  setenv("NRANKS", std::to_string(width).c_str(), 1);

  labelBuffer lb;
  r.session.setlabelBuf(&lb);
  Check(lb.initBuffer(8, 100, width) == 0);
  lb.startUtterance();

  File_SigPro fe;
  Check(fe.width() == width);
  Check(fe.Set_Source(static_cast<int16_t>(r.path.size()), r.path.data()) == 0);
  Check(fe.Connect() == 0);
  const int rc = fe.Start_Labeling(0);
  Check(rc == 0 || rc == File_SigPro::kBadHeader);

  const size_t record = 2 + 2 * static_cast<size_t>(width);
  const size_t whole = size - 1 >= 2 ? (size - 3) / record : 0;
  size_t total = 0;
  for (;;) {
    int frames = -1;
    const int ready = fe.Frame_Is_Available(&frames);
    Check(ready == (rc == 0 ? 1 : 0) && frames == (ready ? File_SigPro::kFramesPerRead : 0));
    int16_t* labels = nullptr;
    int16_t* modes = nullptr;
    uint32_t* energies = nullptr;
    const int n = fe.Get_Labels(&labels, &modes, &energies);
    Check(n >= 0 && n <= File_SigPro::kFramesPerRead);
    if (n == 0) break;
    Check(rc == 0);
    for (int i = 0; i < n; ++i) {
      const int16_t* row = labels + static_cast<size_t>(i) * width;
      Check(energies[i] == 0);
      if (width >= 2 && row[0] == -1) {
        Check(row[1] != 0);
        lb.writeSilence(row[1]);
      } else {
        Check(lb.writeLabels(row, 1, modes[i], energies + i) == 1);
      }
    }
    // The decoder keeps up, so the buffer always has room for the next read.
    lb.freeLabels(lb.numFrames());
    total += static_cast<size_t>(n);
  }
  Check(total == (rc == 0 ? whole : 0));
  Check(fe.Stop_Labeling(0) == 0);
  r.session.setlabelBuf(nullptr);
  return 0;
}
