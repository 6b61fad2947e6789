#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "acoustic_fixture/codebook_file.h"
#include "audio/aud_conv.h"
#include "audio/pap_out.h"
#include "pap_files_fixture.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"

// A fake audio library that records playback, a fake clock, a mailbox the
// test reads, and a current session with a front end for PAP_Out.
namespace pap_out_test {

// What the fake library was asked and answers.
struct PlayLog {
  int starts = 0;
  int start_rc = 0;
  std::vector<std::vector<uint8_t>> puts;  // each AudioPutPCM with data
  int drains = 0;                          // AudioPutPCM(ring, 0) calls
  std::deque<int> drain_answers;           // then 0
  std::vector<int> stops;                  // AudioStopPlayback arguments
};
inline PlayLog* g_log = nullptr;

extern "C" {
inline int FakeStartPlayback() {
  ++g_log->starts;
  return g_log->start_rc;
}
inline int FakePutPCM(const void* buffer, int count) {
  if (count == 0) {
    ++g_log->drains;
    if (g_log->drain_answers.empty()) return 0;
    const int answer = g_log->drain_answers.front();
    g_log->drain_answers.pop_front();
    return answer;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  g_log->puts.emplace_back(p, p + count);
  return 0;
}
inline int FakeStopPlayback(int cut) {
  g_log->stops.push_back(cut);
  return 0;
}
}

// Playback clock in ms: every read advances it by g_step.
inline uint32_t g_now = 0;
inline uint32_t g_step = 1;
inline uint32_t TickingClock() { return g_now += g_step; }

// One reply read back from the mailbox.
struct Reply {
  uint32_t type = 0;
  int value = 0;  // utterance or tag; 0 for messages
  int status = 0;
  bool operator==(const Reply& o) const {
    return type == o.type && value == o.value && status == o.status;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << "{" << r.type << "," << r.value << "," << r.status << "}";
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& low_first) {
  std::vector<int16_t> out;
  for (std::size_t i = 0; i + 1 < low_first.size(); i += 2)
    out.push_back(static_cast<int16_t>(low_first[i] | low_first[i + 1] << 8));
  return out;
}

class PapOutTest : public files_test::PapFilesTest {
 protected:
  void SetUp() override {
    files_test::PapFilesTest::SetUp();
    front_end_.samples_per_frame = 220;
    g_log = &log_;
    g_now = 1000;
    g_step = 1;
    SetPlaybackClock(&TickingClock);
    table_.AudioStartPlayback = &FakeStartPlayback;
    table_.AudioPutPCM = &FakePutPCM;
    table_.AudioStopPlayback = &FakeStopPlayback;
    static const std::string codebook = acoustic_fixture::CodebookBytes();
    mkdir(dir_.file("bin").c_str(), 0755);
    ASSERT_TRUE(fixtures::WriteFile(dir_.file("bin/comp_tbl.vqf"), codebook));
    saved_bin_ = sysvget(SPCH_BIN) != nullptr ? sysvget(SPCH_BIN) : "";
    sysvset(SPCH_BIN, dir_.file("bin").c_str());
  }
  void TearDown() override {
    SetPlaybackClock(nullptr);
    g_log = nullptr;
    sysvset(SPCH_BIN, saved_bin_.c_str());
    files_test::PapFilesTest::TearDown();
  }

  // Packets of packet_bytes data behind 26-byte headers, 16-bit samples.
  void Init(PAP_Out& p, int packet_bytes = 1000, int header = 26, int order = 2) {
    p.Initialize(&table_, packet_bytes, header, 2, order, PAP_Direct::kLawLinear, 0, 0);
  }

  // Every reply posted since the last call.
  std::vector<Reply> Replies() {
    std::vector<Reply> out;
    const int socket = get_tconn_ptr(harness_.mailbox)->accepted_socket;
    while (SpchMsgPtr m = wsi_test::Harness::Read(socket, 0)) {
      Reply r;
      r.type = m->type();
      if (r.type != static_cast<uint32_t>(TQ_PLAY_MESSAGE_REPLY_MSG))
        r.value = m->I32(tq_play_reply_msg::kValue);
      r.status = m->I32(tq_play_reply_msg::kStatus);
      out.push_back(r);
    }
    return out;
  }

  // The data bytes of every packet put, headers stripped, in order.
  std::vector<uint8_t> PutData(const PAP_Out& p) const {
    std::vector<uint8_t> out;
    for (const auto& put : log_.puts)
      for (std::size_t at = 0; at + static_cast<std::size_t>(p.packet_size) <= put.size();
           at += static_cast<std::size_t>(p.packet_size))
        out.insert(out.end(), put.begin() + static_cast<long>(at) + p.packet_header_bytes,
                   put.begin() + static_cast<long>(at) + p.packet_size);
    return out;
  }

  // An engine 16-bit file: 8-character name, sample count, high byte first.
  std::string EngineFile(const std::string& name, const char* signature,
                         const std::vector<int16_t>& s) {
    std::string bytes(signature, 8);
    bytes += std::string(8, '\0');
    bytes += files_test::Bytes(files_test::HighFirst(s));
    const std::string path = dir_.file(name);
    EXPECT_TRUE(fixtures::WriteFile(path, bytes));
    return path;
  }

  // A file recorded by the driver in the given storage format: speech and
  // silence stretches as (speech, samples); mu-law and ADPCM leave silence
  // out and note it in the cue tail.
  std::string Recorded(const std::string& name, const char* pcmfmt, int rate,
                       const std::vector<std::pair<int, int>>& stretches,
                       std::vector<int16_t>* all = nullptr) {
    sysvset(SPCH_PCMFMT, pcmfmt);
    PAP_Direct d;
    Open(d, rate, rate / 5, 0);
    const std::string path = dir_.file(name);
    StartRecording(d, path);
    int seed = 1;
    for (const auto& [speech, count] : stretches) {
      std::vector<int16_t> s = speech ? files_test::Tone(count, seed++)
                                      : std::vector<int16_t>(static_cast<std::size_t>(count), 0);
      if (all != nullptr) all->insert(all->end(), s.begin(), s.end());
      EXPECT_EQ(Pass(d, speech, s), 0);
    }
    d.pcm_state = PAP_Direct::PCM_Recording;
    d.Close_PCM_Out_File();
    sysvset(SPCH_PCMFMT, "");
    front_end_.sample_rate = 22050;
    return path;
  }

  PlayLog log_;
  AudioEntries table_;
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  std::string saved_bin_;
};

}  // namespace pap_out_test
