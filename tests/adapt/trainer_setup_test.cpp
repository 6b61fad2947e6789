/*
 * Takes a trainer through its life: configuration lines choose the adaptation type and the file
 * names, initialize loads the models and estimators from them, and release returns it to the off
 * state. MakeTrainer gives a trainer whose configured values can be inspected, while
 * MakeOnlineTrainer also returns the result of the online set-up, 0 or -1. A failed set-up must
 * leave the trainer off, so the tests check mode, active and adaptationType together. The last
 * test covers the process-wide choice of which trainer the front ends are given.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "adapt/trainer.h"
#include "adapt/trainer_install.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/sysvars.h"
#include "trainer_fixture.h"

namespace trainer_setup_test {
namespace {

using acoustic_fixture::PackageItem;
using acoustic_fixture::StanzaLine;
using trainer_fixture::kRanks;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

// The model set's four adaptation files as package entries.
std::vector<PackageItem> MllrPackage(const std::string& location) {
  // The keys are the entry names that configuration values give in brackets, as in mllr.pkg[sec].
  // The contents equal the plain files, so a case that mixes sources fails because of the mix and
  // not because of different data.
  return {{"sec", fixtures::ReadFile(location + "/mllr_secondary_model")},
          {"st", fixtures::ReadFile(location + "/mllr0")},
          {"pr", fixtures::ReadFile(location + "/mllr_prior")},
          {"pc", fixtures::ReadFile(location + "/mllr_preconditioner")}};
}

// The model set's location, found by writing it once.
std::string FixtureLocation(const fixtures::TempDir& dir) {
  // The same options must go to both calls, or the paths would not match what was written. The
  // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  acoustic_fixture::ModelSetOptions options;
  EXPECT_TRUE(acoustic_fixture::WriteModelSet(dir.path(), options));
  return acoustic_fixture::ModelSetPaths(dir.path(), options).location;
}

// Holds the tracing and no session: the tests need different configuration lines, so they build
// their own TrainerSession.
class TrainerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::TRN, 1);
  }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }

  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

// The type is matched exactly, case included: fmllr and fmaplr give mode 2, and any other value
// tried here, or no line at all, gives off and mode 0.
TEST_F(TrainerSetupTest, AdaptationTypeDecidesTheMode) {
  struct Case {
    const char* value;  // null: no line
    const char* type;
    int mode;
  };
  for (const Case c :
       {Case{nullptr, "off", 0}, Case{"fmllr", "fmllr", 2}, Case{"fmaplr", "fmaplr", 2},
        Case{"FMLLR", "off", 0}, Case{"Fmaplr", "off", 0}, Case{"mllr", "off", 0}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
    // Present in every case, to show that the other parameters are read even when the type turns
    // adaptation off.
    std::vector<StanzaLine> lines = {{"Parameters", "Trainer_Stoch_Update_size", "30"}};
    if (c.value != nullptr) lines.push_back({"Parameters", "Trainer_Adaptation_Type", c.value});
    TrainerSession s(lines);
    ASSERT_TRUE(s.ok());
    adapt::Trainer& t = s.MakeTrainer();
    EXPECT_STREQ(t.adaptationType, c.type);
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.active, c.mode != 0 ? 1 : 0);
    EXPECT_EQ(t.stochUpdateSize, 30);
    // No line of this test sets maxIter or stochScale, so these are the values a configuration
    // without them yields.
    EXPECT_EQ(t.maxIter, 2);
    EXPECT_FLOAT_EQ(t.stochScale, 4e-05f);
    EXPECT_EQ(t.priorStatsPath, s.layout().location + "/mllr0");
    EXPECT_EQ(t.secondaryModelPath, s.layout().location + "/mllr_secondary_model");
    // Without a configured map file the name is built from the model set: its location, the
    // combined name, then .r and the version.
    EXPECT_EQ(t.reverseMapPath,
              s.layout().location + "/" + s.layout().combined_name + ".r" + s.layout().version);
  }
}

TEST_F(TrainerSetupTest, MapFilesFromTheResolverOrTheDataDirectory) {
  {
    // Names given in the configuration win, and a bare file name resolves to the session's
    // directory.
    TrainerSession s(
        {{"Files", "CPMAP-File", "leaf.map"}, {"Files", "Reverse-Map-File", "rev.map"}});
    ASSERT_TRUE(s.ok());
    adapt::Trainer& t = s.MakeTrainer();
    EXPECT_EQ(t.cpmapPath, s.dir() + "/leaf.map");
    EXPECT_EQ(t.reverseMapPath, s.dir() + "/rev.map");
    EXPECT_TRUE(
        Traced("Saved file names for MLLR: " + s.dir() + "/leaf.map, " + s.dir() + "/rev.map."));
  }
  TrainerSession s;
  ASSERT_TRUE(s.ok());
  adapt::Trainer& t = s.MakeTrainer();
  t.saveFileNamesForMllr("u", "e", 2, "/data", "protos", "id22", "7");
  // With no configured name the path is composed from the arguments: /data, then protos with the
  // cluster 2 appended, then .r and the suffix 7.
  EXPECT_EQ(t.reverseMapPath, "/data/protos2.r7");
  EXPECT_EQ(t.priorDistributionPath, "/data/mllr_prior");
  EXPECT_TRUE(
      Traced("uid u, eid e, cluster 2, data_dir /data, rlbq_name protos, protid id22, suffix 7"));
}

// The type decides which batch estimator exists, here fmaplr and not fmllr; the stochastic one is
// created beside it.
TEST_F(TrainerSetupTest, OnlineSetUpFromTheModelSetsFiles) {
  TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.MakeOnlineTrainer(), 0);
  adapt::Trainer& t = s.trainer();
  EXPECT_EQ(t.dim, 39);
  EXPECT_NE(t.secModel, nullptr);
  EXPECT_NE(t.fmaplr, nullptr);
  EXPECT_EQ(t.fmllr, nullptr);
  EXPECT_NE(t.stochFmllr, nullptr);
  EXPECT_EQ(t.fromPackage, 0);
  EXPECT_EQ(t.frameTiming.size(), static_cast<std::size_t>(adapt::Trainer::kRingSlots));
  EXPECT_EQ(t.minConf, 160);
  EXPECT_FLOAT_EQ(t.preCount, 1000.0f);
  ASSERT_EQ(t.A.size(), 39u * 39u);
  // A starts as the identity, so using it before any estimate would leave the frame's part of the
  // result unchanged.
  for (int i = 0; i < 39; ++i)
    for (int j = 0; j < 39; ++j) EXPECT_EQ(t.A[i * 39 + j], i == j ? 1.0f : 0.0f);
  EXPECT_TRUE(Traced(Line("Trainer::initialize", "Trainer enabled.")));
  EXPECT_TRUE(
      Traced("Initialization is done for MLLR with dim 39, minConf 160, preCount 1000.000000."));
}

// The statistics, the prior distribution (for fmaplr) and the stochastic preconditioner must come
// all from the package or all from files. The secondary model is outside this rule: the second
// case takes it from a file beside package statistics and succeeds. Any failure turns the trainer
// off.
TEST_F(TrainerSetupTest, SourcesOfOneEstimatorMustAgree) {
  fixtures::TempDir scratch;
  const std::string location = FixtureLocation(scratch);
  struct Case {
    const char* name;
    std::vector<StanzaLine> lines;
    int result;
    // Checked on failures too, since it shows how far the set-up came. With fmllr the package
    // statistics are accepted and set it to 1 before the preconditioner from a file is refused;
    // with fmaplr the distribution from a file fails earlier and it stays 0.
    int from_package;
    std::string message;  // the set-up's own line, or empty for none
  };
  const StanzaLine fmaplr{"Parameters", "Trainer_Adaptation_Type", "fmaplr"};
  const StanzaLine fmllr{"Parameters", "Trainer_Adaptation_Type", "fmllr"};
  const StanzaLine sec_pkg{"Files", "MLLR-Secondary-model", "mllr.pkg[sec]"};
  const StanzaLine stats_pkg{"Files", "MLLR-Prior-Stats", "mllr.pkg[st]"};
  const StanzaLine prior_pkg{"Files", "MLLR-Prior-Distribution", "mllr.pkg[pr]"};
  const StanzaLine pc_pkg{"Files", "MLLR-Stoch-Preconditioner", "mllr.pkg[pc]"};
  const StanzaLine no_stoch{"Parameters", "Trainer_Use_Stochastic_Gradient", "0"};
  const std::vector<Case> cases = {
      {"all from the package", {fmaplr, sec_pkg, stats_pkg, prior_pkg, pc_pkg}, 0, 1, ""},
      {"fmllr, stats and preconditioner from the package", {fmllr, stats_pkg, pc_pkg}, 0, 1, ""},
      {"stats from the package, distribution from a file", {fmaplr, stats_pkg, pc_pkg}, -1, 0, ""},
      {"files, preconditioner from the package", {fmaplr, pc_pkg}, -1, 0, ""},
      {"fmllr, stats from the package, preconditioner from a file", {fmllr, stats_pkg}, -1, 1, ""},
      {"no stochastic gradient, mixed preconditioner unread", {fmaplr, no_stoch, pc_pkg}, 0, 0, ""},
      {"missing package entry",
       {fmaplr, {"Files", "MLLR-Prior-Stats", "mllr.pkg[xx]"}},
       -1,
       0,
       Line("Trainer::resetMllr", "Unable to read MLLR prior stats file from pkg")},
      {"missing secondary model entry",
       {fmaplr, {"Files", "MLLR-Secondary-model", "mllr.pkg[xx]"}},
       -1,
       0,
       Line("Trainer::initOnlineAdapt",
            "Unable to read Secondary AM from pkg, turning off adaptation.")},
      {"missing secondary model file",
       {fmaplr, {"Files", "MLLR-Secondary-model", "nothing_here"}},
       -1,
       0,
       Line("Trainer::initOnlineAdapt",
            "Unable to read Secondary AM from file, turning off adaptation.")},
      {"missing prior distribution file",
       {fmaplr, {"Files", "MLLR-Prior-Distribution", "nothing_here"}},
       -1,
       0,
       Line("Trainer::initOnlineAdapt", "Unable to initialize FMAPLR, turning off adapt.")},
      {"missing preconditioner file",
       {fmaplr, {"Files", "MLLR-Stoch-Preconditioner", "nothing_here"}},
       -1,
       0,
       Line("Trainer::initOnlineAdapt",
            "Unable to initialize Stochastic FMLLR from file, turning off adapt.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before the session is built, so that the checks for an absent message below see this
    // case alone.
    cap_.clear();
    TrainerSession s(c.lines, MllrPackage(location));
    ASSERT_TRUE(s.ok());
    const int rc = s.MakeOnlineTrainer();
    adapt::Trainer& t = s.trainer();
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(t.fromPackage, c.from_package);
    if (rc == 0) {
      EXPECT_EQ(t.mode, 2);
      EXPECT_TRUE(Traced("Trainer enabled"));
      continue;
    }
    EXPECT_EQ(t.mode, 0);
    EXPECT_EQ(t.active, 0);
    EXPECT_STREQ(t.adaptationType, "off");
    EXPECT_TRUE(Traced(Line("Trainer::initialize", "ERROR: Trainer disabled, missing data files.")))
        << fixtures::Dump(cap_);
    if (!c.message.empty()) {
      EXPECT_TRUE(Traced(c.message)) << fixtures::Dump(cap_);
    } else {
      // Sources that disagree are not a read failure: the files were there, so apart from the
      // general disabled line no complaint about reading may appear.
      EXPECT_FALSE(Traced("Unable")) << fixtures::Dump(cap_);
      EXPECT_FALSE(Traced("Error reading")) << fixtures::Dump(cap_);
    }
    // Off until the configuration is read again.
    EXPECT_EQ(t.initialize(kRanks, &s.labeler()), -1);
  }
}

// Initialising again with the labeler already in use keeps the loaded models and estimators and
// clears the adaptation state. The test dirties that state by hand first, so that a reset that
// does nothing would be noticed.
TEST_F(TrainerSetupTest, SecondShortInitialisationWithTheSameLabelerOnlyResets) {
  TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.MakeOnlineTrainer(), 0);
  adapt::Trainer& t = s.trainer();
  // Plain addresses kept for comparison: the same ones afterwards show that the objects were kept,
  // not loaded again.
  const void* estimator = t.fmaplr.get();
  const void* model = t.secModel.get();
  // An off-diagonal element, which is 0 in the identity, so the reset must visibly change it back.
  t.A[1] = 0.5f;
  t.b[2] = 3.0f;
  t.transformActive = 1;
  t.stochSwitched = 1;
  t.alignedFrames = 80;
  t.skipSilence();
  // The first initialisation traced the enabled line too; without clearing, the last check would
  // find that old message.
  cap_.clear();
  ASSERT_EQ(t.initialize(kRanks, &s.labeler()), 0);
  EXPECT_EQ(t.fmaplr.get(), estimator);
  EXPECT_EQ(t.secModel.get(), model);
  EXPECT_EQ(t.A[1], 0.0f);
  EXPECT_EQ(t.b[2], 0.0f);
  EXPECT_EQ(t.transformActive, 0);
  EXPECT_EQ(t.stochSwitched, 0);
  EXPECT_EQ(t.alignedFrames, 0);
  EXPECT_EQ(t.writingTime, 1);  // the ring stays
  EXPECT_TRUE(Traced(Line("Trainer::resetMllr", "Resetting MLLR.")));
  EXPECT_FALSE(Traced("Trainer enabled"));
}

TEST_F(TrainerSetupTest, ReleaseFreesEverythingAndAnOffTrainerIgnoresIt) {
  TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  ASSERT_TRUE(s.ok());
  adapt::Trainer& off = s.MakeTrainer();
  // The type string says off while mode and labeler hold values that a release would wipe. They
  // must survive, which shows that release goes by the type and returns early.
  std::snprintf(off.adaptationType, sizeof off.adaptationType, "off");
  off.mode = 2;
  off.labeler = &s.labeler();
  off.release();
  EXPECT_EQ(off.mode, 2);
  EXPECT_EQ(off.labeler, &s.labeler());
  EXPECT_FALSE(Traced("released"));

  ASSERT_EQ(s.MakeOnlineTrainer(), 0);
  adapt::Trainer& t = s.trainer();
  t.skipSilence();
  t.release();
  EXPECT_EQ(t.mode, 0);
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.labeler, nullptr);
  EXPECT_EQ(t.fmaplr, nullptr);
  EXPECT_EQ(t.stochFmllr, nullptr);
  EXPECT_EQ(t.secModel, nullptr);
  EXPECT_TRUE(t.A.empty());
  EXPECT_TRUE(t.frameTiming.empty());
  EXPECT_TRUE(Traced(Line("Trainer::release", "The memory of this Trainer is released.")));
  // Frames after the release are ignored; a second release does nothing.
  float x[39] = {};
  // The ring is empty now, so storing a frame would index past its end; applyMllr must return
  // before touching it. The array has 39 elements to match the model's dimension.
  t.applyMllr(x);
  t.release();
  // Set up again from scratch by the next load.
  t.saveFileNamesForMllr("u", "e", -1, s.layout().location.c_str(), "n", "id", "0");
  // The release left mode at 0 and dropped the labeler, so saving the file names and initialising
  // with a labeler make one sequence, in this order.
  EXPECT_EQ(t.initialize(kRanks, &s.labeler()), 0);
  EXPECT_NE(t.fmaplr, nullptr);
}

// The long form of initialize sets the trainer up to gather enrolment counts under a per-user
// directory, and builds no transform.
TEST_F(TrainerSetupTest, FullInitialisationForEnrolmentCounts) {
  fixtures::TempDir trn;
  // Copied into a string before the variable is changed, so that the old value can be put back at
  // the end. The setting is process-wide and would otherwise reach later tests.
  const std::string saved = sysvget(SPCH_TRN);
  sysvset(SPCH_TRN, trn.path().c_str());
  {
    TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmllr"}});
    ASSERT_TRUE(s.ok());
    adapt::Trainer& t = s.MakeTrainer();
    // Must be set before the call, since it selects the full set-up over the online one that
    // MakeTrainer's configuration gives.
    t.mode = ::Trainer::kFullSetUp;
    ASSERT_EQ(t.initialize("spk", "enr", 3, "/d", "n", "prot22", "0", kRanks, &s.labeler()), 0);
    // The path is the SPCH_TRN root, the user id, then the protid with .k1 appended: spk and
    // prot22 give /spk/prot22.k1 below the root.
    EXPECT_EQ(t.countsPath, trn.path() + "/spk/prot22.k1");
    EXPECT_EQ(t.userId, "spk");
    EXPECT_EQ(t.cluster, 3);
    EXPECT_EQ(t.active, 1);
    EXPECT_TRUE(t.A.empty());  // no transform in this mode
    EXPECT_TRUE(
        Traced("A Trainer is initialized with userId spk, enrollId enr, cluseter 3, "
               "MINCOUNT 1.000000e-06."));
    // The same arguments with a null labeler are refused, even though the trainer is already set
    // up.
    EXPECT_EQ(t.initialize("spk", "enr", 3, "/d", "n", "prot22", "0", kRanks, nullptr), -1);
  }
  sysvset(SPCH_TRN, saved.c_str());
}

// oldest_frame tells the decoder how far back it must keep frames. INT32_MAX means that nothing is
// held, which is the state before any word is saved and again after a release.
TEST_F(TrainerSetupTest, OldestFrameTheDecoderMustKeep) {
  TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.MakeOnlineTrainer(), 0);
  adapt::Trainer& t = s.trainer();
  t.newUtterance();
  EXPECT_EQ(t.oldest_frame, INT32_MAX);
  trainer_fixture::Chain chain(5);
  chain.Add(trainer_fixture::BaseformId(trainer_fixture::kCab), 20);
  // The last word of the chain is passed, yet the frame to keep is 5, where the chain begins,
  // because the earlier word still waits as well.
  t.save(chain.Add(trainer_fixture::BaseformId(trainer_fixture::kBad), 40));
  EXPECT_EQ(t.startBsfIndex, 0);
  EXPECT_EQ(t.oldest_frame, 5);
  t.release();
  EXPECT_EQ(t.active, 0);
  // The limit must be lifted on release, or the decoder would go on keeping frames for a trainer
  // that no longer reads them.
  EXPECT_EQ(t.oldest_frame, INT32_MAX);
}

// InstallTrainer changes what MakeTrainer creates for the whole process, so RemoveTrainer must
// follow, or later tests would be given the adapting type. The dynamic_cast tells the two apart
// through the base pointer.
TEST(TrainerInstall, FrontEndsGetTheAdaptingTrainerWhileInstalled) {
  InstallTrainer();
  std::unique_ptr<::Trainer> made = MakeTrainer();
  EXPECT_NE(dynamic_cast<adapt::Trainer*>(made.get()), nullptr);
  // A new trainer starts in the released state, so it has to be initialised before it can adapt.
  EXPECT_EQ(made->init_pending, ::Trainer::kReleased);
  RemoveTrainer();
  made = MakeTrainer();
  EXPECT_EQ(dynamic_cast<adapt::Trainer*>(made.get()), nullptr);
}

}  // namespace
}  // namespace trainer_setup_test
