/*
 * Sends requests with list fields through the client library and reads them back with the engine's
 * own field readers, so that both sides of the message layout are checked against each other.
 * SendAndCatch does the round trip: it attaches to a scripted engine, sends one request, lets the
 * script keep the message and answer it, then detaches and joins. The tests then examine the
 * caught message with no connection open. The last test keeps its own connection, because there
 * the request has to fail before it reaches the engine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_fake_engine.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

// The client library's list fields of a request (texts, 16- and 32-bit
// values, vocabulary-word and word records, raw bytes): each lands where
// the engine's readers find it.
namespace client_request_lists_test {

using clienttest::FakeEngine;
using clienttest::Peer;

constexpr int kListSeconds = 30;

// Sends one request with fields to a scripted engine and returns it as the
// engine received it (null when nothing came).
SpchMsgPtr SendAndCatch(int32_t type, const std::vector<tq_request_field>& fields,
                        int32_t reply_type) {
  FakeEngine engine;
  SpchMsgPtr request;
  engine.Run([&](Peer& peer) {
    // The steps mirror the client's calls below: attach, one request, close. Without the reply
    // spch_request would wait out its time limit, and FinishOnDetach keeps the socket open until
    // the client has closed.
    peer.Attach();
    request = peer.Receive();
    peer.Reply(reply_type, TQ_RC_OK);
    peer.FinishOnDetach();
  });
  tq_connection c = clienttest::Record(engine);
  EXPECT_TRUE(clienttest::Attach(&c));
  _SPCH_MSG* reply = nullptr;
  EXPECT_EQ(
      spch_request(&c, type, fields.data(), static_cast<int>(fields.size()), kListSeconds, &reply),
      kTqClientOk);
  EXPECT_EQ(spch_close_server(&c), kTqClientOk);
  // request is assigned on the script's thread, so it may be returned only after the join.
  engine.Join();
  return request;
}

// A null pointer shows as "<null>" and not as an empty text, so the tests can tell the two apart
// in what a reader returns.
std::vector<std::string> Texts(int n, const char* const* texts) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(texts[i] ? texts[i] : "<null>");
  return out;
}

TEST(ClientRequestLists, VocabularyWordsAndTheirNameReachTheVocabularyReaders) {
  namespace vw = tq_vocab_words_msg;
  const _TQ_VOCWORD words[] = {{1, 4, "bad"}, {2, 4, "cab"}, {3, 4, "dab"}};
  // The third value of a field depends on its kind: for kTqFieldI16 it is the value itself, for a
  // list the number of elements. The count therefore stands here twice, once as a message field
  // for the reader and once for the library that copies the records, and the two must agree.
  SpchMsgPtr m = SendAndCatch(TQ_DEFINE_VOCAB,
                              {{vw::kVocab, kTqFieldText, 0, "cmds"},
                               {vw::kCount, kTqFieldI16, 3, nullptr},
                               {vw::kWords, kTqFieldVocWords, 3, nullptr, words}},
                              TQ_DEFINE_VOCAB_REPLY);
  ASSERT_TRUE(m);
  const char* name = nullptr;
  EXPECT_EQ(TqGetVocabName(m.get(), &name), 0);
  EXPECT_STREQ(name, "cmds");
  int n = 0;
  const _TQ_VOCWORD* got = nullptr;
  ASSERT_EQ(TqGetVocWords(m.get(), &n, &got), 0);
  ASSERT_EQ(n, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].id, words[i].id);
    EXPECT_STREQ(got[i].spelling, words[i].spelling);
  }
}

TEST(ClientRequestLists, AnEmptyListNeedsNoElements) {
  namespace vl = tq_vocab_list_msg;
  SpchMsgPtr m = SendAndCatch(
      TQ_SET_VOCABS,
      {{vl::kCount, kTqFieldI16, 0, nullptr}, {vl::kNames, kTqFieldTexts, 0, nullptr, nullptr}},
      TQ_SET_VOCABS_REPLY);
  ASSERT_TRUE(m);
  // Starts at -1 so that the 0 expected below can only have been stored by the reader.
  int n = -1;
  const char* const* texts = nullptr;
  EXPECT_EQ(TqGetVocabList(m.get(), &n, &texts), 0);
  EXPECT_EQ(n, 0);
}

TEST(ClientRequestLists, NamesWithSixteenBitPercentagesReachSetVocabs) {
  namespace vl = tq_vocab_list_msg;
  // The null in the middle must keep its place as an empty text. Were it dropped, "cmds" would
  // move to second place and take the percentage 0 instead of -1.
  const char* names[] = {"text", nullptr, "cmds"};
  // Sent as 16-bit values but read back as 32-bit ones, so the sign has to be carried over: -1
  // must not come back as 65535.
  const int16_t percentages[] = {100, 0, -1};
  SpchMsgPtr m = SendAndCatch(TQ_SET_VOCABS,
                              {{vl::kCount, kTqFieldI16, 3, nullptr},
                               {vl::kNames, kTqFieldTexts, 3, nullptr, names},
                               {vl::kPercentages, kTqFieldI16List, 3, nullptr, percentages}},
                              TQ_SET_VOCABS_REPLY);
  ASSERT_TRUE(m);
  int n = 0;
  const char* const* texts = nullptr;
  ASSERT_EQ(TqGetVocabList(m.get(), &n, &texts), 0);
  EXPECT_EQ(Texts(n, texts), (std::vector<std::string>{"text", "", "cmds"}));
  const int32_t* values = nullptr;
  ASSERT_EQ(TqGetPercentages(m.get(), &n, &values), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{100, 0, -1}));
}

TEST(ClientRequestLists, WordRecordsAndThirtyTwoBitValuesAndBytes) {
  namespace qw = tq_query_word_msg;
  // Zeroed, so words[1].vocab stays null; the reader is expected to give an empty text for it.
  _TQ_WORD words[2] = {};
  words[0].spelling = "cab";
  words[0].vocab = "cmds";
  words[1].spelling = "dab";
  SpchMsgPtr m = SendAndCatch(
      TQ_QUERY_WORD,
      {{qw::kCount, kTqFieldI16, 2, nullptr}, {qw::kWords, kTqFieldWords, 2, nullptr, words}},
      TQ_QUERY_WORD_REPLY);
  ASSERT_TRUE(m);
  int n = 0;
  const _TQ_WORD* got = nullptr;
  ASSERT_EQ(TqGetWords(m.get(), &n, &got), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[0].spelling, "cab");
  EXPECT_STREQ(got[0].vocab, "cmds");
  EXPECT_STREQ(got[1].spelling, "dab");
  EXPECT_STREQ(got[1].vocab, "");

  // Raw bytes of a vocabulary image, then a 32-bit list behind them (a
  // list starts aligned whatever came before).
  namespace d = tq_define_vocabulary_msg;
  const unsigned char image[] = {1, 2, 3, 4, 5};
  // 0x10001 needs more than 16 bits and would come back as 1 if it were cut; -2 checks the sign.
  const int32_t tags[] = {0x10001, -2};
  // Assigning m releases the first message, so nothing taken from it, such as got, is used from
  // here on. The five image bytes are an odd length on purpose: starting at a multiple of four
  // they end one byte past the next, and three bytes of padding are needed before the 32-bit list.
  m = SendAndCatch(TQ_DEFINE_VOCABULARY,
                   {{d::kVocab, kTqFieldText, 0, "img"},
                    {d::kOptions, kTqFieldI32, static_cast<int32_t>(0x800000u), nullptr},
                    {d::kData, kTqFieldBytes, 5, nullptr, image},
                    {d::kCount, kTqFieldI32, 5, nullptr},
                    {d::kPool, kTqFieldI32List, 2, nullptr, tags}},
                   TQ_DEFINE_VOCABULARY_REPLY);
  ASSERT_TRUE(m);
  const void* data = nullptr;
  int length = 0;
  ASSERT_EQ(TqGetData(m.get(), &data), 0);
  ASSERT_EQ(TqGetDataLen(m.get(), &length), 0);
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(data, image, sizeof image), 0);
  // The field holds the list's offset within the message, not its first value; the two elements
  // lie at that offset and four bytes on.
  const uint32_t at = m->U32(d::kPool);
  EXPECT_EQ(at % 4, 0u);
  EXPECT_EQ(m->I32(at), 0x10001);
  EXPECT_EQ(m->I32(at + 4), -2);
}

TEST(ClientRequestLists, ListsThatCannotBeMeantAreRefusedBeforeAnythingIsSent) {
  FakeEngine engine;
  engine.Run([](Peer& peer) {
    peer.Attach();
    peer.FinishOnDetach();
  });
  tq_connection c = clienttest::Record(engine);
  ASSERT_TRUE(clienttest::Attach(&c));
  const char* names[] = {"a"};
  // Each entry is wrong in one way. The oversized count comes with an array of a single element,
  // so it must be refused before any element is read, and the unknown kind has a count of 0, so no
  // other check can explain its refusal.
  const tq_request_field bad[] = {
      {44, kTqFieldTexts, -1, nullptr, names},                              // negative count
      {44, kTqFieldTexts, 1, nullptr, nullptr},                             // elements at null
      {44, kTqFieldBytes, kTqFieldMaxElements + 1, nullptr, names},         // too many
      {44, static_cast<TqFieldKind>(kTqFieldBytes + 1), 0, nullptr, names}  // no such kind
  };
  // The fields go one per request, so a valid neighbour cannot hide which one was refused. All of
  // them use the same connection, and the close below still succeeds after the refusals.
  for (const tq_request_field& f : bad) {
    SCOPED_TRACE(std::to_string(f.kind) + " " + std::to_string(f.number));
    _SPCH_MSG* reply = nullptr;
    EXPECT_EQ(spch_request(&c, TQ_SET_VOCABS, &f, 1, kListSeconds, &reply), kTqClientBadArgument);
    EXPECT_EQ(reply, nullptr);
  }
  EXPECT_EQ(spch_close_server(&c), kTqClientOk);
  engine.Join();
}

}  // namespace client_request_lists_test
