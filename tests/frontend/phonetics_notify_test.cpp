// Phone labels and echo reach registered clients through the engine's
// notification bridge, and only them.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/audio_echo.h"
#include "frontend/phonetics.h"
#include "phonetics_test_util.h"

namespace {

using phonetics_test::FakeRanks;
using phonetics_test::NetworkFiles;
using phonetics_test::Watcher;

TEST(PhoneticsNotify, RegisteredClientsGetPhoneticsAndEchoThroughTheBridge) {
  Watcher both;
  // Built on the first watcher's World(), with phonetics switched off for it on the next line, so
  // that one kind of notification is what sets the two clients apart.
  Watcher echo_only(both.World(), 0x52);
  echo_only.Register(kNotifyPhonetics, 0);
  FakeRanks ranks({0.5f, 0.3f}, 0.01f);
  NetworkFiles files;
  ASSERT_TRUE(files.Write(acoustic_fixture::LabelNetwork(1)));
  Phonetics phonetics;
  ASSERT_EQ(phonetics.Init_Phonetics(files.resolve()), Phonetics::kInitOk);
  AudioEcho echo;
  echo.Init_AudioEcho(2);

  const int16_t rows[] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int16_t samples[] = {7, 8};
  for (int f = 1; f <= 2; ++f) {
    echo.Process_Frame(samples, 2, 1, f == 1, 0, 0);
    phonetics.Process_Phonetics(rows, f, 4, 1, f == 1, 0);
  }
  // The closing calls bring no new samples, yet the echo still has to give a third message after
  // the two from the loop.
  echo.Process_Frame(nullptr, 0, 0, 0, 1, 0);
  phonetics.Process_Phonetics(rows, 2, 4, 0, 0, 1);

  std::vector<SpchMsgPtr> got = both.All();
  std::vector<uint32_t> types;
  for (const SpchMsgPtr& m : got) types.push_back(m->type());
  // The comparison covers order as well as number: although the loop interleaves the two
  // producers, both phonetics messages are expected after the last echo.
  EXPECT_EQ(types, (std::vector<uint32_t>{TQ_AUDIO_ECHO, TQ_AUDIO_ECHO, TQ_AUDIO_ECHO,
                                          TQ_PHONETICS, TQ_PHONETICS}));
  types.clear();
  for (const SpchMsgPtr& m : echo_only.All()) types.push_back(m->type());
  EXPECT_EQ(types, (std::vector<uint32_t>{TQ_AUDIO_ECHO, TQ_AUDIO_ECHO, TQ_AUDIO_ECHO}));
}

}  // namespace
