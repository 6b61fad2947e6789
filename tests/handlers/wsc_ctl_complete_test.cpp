/*
 * Sends spelling completion requests to Auto_Complete and checks the reply that reaches one
 * attached client. A test loads text_words and tree_words into a CtlWorld, and Complete runs the
 * handler and copies the reply fields into a Completed for comparison. The client has to be
 * attached first, because the number Attach returns is where the reply is read from. Cases that
 * differ in vocabulary, depth or sender get a CtlWorld of their own, while the refill test keeps
 * one for three requests so that leftovers would show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_test_util.h"
#include "handlers/wsc_ctl.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/word_msgs.h"

// Spelling completion from the "text" vocabularies and the spelling tree.
namespace wsc_ctl_complete_test {

using ctl_test::CtlWorld;
using handler_test::Request;
using handler_test::Strs;

constexpr int kApp = CtlWorld::kApp;
constexpr int16_t kSynch = 55;

Request CompleteRequest(int appid, const char* prefix, int depth, uint32_t flags = 0) {
  namespace m = tq_auto_complete_msg;
  Request q(TQ_AUTO_COMPLETE, appid, kSynch);
  q.U32(m::kFlags, flags).Text(m::kSpelling, prefix).I32(m::kMaxDepth, depth);
  return q;
}

struct Completed {
  // Stays -1 when no reply came, so a lost reply can't pass for return code 0 or 1.
  int rc = -1;
  std::string prefix;
  uint32_t flags = 0;
  std::vector<std::string> completions;
};

// Reads the reply from client n even when the request names another application as its sender.
Completed Complete(CtlWorld& cw, int n, Request q) {
  Auto_Complete(q.get());
  Completed c;
  SpchMsgPtr m = cw.world.w.OneReply(n);
  if (!m) return c;
  EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_AUTO_COMPLETE_REPLY));
  EXPECT_EQ(m->synch(), kSynch);
  c.rc = m->rc();
  const char* prefix = nullptr;
  // Copied into a string because the message is released when this function returns.
  if (TqGetSpelling(m.get(), &prefix) == 0) c.prefix = handler_test::Str(prefix);
  TqGetFlags(m.get(), &c.flags);
  int count = 0;
  const char* const* texts = nullptr;
  if (TqGetSpellings(m.get(), &count, &texts) == 0) c.completions = Strs(count, texts);
  return c;
}

TEST(AutoComplete, DepthOneOfAWordRepliesThatWordAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> text;
    std::vector<std::string> tree;
    std::vector<std::string> expected;
    bool walked;
  };
  // With depth 1 and prefix "cab", a hit in either source fills the only slot and the text words
  // aren't walked. In the last row "cab" is in neither, so the walk runs and the shorter "cabs"
  // beats "cabin".
  const Case cases[] = {
      {"a text word", {"cabin", "cab"}, {}, {"cab"}, false},
      {"a tree spelling", {"cabin"}, {"cab"}, {"cab"}, false},
      {"not a word", {"cabin", "cabs"}, {}, {"cabs"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    const int n = cw.Attach(kApp, kStateRecognition, false);
    cw.ctl.text_words = c.text;
    cw.ctl.tree_words = c.tree;
    const Completed r = Complete(cw, n, CompleteRequest(kApp, "cab", 1));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.prefix, "cab");
    EXPECT_EQ(r.completions, c.expected);
    EXPECT_EQ(cw.ctl.CalledPrefix("text completions"), c.walked);
  }
}

TEST(AutoComplete, ShorterFirstThenByteOrderEachOnceAtMostTheDepthThenTheTree) {
  struct Case {
    int depth;
    std::vector<std::string> expected;
    const char* tree_call;  // null: the tree is not asked
  };
  // Four distinct text words start with "ca": "cab" by length, then "caba" before "cabs" by byte
  // order, then "cabin". Depth 4 is filled by them, so the tree is asked only from depth 6 on, and
  // is told the four words already found. Its "cake" and "calm" follow the longer "cabin", so the
  // order isn't redone over both sources. Depth 9 still yields six words, and zero or a negative
  // depth gives an empty list with code 0.
  const Case cases[] = {
      {2, {"cab", "caba"}, nullptr},
      {4, {"cab", "caba", "cabs", "cabin"}, nullptr},
      {6,
       {"cab", "caba", "cabs", "cabin", "cake", "calm"},
       "tree complete ca 6 cab caba cabs cabin"},
      {9,
       {"cab", "caba", "cabs", "cabin", "cake", "calm"},
       "tree complete ca 9 cab caba cabs cabin"},
      {0, {}, nullptr},
      {-3, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    CtlWorld cw;
    const int n = cw.Attach(kApp, kStateRecognition, false);
    // Two "text" vocabularies both hold "cab".
    cw.ctl.text_words = {"cabs", "cab", "cabin", "dab", "caba", "cab"};
    cw.ctl.tree_words = {"cab", "cake", "calm"};
    const Completed r = Complete(cw, n, CompleteRequest(kApp, "ca", c.depth));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.completions, c.expected);
    if (c.tree_call)
      EXPECT_TRUE(cw.ctl.Called(c.tree_call));
    else
      EXPECT_FALSE(cw.ctl.CalledPrefix("tree complete"));
  }
}

// The three requests share one CtlWorld: "cab" and "cabs" must be gone when "b" is completed, and
// "bad" when "x" matches nothing.
TEST(AutoComplete, TheListIsRefilledByEachRequest) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, false);
  cw.ctl.text_words = {"bad", "cab", "cabs"};
  EXPECT_EQ(Complete(cw, n, CompleteRequest(kApp, "ca", 5)).completions,
            (std::vector<std::string>{"cab", "cabs"}));
  EXPECT_EQ(Complete(cw, n, CompleteRequest(kApp, "b", 5)).completions,
            (std::vector<std::string>{"bad"}));
  EXPECT_TRUE(Complete(cw, n, CompleteRequest(kApp, "x", 5)).completions.empty());
}

TEST(AutoComplete, OtherClientsGet1WithThePrefixAndFlagsReservedFlagsAreWarnedAbout) {
  struct Case {
    const char* what;
    int sender;
    int32_t state;
    uint32_t flags;
    int rc;
    int warnings;
  };
  // The unknown client sends 0x2 as well but causes no warning, so flags are warned about only for
  // a request that is served. A served request with reserved flags still gets code 0.
  const Case cases[] = {
      {"unknown client", 0x99, kStateRecognition, 0x2, 1, 0},
      {"enrollment client", kApp, kStateEnrollment, 0, 1, 0},
      {"recognition client, flags", kApp, kStateRecognition, 0x2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    const int n = cw.Attach(kApp, c.state, false);
    cw.ctl.text_words = {"cab"};
    // Drops what the setup logged, so that the count below covers the request alone.
    cw.world.w.log.clear();
    const Completed r = Complete(cw, n, CompleteRequest(c.sender, "ca", 3, c.flags));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.prefix, "ca");
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.completions.size(), c.rc == 0 ? 1u : 0u);
    EXPECT_EQ(fixtures::Count(cw.world.w.log, KDZAE0274W), c.warnings);
  }
}

}  // namespace wsc_ctl_complete_test
