/*
 * Loads and frees a session's acoustic data, partly through Session and partly through
 * LoadProtData, UnloadProtData and ReleaseProtData directly. The session's block is marked with
 * the acoustic id it was loaded for and counts its users: an unload that brings the count to 0
 * keeps the block, the next one frees it, and a release frees it at once. In these tests a load
 * gives -1 when it is refused up front and -3 when it fails on the way.
 */
#include "decoder/dc_speaker_data.h"

#include <gtest/gtest.h>

#include <string>

#include "dc_session_fixture.h"
#include "decoder/decoder_settings.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "server/session.h"

// Loading and releasing a session's acoustic data over the toy model.
namespace dc_speaker_data_test {

using dc_session_fixture::kAid;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

class SpeakerData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(task_.Write(setup_));
    // A load takes the model from this id and answers -1 without one, so tests that need another
    // model set the id again before loading.
    session().setAcousticId(kAid);
  }
  Session& session() { return task_.session; }
  std::string EnrollmentFile() const { return task_.tree.enrollment_file("u1", "e1"); }

  TaskSetup setup_;
  ToyTask task_;
};

TEST_F(SpeakerData, NoAcousticIdCannotLoad) {
  Session fresh;
  EXPECT_EQ(LoadProtData(fresh, 1, nullptr), -1);
  fresh.setAcousticId("");
  EXPECT_EQ(LoadProtData(fresh, 1, nullptr), -1);
  EXPECT_TRUE(fresh.getProtData().ProtAcousticId.empty());
}

TEST_F(SpeakerData, LoadFillsTheBlock) {
  ASSERT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), 0);
  const ProtDataRecord& prot = session().getProtData();
  EXPECT_EQ(prot.ProtAcousticId, kAid);
  EXPECT_EQ(session().getSamplingRate(), 22);
  EXPECT_STREQ(session().getProtId(), "vec3922");
  EXPECT_EQ(prot.ProtUsers, 1);
  EXPECT_NE(prot.ProtBsfTrans, nullptr);
  EXPECT_NE(session().getRankData(), nullptr);
  EXPECT_NE(session().getResolve(), nullptr);  // kept: prototypes come later
  EXPECT_NE(session().getFM(), nullptr);
  EXPECT_NE(session().getDM(), nullptr);
  EXPECT_NE(CurrentDecoderSettings(), nullptr);
  EXPECT_EQ(session().getSpeakerCount(), 1);
}

TEST_F(SpeakerData, RepeatedLoadsCountForEnrollmentOnly) {
  struct Case {
    // Without enrollment the second load succeeds but is not counted, so 1 stays 1; with
    // enrollment it goes to 2.
    int enrollment;
    int users_after_second;
  } cases[] = {{0, 1}, {1, 2}};
  for (const Case& c : cases) {
    Session s;
    CurrentSession current(&s);
    s.Define_Session(c.enrollment, "en_US", "u1", "e1", "t1", nullptr, "R", nullptr, nullptr, nullptr, nullptr);
    s.setAcousticId(kAid);
    s.setSamplingRate(22);
    EXPECT_EQ(LoadProtData(s, 1, nullptr), 0) << c.enrollment;
    EXPECT_EQ(LoadProtData(s, 1, nullptr), 0) << c.enrollment;
    // The loop below unloads until the id is empty, because reaching a count of 0 would still
    // leave the block in place.
    EXPECT_EQ(s.getProtData().ProtUsers, c.users_after_second) << c.enrollment;
    while (!s.getProtData().ProtAcousticId.empty()) UnloadProtData(s, 1);
  }
}

// At the engine's end the data go whatever uses they still count.
TEST_F(SpeakerData, ReleaseFreesTheBlockWhateverItsUses) {
  // Enrollment is on, so three loads make three uses, and the single release must still clear the
  // block.
  for (const int loads : {1, 3}) {
    Session s;
    CurrentSession current(&s);
    s.Define_Session(1, "en_US", "u1", "e1", "t1", nullptr, "R", nullptr, nullptr, nullptr, nullptr);
    s.setAcousticId(kAid);
    s.setSamplingRate(22);
    for (int i = 0; i < loads; ++i) ASSERT_EQ(LoadProtData(s, 1, nullptr), 0) << loads;
    ReleaseProtData(s);
    const ProtDataRecord& prot = s.getProtData();
    EXPECT_TRUE(prot.ProtAcousticId.empty()) << loads;
    EXPECT_EQ(prot.ProtUsers, 0) << loads;
    EXPECT_EQ(prot.ProtBsfTrans, nullptr) << loads;
    EXPECT_EQ(prot.FM, nullptr) << loads;
    EXPECT_EQ(prot.DM, nullptr) << loads;
    EXPECT_EQ(s.getSpeakerCount(), 0) << loads;
    ReleaseProtData(s);  // nothing loaded: nothing happens
  }
}

