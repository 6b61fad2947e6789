/*
 * Feeds word batches to the cache service and checks its answer, the adaptation calls it makes and
 * the number of document records it keeps. Send turns a Request into wire words for Update_Cache;
 * the service turns the spellings into word numbers with the fake vocabulary table and passes them
 * to a fake adapter, which records the calls. Records belong to a client and a document id, so the
 * order of requests within a case matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_update_fakes.h"
#include "lm/lmc_direct.h"
#include "protocol/word_records.h"

namespace lmc_direct_documents_test {

using cache_update_fakes::AdaptCall;
using cache_update_fakes::Adapted;
using cache_update_fakes::Vocabularies;

constexpr int kText = 3, kPersonal = 4, kCommands = 5;
constexpr int kTextBoundary = 99, kCommandBoundary = 55;
constexpr int kClient = 0x1234;

// A request word: spelling and vocabulary name (null: none), tag -1 marks
// a word to leave out.
struct Word {
  const char* spelling;
  const char* vocab = "text";
  // Unsigned, so the -1 that leaves a word out is written 0xFFFFFFFF.
  uint32_t tag = 0;
};

struct Request {
  unsigned flags;
  std::vector<Word> words;
  int result;
  // Rows that give no document or client work on the same record, which is how a later request
  // meets what an earlier one left.
  int document = 1;
  int client = kClient;
};

struct Fixture {
  Vocabularies table;
  LMC_Direct service;

  Fixture() {
    // Word numbers start at 1 in list order, so a is 1 and close is 2; 0 stands for an unknown
    // word.
    table.Add(kText, "text", {"a", "b", "c", "d", "e", "f"}, -1, 0, kTextBoundary);
    table.Add(kPersonal, "text-personal", {"q"}, kText, 1);
    table.Add(kCommands, "commands", {"open", "close"}, -1, 0, kCommandBoundary);
  }

  int Send(const Request& r) {
    std::vector<_TQ_WORD> words;
    for (const Word& w : r.words) {
      _TQ_WORD t{};
      t.tag = w.tag;
      t.spelling = w.spelling;
      t.vocab = w.vocab;
      words.push_back(t);
    }
    return service.Update_Cache(r.client, r.flags, r.document, static_cast<int>(words.size()),
                                words.data());
  }
};

AdaptCall Call(int increment, std::vector<int> words) { return AdaptCall{increment, words, {}}; }

const std::vector<Word> kAbc = {{"a"}, {"b"}, {"c"}};
const std::vector<Word> kDef = {{"d"}, {"e"}, {"f"}};

TEST(LmcDirectDocuments, RequestsMoveDocumentsThroughTheCaches) {
  struct Case {
    const char* what;
    int all_cached;
    std::vector<Request> requests;
    std::vector<AdaptCall> calls;
    int documents;  // records left
  };
  // As the rows show, 0x01 opens a record, 0x10 commits the collected words, 0x02 makes the commit
  // count them with increment 1 rather than 0, 0x04 closes and 0x08 discards. So 0x16 in the
  // collecting row commits a to d and leaves no record. Answers are 177 for all cached, 107 for an
  // unknown document and 1 for a refused open. A word of a second family becomes the first
  // family's boundary number, and q becomes (1 << 20) | 1 = 1048577.
  const std::vector<Case> cases = {
      {"flags 0 caches a new document and drops it", 0, {{0, kAbc, 0}},
       {Call(1, {1, 2, 3})}, 0},
      {"all cached answers 177 and later opens 1", 1,
       {{0x11, kAbc, 177}, {0x01, kDef, 1}}, {Call(0, {1, 2, 3})}, 1},
      {"not all cached drops the words", 0, {{0x11, kAbc, 0}, {0x12, kDef, 0}},
       {Call(0, {1, 2, 3}), Call(1, {4, 5, 6})}, 1},
      {"unknown document without open", 0, {{0x12, kAbc, 107}, {0x08, kAbc, 107}}, {}, 0},
      {"an uncommitted document is refused open", 0,
       {{0x13, kAbc, 0}, {0x01, kAbc, 1}, {0x13, kAbc, 1}}, {Call(1, {1, 2, 3})}, 1},
      {"words collect until committed", 0,
       {{0x01, {{"a"}, {"b"}}, 0}, {0x01, {{"c"}}, 0}, {0x16, {{"d"}}, 0}},
       {Call(1, {1, 2, 3, 4})}, 0},
      {"a replaced document is taken back first", 0, {{0x13, kAbc, 0}, {0x12, kDef, 0}},
       {Call(1, {1, 2, 3}), Call(-1, {1, 2, 3}), Call(1, {4, 5, 6})}, 1},
      {"replace without commit only takes back", 0, {{0x13, kAbc, 0}, {0x02, kDef, 0}},
       {Call(1, {1, 2, 3}), Call(-1, {1, 2, 3})}, 1},
      {"discard takes back, ignores its words and closes", 0,
       {{0x13, kAbc, 0}, {0x08, kDef, 0}}, {Call(1, {1, 2, 3}), Call(-1, {1, 2, 3})}, 0},
      {"documents are per client and id", 1,
       {{0x11, kAbc, 177, 1}, {0x11, kAbc, 177, 2}, {0x11, kAbc, 177, 1, kClient + 1}},
       {Call(0, {1, 2, 3}), Call(0, {1, 2, 3}), Call(0, {1, 2, 3})}, 3},
      {"a word of another family is the boundary word", 0,
       {{0, {{"a"}, {"open", "commands"}, {"b"}}, 0}}, {Call(1, {1, kTextBoundary, 2})}, 0},
      {"the first known word chooses the family", 0,
       {{0, {{"zz"}, {"close", "commands"}, {"a"}, {"open", "commands"}}, 0}},
       {Call(1, {0, 2, kCommandBoundary, 1})}, 0},
      {"personal words keep their expanse", 0,
       {{0, {{"a"}, {"q", "text-personal"}, {"b"}}, 0}}, {Call(1, {1, (1 << 20) | 1, 2})}, 0},
      {"words without vocabulary or tagged -1 are 0", 0,
       {{0, {{"a"}, {"b", nullptr}, {"c", "text", 0xFFFFFFFFu}, {"zz"}, {"d"}}, 0}},
       {Call(1, {1, 0, 0, 0, 4})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Set after the Fixture, which has to start a case with an empty call list, because the calls
    // are compared whole and the loop clears nothing itself.
    Adapted().all_cached = c.all_cached;
    for (std::size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(f.Send(c.requests[i]), c.requests[i].result) << "request " << i;
    EXPECT_EQ(Adapted().calls, c.calls);
    EXPECT_EQ(f.service.DocumentCount(), c.documents);
  }
}

TEST(LmcDirectDocuments, ALaterClientWithTheSameHandleStartsANewDocument) {
  Fixture f;
  Adapted().all_cached = 1;
  ASSERT_EQ(f.Send({0x11, kAbc, 177}), 177);
  ASSERT_EQ(f.Send({0x11, kAbc, 177, 1, kClient + 1}), 177);
  f.service.ForgetClient(kClient);
  EXPECT_EQ(f.service.DocumentCount(), 1);
  // Answers 177 and not 1, so the handle no longer leads to the old record.
  EXPECT_EQ(f.Send({0x11, kAbc, 177}), 177);
  // The other client's document stays committed.
  EXPECT_EQ(f.Send({0x01, kAbc, 1, 1, kClient + 1}), 1);
}

TEST(LmcDirectDocuments, ForgottenDocumentIsUnknownWithoutOpen) {
  Fixture f;
  // Without 0x10 the words are only collected, so forgetting the client drops them before an
  // adapter call is made.
  ASSERT_EQ(f.Send({0x01, kAbc, 0}), 0);
  f.service.ForgetClient(kClient);
  EXPECT_EQ(f.Send({0x12, kDef, 107}), 107);
  EXPECT_TRUE(Adapted().calls.empty());
}

}  // namespace lmc_direct_documents_test
