/*
 * Checks AudioEcho, which collects non-silent samples into a block and sends the block to the
 * registered client when it is full. The last three arguments of Process_Frame mark the start, the
 * end and a silent frame. An end sends an empty echo, and a Watcher records what arrives.
 */
#include "frontend/audio_echo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "phonetics_test_util.h"

namespace {

using phonetics_test::Watcher;

std::vector<int16_t> Samples(int n, int16_t first) {
  std::vector<int16_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(AudioEcho, AOneFrameBufferEchoesEachNonSilentFrameAndEndsOnce) {
  Watcher client;
  AudioEcho echo;
  ASSERT_EQ(echo.Init_AudioEcho(4), 0);
  const auto a = Samples(4, 1), b = Samples(4, 10), c = Samples(4, 20);
  echo.Process_Frame(a.data(), 4, 1, 1, 0, 0);
  echo.Process_Frame(b.data(), 4, 1, 0, 0, 1);  // silent
  echo.Process_Frame(c.data(), 4, 1, 0, 0, 0);
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);  // ended already
  EXPECT_EQ(client.Echoes(), (std::vector<std::vector<int16_t>>{a, c, {}}));
}

// The block takes all of a and the first two samples of b; 12 and 13 are lost, not carried into
// the next block.
TEST(AudioEcho, SamplesBeyondTheFreeSpaceAreDropped) {
  Watcher client;
  AudioEcho echo;
  echo.Init_AudioEcho(6);
  const auto a = Samples(4, 1), b = Samples(4, 10);
  echo.Process_Frame(a.data(), 4, 1, 1, 0, 0);
  echo.Process_Frame(b.data(), 4, 1, 0, 0, 0);
  EXPECT_EQ(echo.Filled(), 0);
  EXPECT_EQ(client.Echoes(), (std::vector<std::vector<int16_t>>{{1, 2, 3, 4, 10, 11}}));
}

// The four samples of a never fill the block, so the first end sends only the empty echo. Had they
// stayed, b would be cut after two samples.
TEST(AudioEcho, AStartDropsWhatAnEarlierUtteranceLeft) {
  Watcher client;
  AudioEcho echo;
  echo.Init_AudioEcho(6);
  const auto a = Samples(4, 1), b = Samples(6, 10);
  echo.Process_Frame(a.data(), 4, 1, 1, 0, 0);
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);
  echo.Process_Frame(b.data(), 6, 1, 1, 0, 0);
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);
  EXPECT_EQ(client.Echoes(), (std::vector<std::vector<int16_t>>{{}, b, {}}));
}

TEST(AudioEcho, NothingIsCollectedWhileNoClientIsRegistered) {
  Watcher client;
  // Registering 0 withdraws the client.
  client.Register(kNotifyAudioEcho, 0);
  AudioEcho echo;
  echo.Init_AudioEcho(6);
  const auto a = Samples(4, 1);
  echo.Process_Frame(a.data(), 4, 1, 1, 0, 0);
  EXPECT_EQ(echo.Filled(), 0);
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);
  EXPECT_TRUE(client.Echoes().empty());
}

// Sizes are clamped at both ends: a negative one becomes 0.
TEST(AudioEcho, TheBlockIsBoundedByWhatOneEchoCarries) {
  AudioEcho echo;
  echo.Init_AudioEcho(1 << 20);
  EXPECT_EQ(echo.BlockSize(), AudioEcho::kMaxBlock);
  echo.Init_AudioEcho(-5);
  EXPECT_EQ(echo.BlockSize(), 0);
}

}  // namespace
