#pragma once

#include <gtest/gtest.h>

#include "../server/wsi_test_util.h"
#include "dc_session_fixture.h"
#include "decoder/decoder_install.h"
#include "fixtures/trace_levels.h"
#include "server/mailman.h"
#include "server/session_hooks.h"

// The toy task's decoder session inside an in-process server: the decoder
// kelmond installs, a fresh server with a mailbox and clients, the loop's
// clock held by the test, and the loop itself.
namespace loop_fixture {

using dc_session_fixture::ToyTask;

// The decoder kelmond installs, for the holder's span; the toy task's
// acoustic-data loader comes back afterwards.
class InstalledDecoder {
 public:
  explicit InstalledDecoder(SessionDecoder* restore) : restore_(restore) { InstallDecoder(); }
  ~InstalledDecoder() {
    RemoveDecoder();
    InstallSessionDecoder(restore_);
  }
  InstalledDecoder(const InstalledDecoder&) = delete;
  InstalledDecoder& operator=(const InstalledDecoder&) = delete;

 private:
  SessionDecoder* restore_;
};

class ServedTask : public ::testing::Test {
 protected:
  // Turns of the loop, at most turns, while more() holds; false when a
  // turn fails.
  template <class More>
  bool Serve(int turns, More more) {
    for (int turn = 0; turn < turns && more(); ++turn)
      if (!Turn()) return false;
    return true;
  }
  // One turn of the loop; false when it fails.
  bool Turn() {
    int timed_out = 0;
    return mailman_.Dispatch(&timed_out) == 0;
  }

  fixtures::TraceLevels levels_;
  ToyTask task_;
  InstalledDecoder decoder_{&task_.decoder_};
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::FakeClock clock_;
  Mailman mailman_;
};

}  // namespace loop_fixture
