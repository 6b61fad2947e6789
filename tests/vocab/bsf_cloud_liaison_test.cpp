#include <gtest/gtest.h>

#include <string>

#include "bsf_cloud_fixture.h"
#include "server/session.h"

namespace bsf_cloud_liaison_test {

using namespace bsf_cloud_fixture;
using acoustic_fixture::ToyTranslatorFiles;
using acoustic_fixture::TranslatorFiles;

constexpr int kAcceptorBit = 0x8000000;

TranslatorFiles LiaisonFiles() {
  TranslatorFiles f = ToyTranslatorFiles();
  f.maps.clear();
  f.liaisons = {{"Number", "2"}, {"L1", "u"}, {"L2", "d"}, {"Number of Acceptors", "2"}, {"Acceptors", "a o"}};
  f.generate = {{"Never", "x."},
                {"Always_L1", ".s"},
                {"Always_L2", "s."},
                {"Terms__L1S", ".t .nt"},
                {"Terms__L1P", "c d"},
                {"Terms__L2S", ".t"},
                {"Terms__L2P", "b"}};
  f.accept = {{"Never", ".h."}};
  return f;
}

TEST(BsfCloudLiaison, FlagsFromPatternsAndPhones) {
  Cloud c(LiaisonFiles());
  ASSERT_EQ(c.loaded, 0);
  ASSERT_EQ(c.AddUserPool("words.ppl", {{"sas", "", P({kE})},
                                        {"bus", "", P({kA, kB})},
                                        {"cat", "", P({kC, kA, kC})},
                                        {"bat", "", P({kB, kA, kB})},
                                        {"pint", "", P({kE, kD})},
                                        {"xs", "", P({kA})},
                                        {"oh", "", P({kO})},
                                        {"ant", "", P({kA, kC})}}),
            0);
  struct Row {
    const char* spelling;
    bool with_id;
    int flags;
  } rows[] = {
      {"sas", true, 2 << 24},                  // both always-classes: the later
      {"bus", true, (1 << 24) | kAcceptorBit}, // ends in s; begins with a
      {"cat", true, 2 << 24},                  // class 1's c pair: the word's last phone
      {"bat", true, 1 << 24},                  // class 1 by c; class 2's b passed over
      {"pint", true, 2 << 24},                 // both classes match; the later wins
      {"cat", false, 0},                       // no id: terms skipped, no acceptor bit
      {"xs", true, kAcceptorBit},              // generates nothing
      {"oh", true, 0},                         // accepts nothing
      {"ant", true, kAcceptorBit | (2 << 24)},  // class 1 by its second pair, then class 2
  };
  for (const Row& r : rows) {
    const int id = r.with_id ? c.Find(r.spelling) : -1;
    if (r.with_id) {
      ASSERT_GE(id, 0) << r.spelling;
    }
    EXPECT_EQ(liaisonFlags(*c.cloud, r.spelling, id), r.flags) << r.spelling;
  }
  EXPECT_EQ(liaisonFlags(*c.cloud, std::string(260, 'q').c_str(), -1), 0);
  // Spellings of any length are framed whole.
  EXPECT_EQ(liaisonFlags(*c.cloud, (std::string(300, 'q') + "s").c_str(), -1), 1 << 24);
}

// The engine asks through the current session's cloud.
TEST(BsfCloudLiaison, SessionFormUsesTheCurrentSessionsCloud) {
  Cloud c(LiaisonFiles());
  ASSERT_EQ(c.loaded, 0);
  ASSERT_EQ(c.AddUserPool("words.ppl", {{"sas", "", P({kE})}}), 0);
  const int id = c.Find("sas");
  ASSERT_GE(id, 0);
  Session session;
  SessionContext* previous = SessionContext::SetCurrent(&session);
  EXPECT_EQ(liaisonFlags("sas", id), 0);  // no cloud yet
  session.setBaseformCloud(c.cloud.get());
  EXPECT_EQ(liaisonFlags("sas", id), 2 << 24);
  session.setBaseformCloud(nullptr);
  SessionContext::SetCurrent(previous);
}

}  // namespace bsf_cloud_liaison_test
