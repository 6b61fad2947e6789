/*
 * Checks two parts of the decoder's global state: the sync event queue, sorted by utterance and
 * then time, and the request count that PostRequest sends through the environment. Each test holds
 * a FakeDecoderEnv, which resets that state at both ends of its life and records the posted
 * numbers.
 */
#include "decoder/deco_parms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"

namespace deco_parms_test {

struct Key {
  int utterance;
  int time;
  int id;
};

std::vector<int> QueuedIds() {
  std::vector<int> ids;
  for (const sync_event* e = deco_parms.events; e != nullptr; e = e->next) ids.push_back(e->id);
  return ids;
}

TEST(SyncEventQueue, OrdersByUtteranceThenTimeEqualKeysBehind) {
  struct Case {
    const char* name;
    std::vector<Key> queued;
    std::vector<int> order;
  };
  // In the fourth case the queue grows as 1, then 2 1, then 2 3 1, then 4 2 3 1: id 3 ties with id
  // 2 at time 10, so it lands behind it but ahead of time 20.
  const Case cases[] = {
      {"by time", {{1, 30, 1}, {1, 10, 2}, {1, 20, 3}}, {2, 3, 1}},
      {"utterance first", {{2, 5, 1}, {1, 90, 2}, {3, 0, 3}}, {2, 1, 3}},
      {"equal keys in arrival order", {{1, 10, 1}, {1, 10, 2}, {1, 10, 3}}, {1, 2, 3}},
      {"equal keys behind, before later", {{1, 20, 1}, {1, 10, 2}, {1, 10, 3}, {1, 5, 4}}, {4, 2, 3, 1}},
      {"not decoding goes last in its utterance", {{1, INT_MAX, 1}, {1, 40, 2}, {2, 0, 3}}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    // A new env per case empties the queue, so ids from one case cannot show up in the next.
    decoder_fakes::FakeDecoderEnv env;
    for (const Key& k : c.queued) {
      auto* e = new sync_event{};
      std::strcpy(e->client, "-1~1~0");
      e->utterance = k.utterance;
      e->time = k.time;
      e->id = k.id;
      QueueSyncEvent(e);
    }
    EXPECT_EQ(QueuedIds(), c.order) << c.name;
  }
  EXPECT_EQ(deco_parms.events, nullptr);
}

TEST(PostRequest, MarksWaitingAndPostsRequestNumber) {
  decoder_fakes::FakeDecoderEnv env;
  fixtures::LogCapture cap;
  // Set after env exists, because its constructor resets the decoder state.
  dc_driver.num_reqs = 7;
  PostRequest(kTagMicOn);
  EXPECT_EQ(dc_driver.waiting_for_iteration, 1);
  // Without the search trace the request number stays.
  EXPECT_EQ(env.posts, std::vector<int>{7});
  EXPECT_FALSE(fixtures::Traced(cap, "Start-Iteration"));
}

TEST(PostRequest, CountsAndTracesEachTagUnderSearchTrace) {
  struct Case {
    const char* tag;
    std::string line;
  };
  const Case cases[] = {
      {kTagMicOn, "Start-Iteration request 1 MICON"},
      {kTagInSilence, "Start-Iteration request 2 INSIL"},
      {kTagIterate, "Start-Iteration request 3 "},
      {kTagOmbaJump, "Start-Iteration request 4 OmbaJump"},
      {kTagNeedFes, "Start-Iteration request 5 NEEDFES"},
      {kTagTrouble, "Start-Iteration request 6 TROUBLE"},
      {kTagGetNext, "Start-Iteration request GET-NEXT7"},
  };
  decoder_fakes::FakeDecoderEnv env;
  fixtures::TraceLevels levels;
  levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  // The count goes up before each post, so the first call posts 1 from a count of 0; kTagGetNext's
  // line puts the number after the tag.
  for (const Case& c : cases) PostRequest(c.tag);
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(c.line);
  EXPECT_EQ(cap.texts(), want);
  EXPECT_EQ(env.posts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace deco_parms_test
