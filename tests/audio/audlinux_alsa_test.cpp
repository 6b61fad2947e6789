// audlinux.so's alsa backend on ALSA's "null" device. Required whenever the
// library was built with ALSA.
#include <poll.h>

#include "audlinux_test_lib.h"

namespace audlinux_alsa_test {

using audlinux_test::Library;

class AudlinuxAlsa : public Library {};

TEST_F(AudlinuxAlsa, BuildAndLibraryAgreeOnAlsaSupport) {
  int config = -1;
  ASSERT_EQ(lib_.AudioQueryConfig(&config), 0);
  // Compares the bit the loaded library reports with the macro these tests were built with, so a
  // mismatched pair fails here.
  EXPECT_EQ((config & audlinux::kConfigAlsa) != 0, AUDLINUX_ALSA == 1);
}

#if AUDLINUX_ALSA

TEST_F(AudlinuxAlsa, RecordsFromTheNullDeviceWithAPollDescriptor) {
  const auto c = ConnectFull("alsa:null", 16000);
  ASSERT_EQ(c.rc, 0) << TraceText();
  // 100 ms at 16000 Hz: 1600 samples of 2 bytes.
  EXPECT_EQ(c.packet_bytes, 3200);
  EXPECT_EQ(c.byte_order, 0);
  // Unlike the file and null backends, which answer 0 here and give descriptor -1, this one has a
  // descriptor to poll.
  EXPECT_EQ(c.audio_wait, 1);
  EXPECT_EQ(QuerySource(), "alsa:null");
  int descriptor = -1;
  ASSERT_EQ(StartRecording(&descriptor), 0);
  EXPECT_GE(descriptor, 0);
  // Odd limits must still give whole samples: 101 allows at most 100 bytes, and 1 allows none.
  for (const int max : {3200, 101, 1}) {
    SCOPED_TRACE(max);
    const auto d = Get(max);
    EXPECT_EQ(d.rc, 0);
    EXPECT_LE(d.got, max);
    EXPECT_EQ(d.got % 2, 0);
    EXPECT_EQ(d.flags & kAudioFlagMicOff, 0) << TraceText();
    // An empty read carries no flags, so it cannot be taken for the end of the recording.
    if (d.got == 0) {
      EXPECT_EQ(d.flags, 0);
    }
  }
  EXPECT_EQ(lib_.AudioStopRecording(), 0);
  // A second recording starts afresh.
  ASSERT_EQ(StartRecording(&descriptor), 0);
  EXPECT_GE(descriptor, 0);
  EXPECT_EQ(lib_.AudioStopRecording(), 0);
  EXPECT_EQ(lib_.AudioDisconnect(), 0);
}

TEST_F(AudlinuxAlsa, PlaysOnTheNullDevice) {
  ASSERT_EQ(Connect("alsa:null", 8000), 0);
  ASSERT_EQ(lib_.AudioStartPlayback(), 0) << TraceText();
  std::vector<uint8_t> samples(1600, 0);
  EXPECT_EQ(lib_.AudioPutPCM(samples.data(), static_cast<int>(samples.size())), 0);
  EXPECT_EQ(lib_.AudioStopPlayback(1), 0);
}

TEST_F(AudlinuxAlsa, RefusesCepstraAndUnknownDevices) {
  // Only PCM is recorded from a device; vectors of 13 values are refused at connect.
  EXPECT_NE(ConnectFull("alsa:null", 16000, kAudioTypeCep, 13).rc, 0);
  EXPECT_NE(Connect("alsa:no_such_device_here"), 0);
}

#else

TEST_F(AudlinuxAlsa, WithoutAlsaTheBackendIsRefused) {
  EXPECT_EQ(Connect("alsa:null"), audlinux::kNoAlsa);
}

#endif

}  // namespace audlinux_alsa_test
