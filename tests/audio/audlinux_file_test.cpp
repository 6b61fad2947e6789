// audlinux.so's file and null backends, playback file and source settings,
// driven through the entry points as the engine calls them.
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "acoustic_fixture/wav_writer.h"
#include "audlinux/wav_reader.h"
#include "audlinux_test_lib.h"

namespace audlinux_file_test {

using audlinux_test::Library;

// Samples 0, 1, 2, ... so a delivery shows where in the file it came from.
std::vector<int16_t> Ramp(int n, int first = 0) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(first + i);
  return s;
}
std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}
std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// A WAV of any format, with data bytes of zeros.
std::string WavOfFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_bytes) {
  const uint16_t align = uint16_t(channels * bits / 8);
  return "RIFF" + Le32(36 + data_bytes) + "WAVEfmt " + Le32(16) + Le16(tag) + Le16(channels) + Le32(rate) +
         Le32(rate * align) + Le16(align) + Le16(bits) + "data" + Le32(data_bytes) + std::string(data_bytes, '\0');
}
uint32_t Now() {
  struct tms t;
  return static_cast<uint32_t>(static_cast<uint64_t>(times(&t)) * 10u);
}

class AudlinuxFile : public Library {
 protected:
  std::string Wav(const std::string& name, const std::vector<int16_t>& samples, int rate = 16000) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(acoustic_fixture::WriteWav(path, samples, rate));
    return path;
  }
};

TEST_F(AudlinuxFile, ConnectReportsRawModeAndPacketsOf100Ms) {
  const std::string wav = Wav("a.wav", Ramp(100), 22050);
  const auto c = ConnectFull(("file:" + wav).c_str(), 22050);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.packet_bytes, 2205 * 2);
  EXPECT_EQ(c.byte_order, 0);
  EXPECT_EQ(c.unused, 0);
  EXPECT_EQ(c.audio_wait, 0);
  EXPECT_EQ(QuerySource(), "file:" + wav);
  int backend = -1;
  EXPECT_EQ(lib_.AudioQueryDevices(&backend), 0);
  EXPECT_EQ(backend, audlinux::kBackendFile);
}

TEST_F(AudlinuxFile, RefusesInputsThatAreNot16BitMonoPcmAtTheSessionRate) {
  // Each refusal names the file and what is wrong with it.
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"other rate", acoustic_fixture::WavBytes(Ramp(10), 22050),
       "its rate is 22050 Hz, the front end's 16000 Hz"},
      {"stereo", WavOfFormat(1, 2, 16000, 16, 40), "2 channels, not mono"},
      {"8-bit", WavOfFormat(1, 1, 16000, 8, 40), "8-bit samples, not 16-bit"},
      {"float", WavOfFormat(3, 1, 16000, 32, 40), "format tag 3, not PCM (1), 32-bit samples"},
      {"mu-law", WavOfFormat(7, 1, 16000, 8, 40), "format tag 7, not PCM (1)"},
      {"stereo 8-bit at 8 kHz", WavOfFormat(1, 2, 8000, 8, 40),
       "its rate is 8000 Hz, the front end's 16000 Hz, 2 channels, not mono, 8-bit samples"},
      {"not a WAV", std::string(100, 'x'), "not a RIFF file"},
      {"empty", "", "not a RIFF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("in.wav");
    ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    const std::size_t before = TraceText().size();
    EXPECT_NE(Connect("file:" + path, 16000), 0);
    EXPECT_EQ(QuerySource(), "<none>");
    const std::string said = TraceText().substr(before);
    EXPECT_NE(said.find("refused input '" + path + "': " + c.why), std::string::npos) << said;
  }
  EXPECT_NE(Connect("file:" + dir_.file("missing.wav")), 0);
  EXPECT_NE(Connect("file:" + dir_.path()), 0);
}

