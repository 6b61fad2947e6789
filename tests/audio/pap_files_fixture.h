#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "audio/pap_direct_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace files_test {

// A front end that only answers its sample rate.
class RateFrontEnd : public SigPro {
 public:
  explicit RateFrontEnd(int rate) { sample_rate = rate; }
};

inline std::vector<int16_t> Tone(int count, int seed) {
  std::vector<int16_t> s(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) s[static_cast<std::size_t>(i)] = static_cast<int16_t>((i * 397 + seed * 7919) % 24000 - 12000);
  return s;
}

inline std::vector<uint8_t> LowFirst(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b;
  for (int16_t v : s) {
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v)));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return b;
}

inline std::vector<uint8_t> HighFirst(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b;
  for (int16_t v : s) {
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v)));
  }
  return b;
}

inline std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Chooses the storage format for rate and sizes the buffers as opening
// the recording side does (header_bytes 0: raw deliveries).
inline void SizeRecording(PAP_Direct& d, int rate, int packet_data_bytes, int header_bytes) {
  d.SelectStorageFormat(rate);
  d.packet_data_bytes = packet_data_bytes;
  d.packet_header_bytes = header_bytes;
  d.packet_size = packet_data_bytes + header_bytes;
  d.packets_in_ring = PAP_Direct::kRingSpanBytes / packet_data_bytes + 1;
  d.ring_bytes = d.packets_in_ring * d.packet_size;
  const auto ring = static_cast<std::size_t>(d.ring_bytes);
  d.pcm_buffer.assign(ring, 0);
  d.swap_buffer.assign(ring, 0);
  d.big_buffer.assign(2 * ring, 0);
  if (d.law != PAP_Direct::kLawLinear)
    d.compression_buffer.assign((ring + static_cast<std::size_t>(packet_data_bytes)) * 2, 0);
  d.silence_buffer.assign(ring, 0);
}

// Creates path as the PCM output file and starts a recording.
inline void BeginRecording(PAP_Direct& d, const std::string& path) {
  d.pcm_path = path;
  d.pcm_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(d.pcm_fd, 0);
  ASSERT_EQ(d.WriteProvisionalHeader(), 0);
  d.pcm_bytes_in = d.bytes_out = d.recorded_bytes = d.samples = 0;
  d.compression_fill = d.silence_bytes = d.silence_pending = 0;
  d.pcm_state = PAP_Direct::PCM_Recording;
  d.StartCueList();
}

// A current session whose front end runs at a chosen rate, with
// SPCH_PCMFMT empty unless a test sets it.
class PapFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysvset(SPCH_PCMFMT, "");
    session_.setLabel_Source(&front_end_);
  }
  void TearDown() override {
    SetEncoderInitFault(nullptr);
    session_.setLabel_Source(nullptr);
    session_.setResolve(nullptr);
    sysvset(SPCH_PCMFMT, nullptr);
  }

  // Gives the session a resolver whose "Parameters" hold lines.
  void UseParameters(const std::string& lines) {
    session_.setResolve(nullptr);
    const std::string path = dir_.file("acoustic" + std::to_string(++resolvers_) + ".ini");
    ASSERT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + lines));
    resolve_ = std::make_unique<Resolve>("acoustic", 2, 0);
    ASSERT_EQ(resolve_->open(path.c_str(), kStanzaReadOnly), 0);
    session_.setResolve(resolve_.get());
  }

  // Chooses the storage format and sizes the buffers as opening the
  // recording side does (header_bytes 0: raw deliveries).
  void Open(PAP_Direct& d, int rate, int packet_data_bytes, int header_bytes) {
    front_end_.sample_rate = rate;
    SizeRecording(d, rate, packet_data_bytes, header_bytes);
  }

  // Creates path as the PCM output file and starts a recording.
  void StartRecording(PAP_Direct& d, const std::string& path) { BeginRecording(d, path); }

  // The storage steps of one raw pass of the recording half.
  static int Pass(PAP_Direct& d, int speech, const std::vector<int16_t>& s) {
    std::vector<uint8_t> host = LowFirst(s), high = HighFirst(s);
    const int bytes = static_cast<int>(host.size());
    d.FollowCue(speech, bytes);
    int rc = 0;
    if (speech || d.law == PAP_Direct::kLawLinear || d.keep_silence) {
      if (d.samples == 0) d.pcm_bytes_in = d.bytes_out = 0;
      d.samples += bytes / 2;
      if (bytes > 0 && d.pcm_fd >= 0) rc = d.StoreBlock(high.data(), host.data(), bytes);
    }
    if (rc == 0 && d.law != PAP_Direct::kLawLinear && d.pcm_fd >= 0) d.KeepSilencePrefix(host.data(), 1, bytes);
    return rc;
  }

  fixtures::TempDir dir_;
  Session session_;
  server_test::CurrentSession current_{&session_};
  RateFrontEnd front_end_{22050};
  std::unique_ptr<Resolve> resolve_;
  int resolvers_ = 0;
};

}  // namespace files_test
