/*
 * Sets up a SigPro_Host by hand inside a gtest fixture and gives tests short ways to push 16-bit
 * samples in and read label rows out. UseConfiguration, where wanted, comes before Build; host(),
 * Feed, FeedBlocks and Rows dereference the host that Build makes and so need it first. Feed
 * leaves its status and the two speech outputs in members, where FeedBlocks and the tests can read
 * them. Rows takes waiting rows away, so it changes the state it reports.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/sig_pro_host.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace host_frames_test {

constexpr int kSamplesPerFrame = 110;
constexpr int kFramesPerBlock = 16;
constexpr int kLabelsPerRow = 8;

// A live front end whose loop is set up by hand (geometry of an 11025 Hz
// model, the loop's own set-up steps) with the other stages as they are.
class HostFramesTest : public ::testing::Test {
 protected:
  // The host goes first, while its session is still current. The session's pointer to resolve_ is
  // cleared because resolve_ is declared later and is therefore destroyed before session_.
  void TearDown() override {
    host_.reset();
    current_.reset();
    session_.setResolve(nullptr);
  }

  // A "Parameters" stanza of lines for the next Build.
  void UseConfiguration(const std::string& lines) {
    const std::string path = dir_.file("acoustic.ini");
    // Nothing is added after lines, so the caller supplies the tabs and the newline of each entry.
    ASSERT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + lines));
    ASSERT_EQ(resolve_.open(path.c_str(), kStanzaReadOnly), 0);
    session_.setResolve(&resolve_);
  }

  // May be called again within a test: filters, rows and counters start over with the new host,
  // while session_ and its settings stay.
  void Build(int samples_per_frame = kSamplesPerFrame) {
    session_.setmsecs_per_frame(10.0);
    current_ = std::make_unique<server_test::CurrentSession>(&session_);
    host_ = std::make_unique<SigPro_Host>();
    SigPro_Host& h = *host_;
    // The geometry goes in before the set-up calls below, which are given no frame size of their
    // own.
    h.samples_per_frame = samples_per_frame;
    h.frames_per_block = kFramesPerBlock;
    h.cep_dimension = h.n_channels = 13;
    h.sample_rate = 11025;
    h.labels_per_row = kLabelsPerRow;
    h.frames.Init_Filters();
    h.frames.Init_Quality_Audio("", "");
    h.frames.Init_Silence();
    h.frames.Init_Silence3();
    ASSERT_EQ(h.frames.Allocate_Buffers(), 0);
    ASSERT_TRUE(h.output.Allocate(kLabelsPerRow));
  }

  SigPro_Host& host() { return *host_; }

  // One block through Load_PCM.
  int Feed(const std::vector<int16_t>& samples, int external_silence = 0, int no_prompt = 1) {
    // Load_PCM takes its length in bytes, two per sample.
    last_status_ = host_->Load_PCM(reinterpret_cast<const char*>(samples.data()),
                                   static_cast<int>(samples.size() * 2), &speech_seen_, 0,
                                   &speech_start_, no_prompt, external_silence);
    return last_status_;
  }

  // Samples through Load_PCM a block at a time: whether any call saw speech.
  bool FeedBlocks(const std::vector<int16_t>& samples) {
    // 16 * 110 = 1760 samples, so 4000 samples go in as 1760, 1760 and 480.
    const std::size_t block = static_cast<std::size_t>(kFramesPerBlock) * kSamplesPerFrame;
    bool seen = false;
    for (std::size_t at = 0; at < samples.size(); at += block) {
      const auto from = samples.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<int16_t> part(
          from, from + static_cast<std::ptrdiff_t>(std::min(block, samples.size() - at)));
      // A non-zero status ends the feeding early. The result then covers the blocks before it, and
      // last_status_ tells this case from a full run.
      if (Feed(part) != 0) return seen;
      seen = seen || speech_seen_ == 1;
    }
    return seen;
  }

  // The rows waiting, as (first label, second label) pairs.
  std::vector<std::pair<int, int>> Rows() {
    std::vector<std::pair<int, int>> rows;
    int16_t* labels = nullptr;
    int16_t* modes = nullptr;
    uint32_t* energies = nullptr;
    const int n = host_->Get_Labels(&labels, &modes, &energies);
    for (int i = 0; i < n; ++i)
      rows.emplace_back(labels[i * kLabelsPerRow], labels[i * kLabelsPerRow + 1]);
    return rows;
  }

  fixtures::TempDir dir_;
  server_test::SavedRecords records_;
  Session session_;
  Resolve resolve_{"acoustic", 2, 0};
  std::unique_ptr<server_test::CurrentSession> current_;
  std::unique_ptr<SigPro_Host> host_;
  // -5 is neither 0 nor 1, so a value that no call has written can be recognised.
  int speech_seen_ = -5;
  int speech_start_ = -5;
  int last_status_ = 0;
};

inline std::vector<int16_t> Silence(int samples) { return std::vector<int16_t>(samples, 0); }

}  // namespace host_frames_test