// The header is read a little at a time: a chunk before the samples that
// runs past the first bytes read is still walked over (up to the bound of
// 256 KiB), and one past the bound refuses the file as before.
TEST_F(AudlinuxFile, ChunksBeforeTheSamplesPastTheFirstBytesReadAreWalkedOver) {
  struct Case {
    uint32_t chunk_bytes;
    bool plays;
  };
  for (const Case c : {Case{0, true}, Case{100, true}, Case{20000, true}, Case{300000, false}}) {
    SCOPED_TRACE(c.chunk_bytes);
    const std::vector<uint8_t> samples = Bytes(Ramp(40));
    const std::string data(samples.begin(), samples.end());
    const std::string chunk = c.chunk_bytes == 0 ? std::string()
                                                 : "LIST" + Le32(c.chunk_bytes) +
                                                       std::string(c.chunk_bytes, 'i');
    const std::string body = "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(16000) +
                             Le32(32000) + Le16(2) + Le16(16) + chunk + "data" +
                             Le32(static_cast<uint32_t>(data.size())) + data;
    const std::string path = dir_.file("chunked.wav");
    ASSERT_TRUE(fixtures::WriteFile(path, "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body));
    if (!c.plays) {
      EXPECT_NE(Connect("file:" + path, 16000), 0);
      continue;
    }
    ASSERT_EQ(Connect("file:" + path, 16000), 0);
    ASSERT_EQ(StartRecording(), 0);
    EXPECT_EQ(Get(40).bytes, Bytes(Ramp(20)));
    ASSERT_EQ(lib_.AudioStopRecording(), 0);
  }
}

TEST_F(AudlinuxFile, RefusesAFifoWithoutWaitingForAWriter) {
  // Opened blocking, a FIFO without a writer would hang the engine here.
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Connect("file:" + fifo), audlinux::kOpenFailed);
  ASSERT_EQ(Connect("file:" + Wav("a.wav", Ramp(10))), 0);
  EXPECT_EQ(SetSource("SD:Input_File=" + fifo), audlinux::kOpenFailed);
  EXPECT_EQ(QuerySource(), "file:" + dir_.file("a.wav"));
}

TEST_F(AudlinuxFile, DeliversTheWholeFileInWholeSamplesNeverMoreThanAsked) {
  const std::vector<int16_t> samples = Ramp(1001);
  ASSERT_EQ(Connect("file:" + Wav("a.wav", samples)), 0);
  // An odd limit still delivers whole samples; 1 byte delivers none.
  for (const int max : {441, 1000, 3, 1}) {
    SCOPED_TRACE(max);
    int descriptor = -2;
    ASSERT_EQ(StartRecording(&descriptor), 0);
    EXPECT_EQ(descriptor, -1);
    std::vector<uint8_t> all;
    int calls = 0;
    for (;;) {
      ASSERT_LT(++calls, 5000);
      const auto d = Get(max);
      ASSERT_EQ(d.rc, 0);
      ASSERT_LE(d.got, max);
      ASSERT_EQ(d.got % 2, 0);
      all.insert(all.end(), d.bytes.begin(), d.bytes.end());
      const bool left = all.size() < samples.size() * 2;
      if (max == 1) {
        EXPECT_EQ(d.got, 0);
        EXPECT_EQ(d.flags, 0) << "no delivery, so no 0x40";
        break;
      }
      // 0x40 exactly while more waits; 0x1 with the final bytes.
      EXPECT_EQ(d.flags, left ? kAudioFlagMore : kAudioFlagMicOff);
      if (!left) break;
    }
    if (max != 1) {
      EXPECT_EQ(all, Bytes(samples));
      const auto after = Get(max);
      EXPECT_EQ(after.got, 0);
      EXPECT_EQ(after.flags, kAudioFlagMicOff);
    }
    EXPECT_EQ(lib_.AudioStopRecording(), 0);
  }
}

TEST_F(AudlinuxFile, EveryRecordingReadsTheInputFromItsStart) {
  ASSERT_EQ(Connect("file:" + Wav("a.wav", Ramp(50))), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_EQ(Get(40).bytes, Bytes(Ramp(20)));
  ASSERT_EQ(lib_.AudioStopRecording(), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_EQ(Get(40).bytes, Bytes(Ramp(20)));
}

TEST_F(AudlinuxFile, EmptyDataEndsAtTheFirstCall) {
  ASSERT_EQ(Connect("file:" + Wav("a.wav", {})), 0);
  ASSERT_EQ(StartRecording(), 0);
  const auto d = Get(100);
  EXPECT_EQ(d.got, 0);
  EXPECT_EQ(d.flags, kAudioFlagMicOff);
}

TEST_F(AudlinuxFile, StartTimeIsTheEngineClock) {
  ASSERT_EQ(Connect("file:" + Wav("a.wav", Ramp(10))), 0);
  const uint32_t before = Now();
  uint32_t start = 0;
  ASSERT_EQ(StartRecording(nullptr, &start), 0);
  const uint32_t after = Now();
  EXPECT_GE(static_cast<int32_t>(start - before), 0);
  EXPECT_GE(static_cast<int32_t>(after - start), 0);
}

TEST_F(AudlinuxFile, RealtimeDeliversNoFasterThanTheClock) {
  // 60 s of audio cannot all be due right after the recording starts.
  const std::vector<int16_t> samples = Ramp(60 * 16000);
  ASSERT_EQ(Connect("file:" + Wav("long.wav", samples) + ",realtime"), 0);
  ASSERT_EQ(StartRecording(), 0);
  const int whole = static_cast<int>(samples.size() * 2);
  const auto d = Get(whole);
  EXPECT_EQ(d.rc, 0);
  EXPECT_LT(d.got, whole);
  EXPECT_EQ(d.got % 2, 0);
  EXPECT_EQ(d.flags & kAudioFlagMicOff, 0);
  // Without realtime the same file goes at once.
  ASSERT_EQ(Connect("file:" + dir_.file("long.wav")), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_EQ(Get(whole).got, whole);
}

// A speaker talking over a prompt: the input of its first milliseconds
// comes with the in-prompt flag, and no delivery reaches past its end.
TEST_F(AudlinuxFile, DeliveriesWithinThePromptCarryTheInPromptFlag) {
  // 16 kHz: 50 ms are 800 samples.
  ASSERT_EQ(Connect("file:" + Wav("p.wav", Ramp(2000)) + ",prompt=50"), 0);
  ASSERT_EQ(StartRecording(), 0);
  const auto first = Get(1000);  // samples 0 .. 499
  EXPECT_EQ(first.got, 1000);
  EXPECT_EQ(first.flags, kAudioFlagMore | kAudioFlagInPrompt);
  const auto second = Get(4000);  // up to the prompt's end only
  EXPECT_EQ(second.bytes, Bytes(Ramp(300, 500)));
  EXPECT_EQ(second.flags, kAudioFlagMore | kAudioFlagInPrompt);
  const auto rest = Get(4000);  // 800 .. 1999
  EXPECT_EQ(rest.bytes, Bytes(Ramp(1200, 800)));
  EXPECT_EQ(rest.flags, kAudioFlagMicOff);
  // Every recording starts within the prompt again.
  ASSERT_EQ(lib_.AudioStopRecording(), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_EQ(Get(100000).got, 1600);
}

// A microphone left on: the file, then silence paced by the clock, and the
// recording never ends by itself.
TEST_F(AudlinuxFile, ThenSilenceGoesOnAfterTheFileAtTheClocksPace) {
  const std::vector<int16_t> samples = Ramp(1000);
  for (const char* pace : {"", ",realtime"}) {
    SCOPED_TRACE(pace);
    ASSERT_EQ(Connect("file:" + Wav("s.wav", samples) + ",then-silence" + pace), 0);
    ASSERT_EQ(StartRecording(), 0);
    std::vector<uint8_t> all;
    // 1 s of input at most: the file (62.5 ms at 16 kHz) and some silence.
    const uint32_t began = Now();
    constexpr size_t kWanted = 2000 * 2;
    for (int calls = 0; all.size() < kWanted && calls < 2000; ++calls) {
      const auto d = Get(1 << 16);
      ASSERT_EQ(d.rc, 0);
      EXPECT_EQ(d.flags & kAudioFlagMicOff, 0) << "the recording never ends by itself";
      ASSERT_EQ(d.got % 2, 0);
      all.insert(all.end(), d.bytes.begin(), d.bytes.end());
      if (all.size() < kWanted) usleep(5000);
    }
    ASSERT_GE(all.size(), kWanted);
    EXPECT_GE(static_cast<int32_t>(Now() - began), 60) << "silence comes no faster than the clock";
    const std::vector<uint8_t> file = Bytes(samples);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(file.size()), all.end(),
                            [](uint8_t b) { return b == 0; }));
    // Right after a delivery little more is due: silence is never all there.
    EXPECT_LT(Get(1 << 20).got, 1 << 20);
    EXPECT_EQ(lib_.AudioStopRecording(), 0);
  }
  // Zero vectors are no silence: cepstra refuse it.
  const int dimension = 13;
  EXPECT_EQ(ConnectFull(("file:" + Wav("c.raw", Ramp(26)) + ",then-silence").c_str(), 16000, kAudioTypeCep,
                        dimension).rc,
            audlinux::kBadConnectionText);
  EXPECT_NE(TraceText().find("then-silence"), std::string::npos);
}

TEST_F(AudlinuxFile, CepstraAreWholeFloatVectors) {
  constexpr int kDimension = 13;
  constexpr int kVectors = 25;
  std::vector<float> values(kDimension * kVectors);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5f * static_cast<float>(i);
  std::string file(reinterpret_cast<const char*>(values.data()), values.size() * 4);
  file += "xyz";  // a partial vector at the end is not delivered
  const std::string path = dir_.file("a.cep");
  ASSERT_TRUE(fixtures::WriteFile(path, file));
  for (const int type : {kAudioTypeCep, kAudioTypeFea, kAudioTypeFe2}) {
    SCOPED_TRACE(type);
    const auto c = ConnectFull(("file:" + path).c_str(), 16000, type, kDimension);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.packet_bytes, 10 * kDimension * 4);
    EXPECT_EQ(c.byte_order, 0);
    ASSERT_EQ(StartRecording(), 0);
    const auto one = Get(100);  // room for one vector and a bit
    ASSERT_EQ(one.got, kDimension * 4);
    EXPECT_EQ(one.flags, kAudioFlagMore);
    float first[kDimension];
    std::memcpy(first, one.bytes.data(), sizeof first);
    EXPECT_EQ(first[kDimension - 1], 0.5f * (kDimension - 1));
    const auto rest = Get(1 << 20);
    EXPECT_EQ(rest.got, (kVectors - 1) * kDimension * 4);
    EXPECT_EQ(rest.flags, kAudioFlagMicOff);
  }
  for (const int dimension : {0, -13}) {
    EXPECT_NE(ConnectFull(("file:" + path).c_str(), 16000, kAudioTypeCep, dimension).rc, 0);
  }
}

TEST_F(AudlinuxFile, InputFileSettingSwitchesTheInput) {
  const std::string a = Wav("a.wav", Ramp(100));
  const std::string b = Wav("b.wav", Ramp(100, 1000));
  ASSERT_EQ(Connect("file:" + a), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_EQ(Get(20).bytes, Bytes(Ramp(10)));
  // The next delivery comes from the start of the new input.
  ASSERT_EQ(SetSource("SD:Input_File=" + b), 0);
  EXPECT_EQ(QuerySource(), "file:" + b);
  EXPECT_EQ(Get(20).bytes, Bytes(Ramp(10, 1000)));
  // A refused file leaves the input as it was.
  ASSERT_TRUE(fixtures::WriteFile(dir_.file("stereo.wav"), WavOfFormat(1, 2, 16000, 16, 40)));
  EXPECT_NE(SetSource("SD:Input_File=" + dir_.file("stereo.wav")), 0);
  EXPECT_NE(SetSource("SD:Input_File="), 0);
  EXPECT_EQ(QuerySource(), "file:" + b);
  EXPECT_EQ(Get(20).bytes, Bytes(Ramp(10, 1010)));
  // Other settings are not the library's.
  EXPECT_EQ(SetSource("SD:Log_Level=2"), 0);
  EXPECT_EQ(SetSource("SD:Input_Filex"), 0);
  // The length bounds the text: a cut-off setting names a shorter path.
  const std::string cut = "SD:Input_File=" + b + "junk";
  EXPECT_EQ(lib_.AudioSetSource(static_cast<int16_t>(cut.size() - 4), cut.c_str()), 0);
  EXPECT_EQ(QuerySource(), "file:" + b);
}

// A switch takes the options of a file source for the new input; one
// without options keeps those the session opened with.
TEST_F(AudlinuxFile, InputFileSettingTakesTheFileOptions) {
  const std::vector<int16_t> samples = Ramp(60 * 16000);
  const std::string a = Wav("a.wav", Ramp(100));
  const std::string b = Wav("b.wav", samples);
  const int whole = static_cast<int>(samples.size() * 2);
  ASSERT_EQ(Connect("file:" + a), 0);
  ASSERT_EQ(SetSource("SD:Input_File=" + b + ",realtime"), 0);
  EXPECT_EQ(QuerySource(), "file:" + b);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_LT(Get(whole).got, whole) << "read at the clock's pace";
  ASSERT_EQ(lib_.AudioStopRecording(), 0);
  // Without options the switch keeps the pace it was given last.
  ASSERT_EQ(SetSource("SD:Input_File=" + b), 0);
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_LT(Get(whole).got, whole);
  ASSERT_EQ(lib_.AudioStopRecording(), 0);
  // An option no file source takes, or one twice, is refused, saying so,
  // and the input stays.
  for (const char* options : {",loud", ",realtime,realtime", ",play=out.wav", ",prompt=0"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(SetSource("SD:Input_File=" + a + options), audlinux::kBadConnectionText);
    EXPECT_EQ(QuerySource(), "file:" + b);
    EXPECT_NE(TraceText().find("audlinux: refused input switch '" + a + options +
                               "': a switch takes realtime, then-silence and prompt=MS, each once"),
              std::string::npos)
        << TraceText();
  }
}

TEST_F(AudlinuxFile, InputFileSettingNeedsTheFileBackend) {
  const std::string a = Wav("a.wav", Ramp(10));
  EXPECT_NE(SetSource("SD:Input_File=" + a), 0) << "not connected";
  EXPECT_NE(TraceText().find("audlinux: refused input '" + a + "': no source is connected\n"),
            std::string::npos)
      << TraceText();
  ASSERT_EQ(Connect("null"), 0);
  EXPECT_NE(SetSource("SD:Input_File=" + a), 0);
  EXPECT_EQ(QuerySource(), "null");
  // The reason names the file and the session's source.
  EXPECT_NE(TraceText().find("audlinux: refused input '" + a +
                             "': the session records from null, not a file; open a session on "
                             "file:NAME to switch files\n"),
            std::string::npos)
      << TraceText();
}

TEST_F(AudlinuxFile, NullBackendDeliversNothingAndNeverEnds) {
  const auto c = ConnectFull("null", 8000);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.packet_bytes, 1600);
  EXPECT_EQ(c.audio_wait, 0);
  int descriptor = -2;
  ASSERT_EQ(StartRecording(&descriptor), 0);
  EXPECT_EQ(descriptor, -1);
  for (int i = 0; i < 3; ++i) {
    const auto d = Get(1600);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.got, 0);
    EXPECT_EQ(d.flags, 0);
  }
  // Playback without a file is discarded and done at once.
  ASSERT_EQ(lib_.AudioStartPlayback(), 0);
  const auto samples = Bytes(Ramp(100));
  EXPECT_EQ(lib_.AudioPutPCM(samples.data(), static_cast<int>(samples.size())), 0);
  EXPECT_EQ(lib_.AudioPutPCM(samples.data(), 0), 0);
  EXPECT_EQ(lib_.AudioStopPlayback(0), 0);
  EXPECT_EQ(fixtures::Entries(dir_.path()), std::vector<std::string>{"trace.log"});
}

TEST_F(AudlinuxFile, NoConnectionTextNeedsNoDevice) {
  // What a stored-label replay passes: it must connect on a machine
  // without a capture device.
  const auto c = ConnectFull(nullptr, 11025);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.audio_wait, 0);
  EXPECT_EQ(QuerySource(), "null");
}

TEST_F(AudlinuxFile, PlaybackFileIsAWavThatReadsBack) {
  const std::string out = dir_.file("played.wav");
  ASSERT_EQ(Connect("null,play=" + out, 22050), 0);
  const std::vector<uint8_t> samples = Bytes(Ramp(1001, -500));
  ASSERT_EQ(lib_.AudioStartPlayback(), 0);
  // Odd pieces: a sample split between calls is joined.
  size_t at = 0;
  for (const size_t piece : {3, 5, 1000}) {
    ASSERT_EQ(lib_.AudioPutPCM(samples.data() + at, static_cast<int>(piece)), 0);
    at += piece;
  }
  ASSERT_EQ(lib_.AudioPutPCM(samples.data() + at, static_cast<int>(samples.size() - at)), 0);
  EXPECT_EQ(lib_.AudioPutPCM(samples.data(), 0), 0);
  // Nothing at the path until playback stops.
  struct stat st {};
  EXPECT_NE(stat(out.c_str(), &st), 0);
  ASSERT_EQ(lib_.AudioStopPlayback(0), 0);

  const std::string file = fixtures::ReadFile(out);
  audlinux::WavInfo info;
  ASSERT_EQ(audlinux::ReadWav({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, file.size(), &info),
            audlinux::WavError::kNone);
  EXPECT_EQ(info.format_tag, 1);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.bits, 16);
  EXPECT_EQ(info.rate, 22050u);
  ASSERT_EQ(info.data_length, samples.size());
  EXPECT_EQ(file.substr(info.data_offset), std::string(samples.begin(), samples.end()));
  EXPECT_EQ(file.size(), 44 + samples.size());
  EXPECT_EQ(fixtures::Entries(dir_.path()), (std::vector<std::string>{"played.wav", "trace.log"}));
  // The file backend plays through the same sink.
  ASSERT_EQ(Connect("file:" + Wav("in.wav", Ramp(10)) + ",play=" + out + ",realtime"), 0);
  ASSERT_EQ(lib_.AudioStartPlayback(), 0);
  ASSERT_EQ(lib_.AudioPutPCM(samples.data(), 20), 0);
  ASSERT_EQ(lib_.AudioStopPlayback(1), 0);
  EXPECT_EQ(fixtures::ReadFile(out).size(), 44u + 20u);
}

TEST_F(AudlinuxFile, PlaybackFileInAMissingDirectoryFailsToStart) {
  ASSERT_EQ(Connect("null,play=" + dir_.file("no/such/dir/out.wav")), 0);
  EXPECT_NE(lib_.AudioStartPlayback(), 0);
  const uint8_t two[2] = {1, 2};
  EXPECT_NE(lib_.AudioPutPCM(two, 2), 0);
  EXPECT_EQ(lib_.AudioStopPlayback(0), 0);
}

TEST_F(AudlinuxFile, ConnectionTexts) {
  const std::string wav = Wav("a.wav", Ramp(10));
  const std::string play = dir_.file("p.wav");
  struct Case {
    std::string text;
    bool ok;
    const char* source;
  };
  const std::vector<Case> cases = {
      {"null", true, "null"},
      {"null,play=" + play, true, "null"},
      {"file:" + wav, true, nullptr},
      {"file:" + wav + ",realtime", true, nullptr},
      {"file:" + wav + ",realtime,play=" + play, true, nullptr},
      {"file:" + wav + ",play=" + play + ",realtime", true, nullptr},
      {"file:" + wav + ",prompt=1", true, nullptr},
      {"file:" + wav + ",realtime,prompt=3600000", true, nullptr},
      {"file:" + wav + ",then-silence", true, nullptr},
      {"file:" + wav + ",realtime,then-silence,play=" + play, true, nullptr},
      {"file:" + wav + ",then-silence,then-silence", false, nullptr},
      {"file:" + wav + ",then-silence=1", false, nullptr},
      {"null,then-silence", false, nullptr},
      {"alsa,then-silence", false, nullptr},
      {"null,prompt=10", false, nullptr},
      {"file:" + wav + ",prompt=", false, nullptr},
      {"file:" + wav + ",prompt=0", false, nullptr},
      {"file:" + wav + ",prompt=3600001", false, nullptr},
      {"file:" + wav + ",prompt=-5", false, nullptr},
      {"file:" + wav + ",prompt=1x", false, nullptr},
      {"file:" + wav + ",prompt=5,prompt=6", false, nullptr},
      {"nul", false, nullptr},
      {"null:x", false, nullptr},
      {"null,realtime", false, nullptr},
      {"null,play=", false, nullptr},
      {"null,", false, nullptr},
      {"file:", false, nullptr},
      {"file:,realtime", false, nullptr},
      {"FILE:" + wav, false, nullptr},
      {"file:" + wav + ",", false, nullptr},
      {"file:" + wav + ",realtime,realtime", false, nullptr},
      {"file:" + wav + ",fast", false, nullptr},
      {"file:" + wav + ",play=a,play=b", false, nullptr},
      {"alsa:", false, nullptr},
      {"alsax", false, nullptr},
      {"pcmfastx", false, nullptr},
      // ALSA plugins that write files or run programs are no device.
      {"alsa:file:/tmp/x", false, nullptr},
      {"alsa:tee:x", false, nullptr},
      {"alsa:hw:/x", false, nullptr},
      {"alsa:default:a.b", false, nullptr},
      {"null" + std::string(5000, ' '), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const int rc = Connect(c.text);
    if (c.ok) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(QuerySource(), c.source ? std::string(c.source) : "file:" + wav);
    } else {
      EXPECT_EQ(rc, audlinux::kBadConnectionText);
    }
  }
}

TEST_F(AudlinuxFile, BadArgumentsAndStatesAnswerCodes) {
  int got = 0, flags = 0, value = 0;
  uint8_t buffer[8];
  // Before a connection.
  EXPECT_NE(StartRecording(), 0);
  EXPECT_NE(lib_.AudioGetPCM(buffer, 8, &got, &flags), 0);
  EXPECT_NE(lib_.AudioStartPlayback(), 0);
  EXPECT_EQ(lib_.AudioPutPCM(buffer, 0), 0) << "nothing plays";
  EXPECT_EQ(lib_.AudioDisconnect(), 0);
  // Arguments out of range.
  EXPECT_NE(Connect("null", 0), 0);
  EXPECT_NE(ConnectFull("null", 16000, 4).rc, 0);
  EXPECT_NE(lib_.AudioConnect("null", "client_name", nullptr, 16000, 0, &got, &flags, &value, &value), 0);
  ASSERT_EQ(Connect("null"), 0);
  EXPECT_NE(lib_.AudioGetPCM(buffer, 8, &got, &flags), 0) << "not recording";
  ASSERT_EQ(StartRecording(), 0);
  EXPECT_NE(lib_.AudioGetPCM(nullptr, 8, &got, &flags), 0);
  EXPECT_NE(lib_.AudioGetPCM(buffer, -1, &got, &flags), 0);
  EXPECT_NE(lib_.AudioGetPCM(buffer, 8, nullptr, &flags), 0);
  EXPECT_NE(lib_.AudioStartRecording(nullptr, &got), 0);
  EXPECT_NE(lib_.AudioPutPCM(buffer, -2), 0);
  EXPECT_NE(lib_.AudioPutPCM(buffer, 2), 0) << "not playing";
  EXPECT_NE(lib_.AudioSetSource(0, "SD:Input_File=x"), 0);
  EXPECT_NE(lib_.AudioSetSource(5, nullptr), 0);
  EXPECT_NE(lib_.AudioQuerySource(nullptr, nullptr), 0);
  EXPECT_EQ(lib_.AudioStopRecording(), 0);
  EXPECT_EQ(lib_.AudioDisconnect(), 0);
  EXPECT_EQ(QuerySource(), "<none>");
}

TEST_F(AudlinuxFile, UnsupportedSettersAnswerOneAndQueriesAnswerValues) {
  for (const auto set : {lib_.AudioSetDevice, lib_.AudioSetInput, lib_.AudioSetInputGain, lib_.AudioSetOutput,
                         lib_.AudioSetOutputGain}) {
    EXPECT_EQ(set(3), 1);
  }
  EXPECT_EQ(lib_.AudioSetCallback(nullptr), 1);
  int value = -1;
  EXPECT_EQ(lib_.AudioQueryDevices(&value), 0);
  EXPECT_EQ(value, audlinux::kBackendNone);
  EXPECT_EQ(lib_.AudioQueryConfig(&value), 0);
  EXPECT_EQ(value, AUDLINUX_ALSA ? audlinux::kConfigAlsa : 0);
}

// Progress lines from level 2 on; the reasons of refusals and failures at
// every level, since the engine logs only the code it gets back.
TEST_F(AudlinuxFile, ProgressLinesFromLevelTwoReasonsAlways) {
  ASSERT_EQ(Connect("null"), 0);
  EXPECT_NE(TraceText().find("audlinux: connected null"), std::string::npos);
  ASSERT_EQ(lib_.AudioDestroy(), 0);
  const std::string quiet = dir_.file("quiet.log");
  std::FILE* stream = std::fopen(quiet.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(lib_.AudioCreate(dir_.path().c_str(), stream, 0), 0);
  ASSERT_EQ(Connect("null"), 0);
  EXPECT_NE(Connect("bogus"), 0);
  ASSERT_EQ(Connect("file:" + Wav("a.wav", Ramp(10))), 0);
  EXPECT_NE(SetSource("SD:Input_File=" + dir_.file("missing.wav")), 0);
  ASSERT_EQ(lib_.AudioDestroy(), 0);
  std::fclose(stream);
  EXPECT_EQ(fixtures::ReadFile(quiet),
            "audlinux: refused connection text 'bogus'\n"
            "audlinux: refused input '" + dir_.file("missing.wav") +
                "': No such file or directory\n");
  ASSERT_EQ(lib_.AudioCreate(dir_.path().c_str(), trace_, 2), 0);
}

}  // namespace audlinux_file_test
