/*
 * Puts a toy task on disk once per table row, spoils one ingredient of it and checks how
 * DC_Dir.Initialize gives up. A row can act at two points: setup changes the description before
 * the files are written, and before acts on the finished files or on the global tables just ahead
 * of the call. The log capture then has to hold exactly one warning of the row's id, with the
 * given pieces in their order. The state checks after that are the same for all rows, whichever
 * stage the initialisation had reached.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dc_session_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_speaker_data.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// The warnings of a failing task initialisation: each ends the new decoder
// session with -1 and leaves nothing open.
namespace dc_init_task_test {

using dc_session_fixture::kClientId;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

// Loads through the decoder, except that the load numbered fail_at (from
// 1) fails as a broken model would.
class FailingLoads final : public SessionDecoder {
 public:
  // The counter goes up before the comparison, so the first load is number 1 and a fail_at of 0
  // never matches. The leading :: picks the global function; without it the call would find this
  // method again and recurse.
  int LoadProtData(Session& session, int deferred, const char* path) override {
    if (++loads == fail_at) return -3;
    return ::LoadProtData(session, deferred, path);
  }
  // Unloads are passed on without being counted, so loads that succeeded before the failing one
  // can really be undone.
  void UnloadProtData(Session& session, int deferred) override { ::UnloadProtData(session, deferred); }
  int loads = 0;
  int fail_at = 0;
};

// Replaces the line of the vid that starts with key (the fixture's own
// "Vocabulary-Name" and "Baseforms"); an empty line removes it.
std::function<void(fixtures::StaticVocab&)> VidLine(const std::string& key, const std::string& line) {
  // Both strings are captured by value because the returned function runs later, from row.setup,
  // when the arguments of VidLine are long gone.
  return [key, line](fixtures::StaticVocab& v) {
    for (auto it = v.extra_lines.begin(); it != v.extra_lines.end(); ++it) {
      // rfind with position 0 is a test for a prefix. The " =" after the key keeps a longer key
      // that merely begins with the same letters from matching.
      if (it->rfind(key + " =", 0) != 0) continue;
      if (line.empty())
        v.extra_lines.erase(it);
      else
        *it = line;
      // Leaving here matters after the erase, which makes the iterator invalid. It also means that
      // the first matching line alone is changed; if there is none, the vid stays as it was.
      return;
    }
  };
}

// Leaves room for only `free` more vocabularies.
void FillVocabularies(int free) {
  while (Vocab_List.Count() < DC_Vocab_List::kCapacity - free) Vocab_List.Add(new DC_Vocab("filler", 0x02), 0);
}

// One way to fail. An empty setup or before is skipped by the loop, so a row fills in just the
// hook it needs.
struct Row {
  const char* what;
  std::function<void(TaskSetup&)> setup;
  std::function<void(ToyTask&)> before;  // after the files are written
  const MessageId* id;
  // Split so that the directory of the toy tree, which differs from run to run or machine to
  // machine, can stand unchecked between two pieces.
  std::vector<std::string> text;  // pieces of the message, in order
  bool names_the_vid;             // KDZAE0078W follows
};

class InitTaskWarnings : public ::testing::Test {
 protected:
  fixtures::TraceLevels levels_;
};

TEST_F(InitTaskWarnings, EachFailureWarnsOnceAndLeavesNothingOpen) {
  // Static, so the captureless lambdas of the table can use it; its counters therefore outlive a
  // row and must be set by the row that installs it.
  static FailingLoads failing;
  // The FillVocabularies rows show that a static vocabulary takes two places in the list: with 0
  // or 1 free the adding of 'text' fails (KDZAE0075W), with 2 free both places are found and the
  // failure moves on to the definition of the appendix (KDZAE0077W).
  const Row rows[] = {
      {"task file missing", nullptr,
       [](ToyTask& t) { std::remove((t.tree.task_dir("en_US") + "/t1.tid").c_str()); }, &KDZAE0004W,
       {"DC_Direct::InitTask: ", "Failed to open file '", "/t1.tid'."}, false},
      {"enrollment file missing", nullptr,
       [](ToyTask& t) { std::remove(t.tree.enrollment_file("u1", "e1").c_str()); }, &KDZAE0004W,
       {"DC_Direct::InitTask: ", "Failed to open file '", "/e1.eid'."}, false},
      {"migration model missing",
       [](TaskSetup& s) {
         s.acoustic_id = false;
         s.enrollment_version = "9.0";
       },
       nullptr, &KDZAE0004W, {"DC_Direct::InitTask: ", "Failed to open file '", "/models/MissingProtIDandBPT.aid'."},
       false},
      // Enrollment files may come back from a restored user archive: what
      // they name is checked before it becomes a file name.
      {"migrated version leaves the models directory",
       [](TaskSetup& s) {
         // The version is quoted whole in the expected text, '../../x', whereas the rows about
         // plain missing files pin down just the end of a path.
         s.enrollment_version = "9.0";
         s.enrollment_extra = {{"vec3922", "Version", "../../x"}};
       },
       nullptr, &KDZAE0004W, {"DC_Direct::InitTask: ", "Failed to open file '../../x'."}, false},
      {"vocabulary file missing",
       [](TaskSetup& s) { s.task_extra = {{"Static Vocabularies", "gone", "gone.vid"}}; }, nullptr, &KDZAE0004W,
       {"DC_Direct::InitTask: ", "Failed to open file '", "/gone.vid'."}, false},
      {"vocabulary version leaves the added-words directory",
       [](TaskSetup& s) { s.edit_vocab = VidLine("Vocabulary-Name", "Vocabulary-Name = ../v1"); }, nullptr,
       &KDZAE0004W, {"DC_Direct::InitTask: ", "Failed to open file '../v1'."}, true},
      {"name in use", nullptr, [](ToyTask&) { Vocab_List.Add(new DC_Vocab("text", 0x02), 0); }, &KDZAE0072W,
       {"DC_Direct::InitTask: ", "The vocabulary name 'text' is already in use."}, false},
      {"prototypes", nullptr,
       [](ToyTask&) {
         // Counting restarts here, right before Initialize. Load 1 goes through to the decoder and
         // load 2 returns -3, so the failure comes with one successful load behind it that has to
         // be undone.
         failing.loads = 0;
         failing.fail_at = 2;  // the first static vocabulary's
         InstallSessionDecoder(&failing);
       },
       &KDZAE0073W, {"DC_Direct::InitTask: ", "Failed to load prototypes for acoustic identifier 'vec39'."}, true},
      {"vocabulary pool missing",
       [](TaskSetup& s) { s.edit_vocab = VidLine("Baseforms", "Baseforms = absent.bsf"); }, nullptr, &KDZAE0074W,
       {"DC_Direct::InitTask: ", "Failed to add pool '", "/absent.bsf', return code -"}, true},
      {"no room for the vocabulary", nullptr, [](ToyTask&) { FillVocabularies(0); }, &KDZAE0075W,
       {"DC_Direct::InitTask: ", "Failed to add vocabulary 'text'."}, true},
      {"no room for the appendix", nullptr, [](ToyTask&) { FillVocabularies(1); }, &KDZAE0075W,
       {"DC_Direct::InitTask: ", "Failed to add vocabulary 'text'."}, true},
      {"static definition",
       [](TaskSetup& s) { s.edit_vocab = [](fixtures::StaticVocab& v) { v.spellings_file = "absent.spl"; }; },
       nullptr, &KDZAE0076W, {"DC_Direct::InitTask: ", "Failed to define static vocabulary 'text'."}, true},
      {"appendix definition", nullptr, [](ToyTask&) { FillVocabularies(2); }, &KDZAE0077W,
       {"DC_Direct::InitTask: ", "Failed to define appendix vocabulary 'text'."}, true},
      {"vocabulary version missing",
       [](TaskSetup& s) { s.edit_vocab = VidLine("Vocabulary-Name", ""); }, nullptr, &KDZAE0078W,
       {"DC_Direct::InitTask: ", "Failed to define a static vocabulary specified in file '", "/text.vid'."}, true},
      {"label buffer", [](TaskSetup& s) { s.label_buffer = false; }, nullptr, &KDZAE0079W,
       {"DC_Direct::InitTask: ", "Failed to initialize label buffer."}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ToyTask task;
    TaskSetup setup;
    if (row.setup) row.setup(setup);
    // An ASSERT leaves the whole test, not just this row, so a task that cannot be written also
    // ends the rows after it.
    ASSERT_TRUE(task.Write(setup));
    // Has to follow Write, since some rows remove files that Write creates.
    if (row.before) row.before(task);
    // Opened after the preparation, so that messages logged while the task was being set up are
    // not counted.
    fixtures::LogCapture cap;
    EXPECT_EQ(DC_Dir.Initialize(kClientId, 0, 0), -1);
    // Takes the failing decoder of the "prototypes" row out again. It stands before the first
    // ASSERT that follows the call, so that leaving the test early cannot keep it installed.
    InstallSessionDecoder(&task.decoder_);

    const std::vector<std::string> texts = fixtures::Messages(cap, *row.id);
    ASSERT_EQ(texts.size(), 1u) << fixtures::Dump(cap);
    std::size_t at = 0;
    for (const std::string& piece : row.text) {
      // The search resumes where the last piece was found, which enforces the order of the pieces.
      // The ASSERT below stops before npos could be used as a starting position.
      at = texts[0].find(piece, at);
      ASSERT_NE(at, std::string::npos) << piece << "\n" << texts[0];
    }
    // In the row whose own id is KDZAE0078W this finds the same single message again, so that row
    // also sets names_the_vid. Rows with false demand that the message is absent.
    const std::vector<std::string> named = fixtures::Messages(cap, KDZAE0078W);
    ASSERT_EQ(named.size(), row.names_the_vid ? 1u : 0u) << fixtures::Dump(cap);
    if (row.names_the_vid) {
      EXPECT_NE(named[0].find("/text.vid'."), std::string::npos) << named[0];
    }
    EXPECT_EQ(task.session.getinit_dec(), 1);
    // Zero even for the rows that added "text" or fillers themselves: the failing call empties the
    // whole list, not just what it added.
    EXPECT_EQ(Vocab_List.Count(), 0);
    EXPECT_EQ(task.session.getBaseformCloud(), nullptr);
    EXPECT_EQ(task.session.getBSI_Dir(), nullptr);
    EXPECT_EQ(Clients.Flags(dc_session_fixture::kClient), -1);
  }
}

}  // namespace dc_init_task_test
