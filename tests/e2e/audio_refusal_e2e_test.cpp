// A refused audio file says why in the engine's trace stream (the run
// directory's engine.log): the replies carry only a code.

#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "engine_test_base.h"
#include "tqcli_run.h"

namespace audio_refusal_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

class AudioRefusal : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }
  std::string Said() { return fixtures::ReadFile(engine_.run_dir() + "/engine.log"); }
  std::string Audio(const std::string& name) { return engine_.run_dir() + "/audio/" + name; }
  CliRun Session(const std::string& audio, std::vector<std::string> requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203",
                                     "init-recognizer", "demo", "demo01", "toy",
                                     "pcm;audlinux.so;;" + audio};
    for (std::string& r : requests) args.push_back(std::move(r));
    return tqcli_run::RunCli(args);
  }
};

TEST_F(AudioRefusal, AFileAtAnotherRateNamesItsRateAndTheFrontEnds) {
  ASSERT_TRUE(acoustic_fixture::WriteWav(Audio("r16k.wav"), std::vector<int16_t>(1600), 16000));
  const CliRun run = Session("file:r16k.wav", {});
  EXPECT_TRUE(Has(run.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 10 ")) << run.out;
  const std::string said = Said();
  EXPECT_TRUE(Has(said, "audlinux: refused input '" + Audio("r16k.wav") +
                            "': its rate is 16000 Hz, the front end's 22050 Hz\n"))
      << said;
  // The README shows the same line for a file of the demo's audio directory.
  EXPECT_TRUE(Has(fixtures::ReadFile(README_PATH),
                  "`audlinux: refused input '.../mine.wav': its rate is 16000 Hz, the front "
                  "end's 22050 Hz`"));
}

TEST_F(AudioRefusal, SwitchingToAFileThatIsNotThereSaysSo) {
  ASSERT_TRUE(acoustic_fixture::WriteWav(Audio("r16k.wav"), std::vector<int16_t>(1600), 16000));
  const CliRun run = Session("file:demo_1.wav", {";", "set-binary", "TQ_AUDIO_SOURCE",
                                                 "SD:Input_File=missing.wav", ";", "set-binary",
                                                 "TQ_AUDIO_SOURCE", "SD:Input_File=r16k.wav"});
  EXPECT_TRUE(Has(run.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 0 ")) << run.out;
  const std::string said = Said();
  EXPECT_TRUE(
      Has(said, "refused input 'missing.wav': No such file or directory\n"))
      << said;
  EXPECT_TRUE(Has(said, "audlinux: refused input '" + Audio("r16k.wav") +
                            "': its rate is 16000 Hz, the front end's 22050 Hz\n"))
      << said;
}

// A session whose audio file is misspelt or lies outside the audio
// directory is refused before the device library sees it: the trace
// stream says which file and why.
TEST_F(AudioRefusal, ASessionOnAFileThatIsNotThereOrOutsideSaysWhy) {
  ASSERT_TRUE(fixtures::WriteFile(engine_.base() + "/outside.wav", "x"));
  const struct {
    std::string connection;
    std::string said;
  } cases[] = {
      {"file:demo_l.wav", "refused input 'demo_l.wav': No such file or directory\n"},
      {"file:../../outside.wav,realtime",
       "refused input '../../outside.wav': not inside the audio directory "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const CliRun run = Session(c.connection, {});
    EXPECT_TRUE(Has(run.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 10 ")) << run.out;
    const std::string said = Said();
    EXPECT_TRUE(Has(said, "PAP_Direct::Audio_Connect: " + c.said)) << said;
  }
}

}  // namespace audio_refusal_e2e_test
