/*
 * Plays engine files through PAP_Out in paced steps against a scripted audio library. A range is
 * opened with Play_Range, or by filling in the fields by hand, and Service_Playback is then called
 * until it stops returning 0. The fixture's log_ scripts the library through start_rc and
 * drain_answers and also records its starts, puts, drains and stops, while Replies() yields the
 * messages posted. A range that plays out or is cancelled replies with status 2, one that breaks
 * off replies with -1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pap_out_fixture.h"

namespace pap_out_range_test {

using pap_out_test::g_now;
using pap_out_test::PapOutTest;
using pap_out_test::Reply;
using pap_out_test::Samples;

constexpr uint32_t kUtt = TQ_PLAY_UTTERANCE_REPLY_MSG;
constexpr uint32_t kWords = TQ_PLAY_WORDS_REPLY_MSG;

// Reads one 16-bit header field of the packet that begins at packet_at. Field 12, for example,
// lies in bytes 24 and 25, the last two of the 26-byte header.
int Field(const std::vector<uint8_t>& put, std::size_t packet_at, int field, bool high_first) {
  const uint8_t a = put[packet_at + 2 * field], b = put[packet_at + 2 * field + 1];
  return high_first ? (a << 8 | b) : (b << 8 | a);
}

// 8000 Hz: 4 packets of 1000 bytes a step, 16 in the first.
class PaceTest : public PapOutTest {
 protected:
  void SetUp() override {
    PapOutTest::SetUp();
    front_end_.sample_rate = 8000;
    front_end_.samples_per_frame = 80;
  }
};

TEST_F(PaceTest, UtterancePlaysInStepsWithHeadersThenWaitsForTheLibrary) {
  for (int order : {2, 1}) {
    SCOPED_TRACE(order);
    // Both rounds share one fixture, so without this the second would also count the first round's
    // puts.
    log_ = {};
    const std::vector<int16_t> tone = files_test::Tone(20000, 3);  // 40 packets
    const std::string path = EngineFile("u.pcm", "PCM8    ", tone);
    PAP_Out p;
    Init(p, 1000, 26, order);
    // 4000 bytes are 2000 samples, 250 ms at 8000 Hz, so the first put of 16 packets gives the
    // library a lead of one second.
    ASSERT_EQ(p.packets_per_step, 4);
    ASSERT_EQ(p.Play_Range("s1", path.c_str(), "", PAP_Out::kUtteranceMode, 7, 0, 0), 0);
    EXPECT_EQ(log_.starts, 1);
    ASSERT_EQ(log_.puts.size(), 1u);
    EXPECT_EQ(log_.puts[0].size(), 16u * 1026);  // four steps' worth
    // Each answer of 1 keeps the range open once the data is out. The third drain call ends it,
    // hence drains is 3 below.
    log_.drain_answers = {1, 1};
    int status = 0, reported = 0, steps = 0;
    // 0 means still playing; the step limit turns a range that never ends into a failed check
    // instead of a hang.
    while ((status = p.Service_Playback(&reported)) == 0 && ++steps < 100) {
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(reported, 7);
    ASSERT_EQ(log_.puts.size(), 7u);  // 16 + 6 x 4
    for (std::size_t i = 1; i < log_.puts.size(); ++i) EXPECT_EQ(log_.puts[i].size(), 4u * 1026);
    EXPECT_EQ(log_.drains, 3);
    EXPECT_EQ(log_.stops, std::vector<int>{0});
    EXPECT_EQ(Replies(), (std::vector<Reply>{{kUtt, 7, 2}}));
    EXPECT_EQ(p.fd, -1);

    // Headers in the library's order; data back to host order.
    const bool high = order == 1;
    std::vector<uint8_t> data;
    int number = 0;
    for (const auto& put : log_.puts)
      for (std::size_t at = 0; at < put.size(); at += 1026) {
        // Packet numbers run on from 1 across the puts, so the count is not reset for each put.
        ++number;
        EXPECT_EQ(Field(put, at, 0, high), order);
        EXPECT_EQ(Field(put, at, 2, high), 0);
        EXPECT_EQ(Field(put, at, 4, high), 1);
        EXPECT_EQ(Field(put, at, 5, high), number);
        EXPECT_EQ(Field(put, at, 6, high), number == 40 ? 1 : 0);
        EXPECT_EQ(Field(put, at, 11, high), 1000);
        EXPECT_EQ(Field(put, at, 12, high), 1000);
        // Skips the 26 header bytes and turns each sample low byte first, swapping the pair only
        // for order 1.
        for (std::size_t k = at + 26; k < at + 1026; k += 2) {
          data.push_back(put[k + (high ? 1 : 0)]);
          data.push_back(put[k + (high ? 0 : 1)]);
        }
      }
    EXPECT_EQ(Samples(data), tone);
  }
}

TEST_F(PaceTest, CancelWhilePlayingPostsFinished) {
  const std::string path = EngineFile("u.pcm", "PCM8    ", files_test::Tone(20000, 3));
  PAP_Out p;
  Init(p);
  ASSERT_EQ(p.Play_Range("s1", path.c_str(), "", PAP_Out::kUtteranceMode, 9, 0, 0), 0);
  int reported = 0;
  ASSERT_EQ(p.Service_Playback(&reported), 0);
  EXPECT_EQ(p.Stop_Playback(&reported), 0);
  EXPECT_EQ(reported, 9);
  // A cancel stops the library with 1, a range that plays out or fails with 0.
  EXPECT_EQ(log_.stops, std::vector<int>{1});
  EXPECT_EQ(Replies(), (std::vector<Reply>{{kUtt, 9, 2}}));
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(p.active, 0);
  EXPECT_EQ(p.Service_Playback(&reported), 2) << "nothing left to play";
  EXPECT_TRUE(Replies().empty());
}

TEST_F(PaceTest, FileThatEndsEarlyEndsTheRangeWithFailure) {
  const std::string path = EngineFile("u.pcm", "PCM8    ", files_test::Tone(20000, 3));
  PAP_Out p;
  Init(p);
  ASSERT_EQ(p.Play_Range("s1", path.c_str(), "", PAP_Out::kUtteranceMode, 4, 0, 0), 0);
  // The first 16 packets went out in Play_Range, so a later step meets the short file. The 16
  // bytes added are the file's own header.
  ASSERT_EQ(truncate(path.c_str(), 16 + 17000), 0);  // 17 of 40 packets remain
  int reported = 0, status = 0, steps = 0;
  while ((status = p.Service_Playback(&reported)) == 0 && ++steps < 100) {
  }
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Replies(), (std::vector<Reply>{{kUtt, 4, -1}}));
  EXPECT_EQ(log_.stops, std::vector<int>{0});
  EXPECT_EQ(p.fd, -1);
}

TEST_F(PaceTest, LibraryThatRefusesToStartFailsTheRange) {
  const std::string path = EngineFile("u.pcm", "PCM8    ", files_test::Tone(2000, 3));
  log_.start_rc = 5;
  PAP_Out p;
  Init(p);
  EXPECT_EQ(p.Play_Range("s1", path.c_str(), "", PAP_Out::kUtteranceMode, 4, 0, 0), -1);
  EXPECT_EQ(p.fd, -1);
  EXPECT_TRUE(log_.puts.empty());
}

// Words with option 0x1: each word's reply leaves within 5 ms of its time,
// by the playback clock, however the pace steps fall.
TEST_F(PaceTest, WordRepliesLeaveWithinFiveMillisecondsOfTheirTime) {
  const std::string path = EngineFile("u.pcm", "PCM8    ", files_test::Tone(24000, 3));  // 3 s
  PAP_Out p;
  Init(p);
  // The range is set up by hand instead of through Play_Range, so that the reply times and tags
  // are known exactly.
  p.session_id = "s1";
  p.word_options = PAP_Out::kWordReplies;
  p.range_files = {path};
  p.range_starts = {0};
  p.range_ends = {0};
  p.range_count = 1;
  p.current_range = 0;
  p.reply_times = {0, 300, 650, 1200, 2900};
  p.reply_tags = {0x10001, 0x10002, 0x10003, 0x10004, 0x10005};
  p.reply_count = 5;
  p.next_reply = 0;
  p.last_put_time = 0;
  p.last_tag = 0x10005;
  p.words_mode = 1;
  log_.drain_answers = std::deque<int>(200, 1);
  std::vector<std::pair<int, int32_t>> sent;  // tag, elapsed when sent
  int reported = 0, status = 0, steps = 0;
  while (status == 0 && ++steps < 2000) {
    g_now += 20;  // the loop serves other work between steps
    status = p.Service_Playback(&reported);
    // Replies are collected after every step, while p.elapsed still has the value it had when they
    // were sent.
    for (const Reply& r : Replies())
      if (r.status == 1) sent.emplace_back(r.value, p.elapsed);
      else EXPECT_EQ(r, (Reply{kWords, 0x10005, 2}));
  }
  EXPECT_EQ(status, 2);
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, p.reply_tags[i]);
    EXPECT_LE(std::abs(sent[i].second - p.reply_times[i]), 5) << i;
  }
}

}  // namespace pap_out_range_test
