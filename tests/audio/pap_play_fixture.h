#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../server/fake_handlers.h"
#include "audio/pap_direct.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "protocol/conn_table.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "server/server_records.h"
#include "server/tag_map.h"

// A world for the play requests: server records with a mailbox, a current
// session whose directory is a temporary one, a playback library that
// records what it is asked, and readers of what lands on the mailbox.
namespace pap_play_fixture {

struct PlaybackCalls {
  int starts = 0;
  std::vector<int> stops;       // the cut argument of each stop
  std::vector<int> puts;        // the count of each put
  int put_answer_when_empty = 0;  // AudioPutPCM(ring, 0) answer
};
inline PlaybackCalls* g_calls = nullptr;

inline int FakeStartPlayback() {
  ++g_calls->starts;
  return 0;
}
inline int FakePutPCM(const void*, int count) {
  g_calls->puts.push_back(count);
  return count == 0 ? g_calls->put_answer_when_empty : 0;
}
inline int FakeStopPlayback(int cut) {
  g_calls->stops.push_back(cut);
  return 0;
}

// One internal reply as the mailbox received it.
struct Reply {
  int32_t type;
  std::string id;
  int32_t value;  // utterance or tag (217: the message name's offset)
  int32_t status;
};

class PlayWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls;
    world.session.setSessionPath(dir.path().c_str());
  }
  void TearDown() override {
    g_calls = nullptr;
    Tag_Setter.Close_File();
    Tag_Setter.Set_Open_Uttno(-1);
  }

  // Wires a driver to the recording playback library.
  void Wire(PAP_Direct& pap) {
    pap.entries.AudioStartPlayback = &FakeStartPlayback;
    pap.entries.AudioPutPCM = &FakePutPCM;
    pap.entries.AudioStopPlayback = &FakeStopPlayback;
  }

  std::string Recognition(const char* type, int utterance) {
    const char* name = world.session.Recognition(type, utterance);
    return name ? name : "";
  }

  // Writes the tag map of an utterance: one row per word number.
  struct Word {
    int n;
    const char* spell;
    int first, last, s1, s2, presilence;
  };
  void WriteTagMap(int utterance, std::initializer_list<Word> words) {
    TagMap map;
    ASSERT_EQ(map.Open_For_Update(Recognition("tag", utterance).c_str()), 0);
    for (const Word& w : words)
      ASSERT_EQ(map.Define_Tag(w.n, w.spell, "v", w.first, w.last, w.s1, w.s2, w.s2, w.presilence,
                               w.last, w.last, w.last, 0),
                0);
    ASSERT_EQ(map.Close_File(), 0);
  }
  // An audio file for the utterance (its content is not read by ranging).
  void WriteAudio(int utterance, const char* type = "pcm") {
    ASSERT_TRUE(fixtures::WriteFile(Recognition(type, utterance), std::string(64, '\0')));
  }

  // Every message waiting on the mailbox, as replies (pace: type 216).
  std::vector<Reply> Mailbox() {
    std::vector<Reply> out;
    int peer = get_tconn_ptr(world.harness.mailbox)->accepted_socket;
    for (SpchMsgPtr& m : server_test::ClientWorld::Drain(peer)) {
      Reply r{static_cast<int32_t>(m->type()), "", 0, 0};
      if (r.type != TQ_PACE_PLAYBACK_MSG) {
        char id[tq_session_id::kSize + 1] = {};
        std::memcpy(id, m->bytes() + tq_session_id::kPosition, tq_session_id::kSize);
        r.id = id;
        r.value = static_cast<int32_t>(m->U32(tq_play_reply_msg::kValue));
        r.status = static_cast<int32_t>(m->U32(tq_play_reply_msg::kStatus));
      }
      out.push_back(r);
    }
    return out;
  }

  static int Tag(int utterance, int word) { return (utterance << 16) | word; }

  server_test::ClientWorld world;
  fixtures::TempDir dir;
  fixtures::LogCapture cap;
  PlaybackCalls calls;
};

}  // namespace pap_play_fixture
