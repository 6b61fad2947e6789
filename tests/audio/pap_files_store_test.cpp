/*
 * Records made-up sample passes through PAP_Direct and compares the file left on disk, byte for
 * byte where it can, with what the storage format calls for. A test opens the driver, starts a
 * recording in the fixture's directory, feeds passes marked speech or silence, then closes the
 * file before checking its header sizes and cue tail. Compressed results are compared with audio
 * coded here, sample by sample or by a separate Aud_Conv. Some tests call the storage steps
 * directly, with shrunken buffers, a full device or no file, to reach their limits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/aud_conv.h"
#include "audio/pap_wave.h"
#include "audio_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "pap_files_fixture.h"
#include "protocol/return_codes.h"

namespace files_store_test {

using audiotest::Le32;
using files_test::Bytes;
using files_test::PapFilesTest;
using files_test::HighFirst;
using files_test::LowFirst;
using files_test::Tone;

// Samples are laid out low byte first, the order the coder takes, so the result can go straight to
// MuLaw or to an encoder.
std::vector<uint8_t> Concat(const std::vector<std::vector<int16_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) {
    const std::vector<uint8_t> b = LowFirst(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The encoder codes each sample with its three low bits dropped.
std::string MuLaw(const std::vector<uint8_t>& host, std::size_t bytes) {
  std::string out;
  // An odd trailing byte is left out, because a sample needs both of its bytes.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    // The low bits must be cleared before the code is looked up: 0x0107 and 0x0100 then give the
    // same code. The cast to int16_t restores the sign of samples from 0x8000 up.
    const auto value = static_cast<uint16_t>((host[i] | host[i + 1] << 8) & ~7);
    out.push_back(static_cast<char>(Aud_Conv::MuLawCode(static_cast<int16_t>(value))));
  }
  return out;
}

// (data position, label) of every cue record the file's tail gives back.
std::vector<std::pair<int, int>> Cues(const std::string& path, int* format) {
  audiotest::Fd fd(path, O_RDONLY);
  PAP_Wave reader;
  int tail = 0;
  unsigned short align = 0;
  *format = reader.Read_Header_Wave(fd.get(), &tail, 1, &align, nullptr, nullptr, nullptr);
  BlkInfo* head = nullptr;
  std::vector<std::pair<int, int>> out;
  // The tail offset and block align come from the header, so the header has to be read first. The
  // first node is a list head and not a cue, so collecting starts at its next.
  if (reader.Read_Tail_Wave(fd.get(), tail, align, 80, &head) == 0)
    for (const BlkInfo* r = head->next; r != nullptr; r = r->next) out.emplace_back(r->data_position, r->label);
  // The list belongs to this function, head node included. It is freed even when the tail read
  // failed, and a null head ends the loop at once.
  while (head != nullptr) {
    BlkInfo* next = head->next;
    delete head;
    head = next;
  }
  return out;
}

TEST_F(PapFilesTest, LinearFileOfThreeSamples) {
  sysvset(SPCH_PCMFMT, "16bit");
  PAP_Direct d;
  Open(d, 22050, 4410, 0);
  const std::string path = dir_.file("u.pcm");
  StartRecording(d, path);
  // The 16-byte header stays zero until the close, which fills in the name and the count.
  ASSERT_EQ(fixtures::ReadFile(path), std::string(16, '\0'));
  ASSERT_EQ(Pass(d, 1, {0x0102, -2, 0x7fff}), 0);
  d.Close_PCM_Out_File();
  EXPECT_EQ(d.pcm_fd, -1);
  // Eight characters of name, the sample count with its high byte first, then four zero bytes.
  // Samples are high byte first too, so -2 is stored as ff fe. The explicit length of 8 keeps the
  // zero bytes in the string.
  const std::string expected = std::string("PCM22   ") + std::string("\0\0\0\3\0\0\0\0", 8) + "\x01\x02\xff\xfe\x7f\xff";
  EXPECT_EQ(fixtures::ReadFile(path), expected);
}

TEST_F(PapFilesTest, LinearFileStoresSilenceToo) {
  sysvset(SPCH_PCMFMT, "16bit");
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  const std::string path = dir_.file("u.pcm");
  StartRecording(d, path);
  const auto a = Tone(100, 1), b = Tone(50, 2);
  ASSERT_EQ(Pass(d, 0, a), 0);
  ASSERT_EQ(Pass(d, 1, b), 0);
  d.Close_PCM_Out_File();
  const std::string file = fixtures::ReadFile(path);
  ASSERT_EQ(file.size(), 16u + 300);
  // 100 + 50 samples make 150, which is 0x96, so the count includes the silent pass.
  EXPECT_EQ(file.substr(0, 12), std::string("PCM8    \0\0\0\x96", 12));
  EXPECT_EQ(file.substr(16), Bytes(HighFirst(a)) + Bytes(HighFirst(b)));
  EXPECT_EQ(d.pcm_bytes_in, 300);
  EXPECT_EQ(d.bytes_out, 300);
}

TEST_F(PapFilesTest, AdpcmWritesWholeBlocksOnly) {
  PAP_Direct d;
  Open(d, 22050, 4410, 0);
  ASSERT_EQ(d.law, PAP_Direct::kLawAdpcm);
  const std::string path = dir_.file("u.wav");
  StartRecording(d, path);
  const auto first = Tone(750, 3), second = Tone(750, 4);
  ASSERT_EQ(Pass(d, 1, first), 0);
  // 750 samples are 1500 bytes, short of the 2034 a block takes, so they wait in the staging
  // buffer.
  EXPECT_EQ(d.bytes_out, 0);
  ASSERT_EQ(Pass(d, 1, second), 0);
  EXPECT_EQ(d.pcm_bytes_in, 3000);
  EXPECT_EQ(d.bytes_out, 512);
  // 3000 bytes less one block of 2034 leave 966. They do not reach the file, whose size below has
  // room for a single coded block.
  EXPECT_EQ(d.compression_fill, 966);
  d.Close_PCM_Out_File();

  const std::string file = fixtures::ReadFile(path);
  ASSERT_EQ(file.size(), 60u + 512 + 128);
  EXPECT_EQ(Le32(file, 24), 22050u);
  // This counts the 483 samples still staged at the close as well as the 1017 that were coded.
  EXPECT_EQ(Le32(file, 48), 1500u);  // samples given to storage
  EXPECT_EQ(Le32(file, 56), 512u);
  // The RIFF size leaves out the first eight bytes of the file: 700 - 8 = 692.
  EXPECT_EQ(Le32(file, 4), 512u + 128 + 52);
  Aud_Conv encoder;
  ASSERT_EQ(encoder.Initialize(Aud_Conv::kEncode | Aud_Conv::kAdpcm, 22050, 2034, 512, 13, 36, nullptr, 220,
                               512, 512, 24, 1.0f),
            0);
  const std::vector<uint8_t> pcm = Concat({first, second});
  std::vector<uint8_t> coded(512);
  int produced = 0;
  void* used = nullptr;
  // Just the first 2034 of the 3000 bytes are coded, as in the driver, so the two blocks must
  // match exactly.
  ASSERT_EQ(encoder.Convert_Audio(pcm.data(), 2034, coded.data(), &produced, &used), 0);
  ASSERT_EQ(produced, 512);
  EXPECT_EQ(file.substr(60, 512), Bytes(coded));
  // One speech record, padded at the end of the data.
  int format = -1;
  EXPECT_EQ(Cues(path, &format), (std::vector<std::pair<int, int>>{{0, 0}, {512, 3000}}));
  EXPECT_EQ(format, PAP_Wave::kAdpcm);
}

// Passes of 128 samples: s silence, S speech.
struct Recording {
  std::vector<std::vector<int16_t>> passes;
  std::vector<int> speech;
};

// Two silent passes come before each speech stretch, so a test can tell the pass kept as prefix
// from the one dropped. Different tone seeds make a misplaced pass show up in the stored data.
Recording SilenceSpeechSilenceSpeech() {
  Recording r;
  r.speech = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int i = 0; i < 8; ++i) r.passes.push_back(Tone(128, 10 + i));
  return r;
}

TEST_F(PapFilesTest, SilencePrefixGoesBeforeSpeechAndCuesStartThere) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  ASSERT_EQ(d.law, PAP_Direct::kLawMuLaw);
  const std::string path = dir_.file("u.wav");
  StartRecording(d, path);
  const Recording r = SilenceSpeechSilenceSpeech();
  for (std::size_t i = 0; i < r.passes.size(); ++i) ASSERT_EQ(Pass(d, r.speech[i], r.passes[i]), 0) << i;
  // Stored: the last silent pass before each speech, then the speech.
  const auto& p = r.passes;
  const std::vector<uint8_t> stored = Concat({p[1], p[2], p[3], p[5], p[6], p[7]});
  // Six stored passes of 256 bytes give 1536, halved by mu-law coding, while recorded_bytes counts
  // all eight passes. 1536 is three whole blocks of 512, so nothing stays staged.
  EXPECT_EQ(d.pcm_bytes_in, 1536);
  EXPECT_EQ(d.bytes_out, 768);
  EXPECT_EQ(d.recorded_bytes, 2048);
  EXPECT_EQ(d.compression_fill, 0);
  // The record list as kept before the file is closed.
  std::vector<std::vector<int>> records;
  for (const BlkInfo* c = d.cue_head->next; c != nullptr; c = c->next)
    records.push_back({c->pcm_bytes, c->data_position, c->label, c->kind});
  // Labels count recorded bytes, positions coded bytes. Speech starts at 512, less the 256-byte
  // prefix, so the first label is 256; it ends after four passes, at 1024. By then 768 bytes were
  // stored, 384 once coded, and the position is that rounded down to a 256-byte block. The next
  // speech starts at 1536 - 256 = 1280 with the same position, as nothing was stored in between.
  EXPECT_EQ(records, (std::vector<std::vector<int>>{{0, 0, 256, 1}, {768, 256, 1024, 0}, {768, 256, 1280, 1}}));
  d.Close_PCM_Out_File();

  const std::string file = fixtures::ReadFile(path);
  // Four cue records take 232 bytes against 128 for the two in the ADPCM test: 24 fixed bytes and
  // 52 for each record.
  ASSERT_EQ(file.size(), 46u + 768 + 232);
  EXPECT_EQ(file.substr(46, 768), MuLaw(stored, stored.size()));
  EXPECT_EQ(Le32(file, 42), 768u);
  EXPECT_EQ(Le32(file, 4), 768u + 232 + 38);
  int format = -1;
  // An odd record count is padded at the data's end and the recording's.
  EXPECT_EQ(Cues(path, &format),
            (std::vector<std::pair<int, int>>{{0, 256}, {256, 1024}, {256, 1280}, {768, 2048}}));
  EXPECT_EQ(format, PAP_Wave::kMuLaw);
}

TEST_F(PapFilesTest, KeepSilenceStoresEveryPassOnce) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  d.keep_silence = 1;
  const std::string path = dir_.file("u.wav");
  StartRecording(d, path);
  const Recording r = SilenceSpeechSilenceSpeech();
  for (std::size_t i = 0; i < r.passes.size(); ++i) ASSERT_EQ(Pass(d, r.speech[i], r.passes[i]), 0) << i;
  d.Close_PCM_Out_File();
  const std::vector<uint8_t> all = Concat(r.passes);
  // 8 x 256 bytes. Silence written once as a pass and again as a prefix would make this larger.
  EXPECT_EQ(d.pcm_bytes_in, 2048);
  EXPECT_EQ(d.bytes_out, 1024);
  const std::string file = fixtures::ReadFile(path);
  EXPECT_EQ(file.substr(46, 1024), MuLaw(all, all.size()));
  EXPECT_EQ(Le32(file, 42), 1024u);
}

TEST_F(PapFilesTest, RawDeliveryLongerThanAPacketIsKeptWhole) {
  PAP_Direct d;
  Open(d, 8000, 100, 0);
  const std::string path = dir_.file("u.wav");
  StartRecording(d, path);
  const auto silence = Tone(200, 20), speech = Tone(56, 21);
  ASSERT_EQ(Pass(d, 0, silence), 0);
  // The delivery is four times the 100-byte packet, yet all 400 bytes are held back as prefix.
  EXPECT_EQ(d.silence_bytes, 400);
  ASSERT_EQ(Pass(d, 1, speech), 0);
  // 400 + 112 = 512 bytes fill one mu-law block exactly, so all 256 codes reach the file.
  EXPECT_EQ(d.pcm_bytes_in, 512);
  d.Close_PCM_Out_File();
  const std::vector<uint8_t> stored = Concat({silence, speech});
  EXPECT_EQ(fixtures::ReadFile(path).substr(46, 256), MuLaw(stored, stored.size()));
}

TEST_F(PapFilesTest, PacketPrefixTakesEachPacketsData) {
  PAP_Direct d;
  Open(d, 8000, 200, PAP_Direct::kPacketHeaderBytes);
  StartRecording(d, dir_.file("u.wav"));
  // The 0xee filler shows up in the comparison if a header byte is copied along with the data.
  std::vector<uint8_t> delivery(static_cast<std::size_t>(d.ring_bytes), 0xee);
  const std::vector<uint8_t> one = LowFirst(Tone(100, 30)), two = LowFirst(Tone(100, 31));
  std::copy(one.begin(), one.end(), delivery.begin() + 26);
  // The second packet starts at 226, after a 26-byte header and 200 data bytes, and has a header
  // of its own to step over.
  std::copy(two.begin(), two.end(), delivery.begin() + 226 + 26);
  d.KeepSilencePrefix(delivery.data(), 2, 400);
  ASSERT_EQ(d.silence_bytes, 400);
  EXPECT_EQ(std::vector<uint8_t>(d.silence_buffer.begin(), d.silence_buffer.begin() + 200), one);
  EXPECT_EQ(std::vector<uint8_t>(d.silence_buffer.begin() + 200, d.silence_buffer.begin() + 400), two);
  // Never more than the packets delivered, nor more than the buffer holds.
  d.KeepSilencePrefix(delivery.data(), 1, 400);
  EXPECT_EQ(d.silence_bytes, 200);
  d.KeepSilencePrefix(delivery.data(), d.packets_in_ring + 5, 1 << 30);
  // Both the packet count and the byte count ask for more than the ring holds, and the result
  // stops at one ring of data.
  EXPECT_EQ(d.silence_bytes, d.packets_in_ring * 200);
  // Nothing is kept once the microphone is going off.
  d.mic_off_state = 1;
  d.KeepSilencePrefix(delivery.data(), 2, 400);
  EXPECT_EQ(d.silence_bytes, 0);
  d.pcm_state = PAP_Direct::PCM_Idle;
  d.Close_PCM_Out_File();
}

TEST_F(PapFilesTest, StagingThatWouldOverflowIsRefused) {
  struct Case {
    const char* what;
    int compression_bytes;
    int silence_bytes;
    int pending;
    int length;
  } cases[] = {
      {"block beyond the staging buffer", 1000, 0, 0, 1200},
      {"prefix and block beyond it", 1000, 600, 1, 600},
      {"prefix beyond the silence buffer", 1 << 20, 4000, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PAP_Direct d;
    Open(d, 8000, 1600, 0);
    const std::string path = dir_.file("u.wav");
    StartRecording(d, path);
    // Both buffers are replaced after the recording starts, so that small blocks reach each limit.
    // In the second case prefix and block, 600 bytes each, fit singly but not together in 1000. In
    // the third the staging buffer has ample room, and the 4000-byte prefix overruns the 2000-byte
    // silence buffer.
    d.compression_buffer.assign(static_cast<std::size_t>(c.compression_bytes), 0);
    d.silence_buffer.assign(2000, 0);
    d.silence_bytes = c.silence_bytes;
    d.silence_pending = c.pending;
    const std::vector<uint8_t> block(static_cast<std::size_t>(c.length), 1);
    // A refusal must leave nothing half done: the fill and output counts stay 0 and the file ends
    // with its 46-byte header.
    EXPECT_EQ(d.StoreBlock(block.data(), block.data(), c.length), TQ_RC_BAD_AUDIO);
    EXPECT_EQ(d.compression_fill, 0);
    EXPECT_EQ(d.bytes_out, 0);
    d.pcm_state = PAP_Direct::PCM_Idle;
    d.Close_PCM_Out_File();
    EXPECT_EQ(fixtures::ReadFile(path).size(), 46u);
  }
}

TEST_F(PapFilesTest, ShortWriteOfStoredAudioFailsThePass) {
  struct Case {
    const char* pcmfmt;
    int first_samples;  // stays below a block for the compressed laws
    int second_samples;
  } cases[] = {{"16bit", 10, 10}, {"mulaw", 100, 412}, {"adpcm", 500, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcmfmt);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::ENG, 1);
    fixtures::LogCapture cap;
    sysvset(SPCH_PCMFMT, c.pcmfmt);
    PAP_Direct d;
    Open(d, 8000, 1600, 0);
    StartRecording(d, dir_.file("u.wav"));
    // The real file is closed before its descriptor is replaced, so it does not leak. /dev/full
    // opens normally and fails writes for lack of space, so the error comes at the first write of
    // audio.
    close(d.pcm_fd);
    d.pcm_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(d.pcm_fd, 0);
    const int first = Pass(d, 1, Tone(c.first_samples, 1));
    // Linear audio is written pass by pass and fails at once. Compressed audio fails when a block
    // fills: 100 mu-law samples are 200 bytes of a 512-byte block, and 412 more bring it to 1024.
    if (d.law == PAP_Direct::kLawLinear) {
      EXPECT_EQ(first, TQ_RC_SERVER_FILE_WRITE_ERROR);
    } else {
      EXPECT_EQ(first, 0);
      EXPECT_EQ(Pass(d, 1, Tone(c.second_samples, 2)), TQ_RC_SERVER_FILE_WRITE_ERROR);
    }
    EXPECT_EQ(fixtures::Count(cap, KDZAE0019W), 1);
    const auto messages = fixtures::Messages(cap, KDZAE0019W);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("PAP_Direct::Service_Recording"), std::string::npos) << messages[0];
    EXPECT_TRUE(fixtures::Traced(cap, "Unable to write pcm file"));
    d.pcm_state = PAP_Direct::PCM_Idle;
    d.Close_PCM_Out_File();
  }
}

TEST_F(PapFilesTest, StoringWithoutAFileDoesNothing) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  // The cue list is started here so that cue_head exists for the last check; its next stays null
  // while no record is added.
  d.StartCueList();
  const std::vector<uint8_t> block(512, 3);
  EXPECT_EQ(d.StoreBlock(block.data(), block.data(), 512), 0);
  d.FollowCue(1, 512);
  d.KeepSilencePrefix(block.data(), 1, 512);
  EXPECT_EQ(d.pcm_bytes_in, 0);
  EXPECT_EQ(d.recorded_bytes, 0);
  EXPECT_EQ(d.silence_bytes, 0);
  EXPECT_EQ(d.cue_head->next, nullptr);
}

}  // namespace files_store_test