TEST_F(SpeakerData, AnotherModelLoadedGivesMinusOne) {
  ASSERT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), 0);
  session().setAcousticId("other");
  // A loaded block is not swapped for another model: the call is refused and the old data stay as
  // they were.
  EXPECT_EQ(session().loadProtData(1, nullptr), -1);
  EXPECT_EQ(session().getProtData().ProtAcousticId, kAid);
}

TEST_F(SpeakerData, BlockSurvivesFirstUnloadGoesAtSecond) {
  ASSERT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), 0);
  session().unloadProtData(1);
  // The id is still set although the count is 0: this is the kept, unused state. An empty id, not
  // a count of 0, says that nothing is loaded.
  EXPECT_EQ(session().getProtData().ProtAcousticId, kAid);
  EXPECT_EQ(session().getProtData().ProtUsers, 0);
  session().unloadProtData(1);
  const ProtDataRecord& prot = session().getProtData();
  EXPECT_TRUE(prot.ProtAcousticId.empty());
  EXPECT_EQ(session().getProtId(), nullptr);
  EXPECT_EQ(prot.ProtBsfTrans, nullptr);
  EXPECT_EQ(prot.RankData, nullptr);
  EXPECT_EQ(prot.Resolve, nullptr);
  EXPECT_EQ(prot.RecoParms, nullptr);
  EXPECT_EQ(prot.FM, nullptr);
  EXPECT_EQ(prot.DM, nullptr);
  EXPECT_EQ(session().getSpeakerCount(), 0);
  session().unloadProtData(1);  // nothing loaded: nothing happens
}

TEST_F(SpeakerData, NoLabelSourceFailsAfterSpeakerInitialisation) {
  fixtures::LogCapture cap;
  // With 0 as the first argument the load fails late, so it has to undo what it had already built;
  // the empty id and the null pointers show that it did.
  EXPECT_EQ(session().loadProtData(0, EnrollmentFile().c_str()), -3);
  const ProtDataRecord& prot = session().getProtData();
  EXPECT_TRUE(prot.ProtAcousticId.empty());
  EXPECT_EQ(prot.ProtBsfTrans, nullptr);
  EXPECT_EQ(prot.FM, nullptr);
  // The speaker was initialised, and closed again with the block.
  EXPECT_EQ(session().getSpeakerCount(), 0);
}

TEST_F(SpeakerData, MissingModelFileFailsWithWarning) {
  session().setAcousticId("absent");
  fixtures::LogCapture cap;
  EXPECT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), -3);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0004W).size(), 1u);
  EXPECT_TRUE(session().getProtData().ProtAcousticId.empty());
}

TEST_F(SpeakerData, AcousticIdMustBeAPathComponent) {
  // The id becomes part of a file path, so one with a slash or .. is refused, with the same -3 and
  // single warning as a model file that is absent.
  for (const char* id : {"../models/vec39", "a/b", ".."}) {
    session().setAcousticId(id);
    fixtures::LogCapture cap;
    EXPECT_EQ(session().loadProtData(1, nullptr), -3) << id;
    EXPECT_EQ(fixtures::Messages(cap, KDZAE0004W).size(), 1u) << id;
  }
}

TEST_F(SpeakerData, MissingPrivateParametersFileIsIgnoredSilently) {
  const std::string cfg = task_.tree.base() + "/kel.cfg";
  // The configuration names none.prm, which this test never writes. The load still returns 0 and
  // logs no message with an identifier.
  ASSERT_TRUE(fixtures::WriteStanzaFile(cfg, {{"en_US", "Private-Parameters-File", task_.tree.base() + "/none.prm"}}));
  fixtures::ScopedEnv env;
  env.Set("SPCH_CFG", cfg.c_str());
  fixtures::LogCapture cap;
  EXPECT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), 0);
  EXPECT_EQ(fixtures::Identified(cap), 0u);
}

TEST_F(SpeakerData, PrivateParametersFileIsConsultedFirst) {
  const std::string cfg = task_.tree.base() + "/kel.cfg";
  const std::string prm = task_.tree.base() + "/private.prm";
  ASSERT_TRUE(fixtures::WriteStanzaFile(prm, {{"Parameters", "DC-max-stack-depth", "7"}}));
  ASSERT_TRUE(fixtures::WriteStanzaFile(cfg, {{"en_US", "Private-Parameters-File", prm}}));
  fixtures::ScopedEnv env;
  // Has to be set before the load, which finds the private parameters file through this
  // configuration.
  env.Set("SPCH_CFG", cfg.c_str());
  ASSERT_EQ(session().loadProtData(1, EnrollmentFile().c_str()), 0);
  ASSERT_NE(CurrentDecoderSettings(), nullptr);
  EXPECT_EQ(CurrentDecoderSettings()->max_stack_depth, 7);
}

}  // namespace dc_speaker_data_test
