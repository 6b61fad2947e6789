#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

// A demo engine with one recognizer session that dictates sentences in turn.
class DictatingTest : public DemoEngineTest {
 protected:
  // The sentences dictated over the toy task's "text" vocabulary in one
  // session of appid, the input switched to each in turn; each(i, heard)
  // gets the words heard for sentence i and stops the session when it
  // returns false.
  template <typename Each>
  void DictateInTurn(const std::vector<said_sentences::Said>& said, int appid, Each each) {
    ASSERT_FALSE(said.empty());
    auto client = DemoRecognizer(appid, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(
        Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                    {engine_requests::Text(tq_vocab_name_msg::kVocab, "text")})),
        0);
    for (std::size_t i = 0; i < said.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0) << said[i].wav;
      }
      if (!each(i, engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT))) return;
    }
  }
};
