/*
 * Checks which prototypes a SigPro_Host loads and how it passes its labeler on to the trainer. The
 * enrollment and the configuration are written first, then MakeHost runs Initialize, and later
 * steps call Load_Prototypes, Reload_Acoustics or setMllr on the same host. The trainer's side is
 * read from the call log behind Recorded(), whose entries are compared as text and in order, so a
 * release must come before the labeler it refers to is replaced. Tests clear that log, or the
 * captured messages in cap_, before a step whose effects they check alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acoustic_fixture/prototype_files.h"
#include "acoustic_fixture/vector_model.h"
#include "foundation/message_ids.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "host_test_fixture.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace {

using host_test::HostTest;
using host_test::Recorded;
using host_test::RecordingTrainers;
using host_test::StanzaLines;

using Calls = std::vector<std::string>;

// Adds an enrollment that has adapted prototypes, and the text expected in the call log when the
// trainer is given the prototype names.
class HostPrototypesTest : public HostTest {
 protected:
  // The enrollment trained the model's alias (version text of the
  // adapted set) and the user directory holds adapted prototypes.
  void TrainedEnrollment(const std::string& alias_version) {
    // Info stays at 10.0 and only the alias's version varies: "10.0" leads to the adapted set,
    // "9.0" to the base one.
    SetEnrollment({{"Enroll", "Version", "01"},
                   {"Info", "Version", "10.0"},
                   {model_.id, "Processed", "1"},
                   {model_.id, "Version", alias_version}});
    const acoustic_fixture::PrototypeSet set = acoustic_fixture::GenerateVectorSet(model_.set);
    // The last field matches the version in the Enroll stanza, which ties these files to the
    // enrollment. ASSERT_TRUE leaves only this helper on failure, and it needs a function that
    // returns void.
    ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(
        {tree_.user_dir(kUser), model_.id, "", "01"}, set));
  }
  // Spells the logged call field by field, with the model id twice; version is "0" for the base
  // prototypes. User and enrollment are written out, so they have to agree with those MakeHost
  // uses.
  std::string Names(const std::string& version) const {
    return "names alice enr1 -1 " + layout().location + " " + model_.id + " " + model_.id + " " +
           version;
  }
};

TEST_F(HostPrototypesTest, AliasLengthIsChecked) {
  const struct {
    std::size_t length;
    int result;
    // The two lengths lie on either side of the limit: 130 characters load, 131 fail with one
    // warning.
    int warnings;
  } cases[] = {{130, 0, 0}, {131, -1, 1}};
  for (const auto& c : cases) {
    Reconfigure({{"Prototypes", "AliasName", std::string(c.length, 'a')}});
    // Forgets the messages of the previous case, so that the count below belongs to this length
    // alone.
    cap_.clear();
    int rc = 0;
    SigPro_Host& host = MakeHost(&rc);
    EXPECT_EQ(rc, c.result) << c.length;
    EXPECT_EQ(Count(KDZAE0207W), c.warnings) << c.length << Dump();
    EXPECT_EQ(host.labeler != nullptr, c.result == 0) << c.length;
  }
}

// Without "AliasName" the acoustic id is the alias.
TEST_F(HostPrototypesTest, AcousticIdIsTheDefaultAlias) {
  OpenBare({});
  session_.setAcousticId("");
  int rc = 0;
  SigPro_Host& host = MakeHost(&rc);
  ASSERT_EQ(rc, -1);
  // The host can still be asked to load after Initialize failed. The alias is passed directly
  // here, so the same limit of 130 is shown to hold outside the configuration too.
  EXPECT_EQ(host.Load_Prototypes(std::string(131, 'x').c_str()), -1);
  EXPECT_EQ(Count(KDZAE0207W), 1) << Dump();
  // Past the check, but nothing to load here.
  EXPECT_EQ(host.Load_Prototypes(std::string(130, 'x').c_str()), -1);
  // The count is still 1, so this second failure did not come from the length check.
  EXPECT_EQ(Count(KDZAE0207W), 1) << Dump();
  EXPECT_EQ(host.labeler, nullptr);
}

TEST_F(HostPrototypesTest, ModelDemandingTrainingWithoutIt) {
  Configure({{"Prototypes", "MinTraining", "1"}});
  int rc = 0;
  SigPro_Host& host = MakeHost(&rc);
  // A result of its own, apart from the -1 of other failures: the model asks for training that
  // this enrollment does not have.
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(host.labeler, nullptr);
}

TEST_F(HostPrototypesTest, AdaptedPrototypesOfTheSameVersion) {
  TrainedEnrollment("10.0");
  SigPro_Host& host = MakeHost();
  ASSERT_NE(host.labeler, nullptr);
  // The enrollment's "01" stands for the adapted set; falling back to the base prototypes would
  // show as "0".
  EXPECT_EQ(host.enroll_version, "01");
  EXPECT_EQ(host.cluster, -1);
}

TEST_F(HostPrototypesTest, AliasOfAnotherVersionUsesTheBasePrototypes) {
  TrainedEnrollment("9.0");
  SigPro_Host& host = MakeHost();
  ASSERT_NE(host.labeler, nullptr);
  EXPECT_EQ(host.enroll_version, "0");
  // Falling back to the base prototypes is no failure, and this warning is not given for it.
  EXPECT_EQ(Count(KDZAE0214W), 0) << Dump();
}

TEST_F(HostPrototypesTest, TrainerHandOffByMode) {
  const std::string full = "initialize full alice enr1 -1 " + layout().location + " " +
                           model_.id + " " + model_.id + " 0 20 " + model_.id;
  const std::string mllr = "initialize 20 " + model_.id;
  // A trainer that is off only gets the names, full set-up takes everything in one initialize
  // call, and the feature transform gets the names and then a shorter initialize. On a reload the
  // two initialised modes first log a release, since they hold the labeler about to be replaced;
  // the mode that is off has nothing to release.
  const struct {
    int mode;
    Calls first;   // at Initialize
    Calls reload;  // at the next load of the same prototypes
  } cases[] = {
      {Trainer::kOff, {Names("0")}, {Names("0")}},
      {Trainer::kFullSetUp, {full}, {"release", full}},
      {Trainer::kFeatureTransform, {Names("0"), mllr}, {"release", Names("0"), mllr}},
  };
  for (const auto& c : cases) {
    Reconfigure({});
    // Must exist before MakeHost, so that the host's constructor gets a recording trainer in this
    // mode.
    RecordingTrainers trainers(c.mode);
    SigPro_Host& host = MakeHost();
    EXPECT_EQ(Recorded().calls, c.first) << c.mode;
    Recorded().calls.clear();
    EXPECT_EQ(host.Load_Prototypes(model_.id.c_str()), 0);
    EXPECT_EQ(Recorded().calls, c.reload) << c.mode;
    // Never a labeler that is gone.
    if (c.mode != Trainer::kOff) {
      EXPECT_EQ(Recorded().held, host.labeler.get()) << c.mode;
    }
    EXPECT_EQ(session_.getProtData().LabelerId, host.labeler->QueryName());
    // host_ belongs to the fixture and would outlive this round's trainers object. Resetting it
    // here also brings the trainer's deletion under the stale check.
    host_.reset();
    EXPECT_EQ(Recorded().stale, 0) << c.mode;
  }
}

TEST_F(HostPrototypesTest, IdleTrainerMarksTheEnrollmentType) {
  const struct {
    int before;
    // The 3 is replaced by 8 and not combined with it, which would give 11; 0 and -1 stay as they
    // are.
    int after;
  } cases[] = {{0, 0}, {3, 8}, {-1, -1}};
  for (const auto& c : cases) {
    Reconfigure({});
    session_.setenroll_type(c.before);
    MakeHost();
    EXPECT_EQ(session_.getenroll_type(), c.after) << c.before;
  }
}

TEST_F(HostPrototypesTest, UnloadReleasesTheTrainerBeforeTheLabelerGoes) {
  RecordingTrainers trainers(Trainer::kFeatureTransform);
  SigPro_Host& host = MakeHost();
  Recorded().calls.clear();
  // A null alias means unload and counts as success: the labeler goes and the session's pointer to
  // its name is cleared.
  EXPECT_EQ(host.Load_Prototypes(nullptr), 0);
  EXPECT_EQ(host.labeler, nullptr);
  EXPECT_EQ(session_.getProtData().LabelerId, nullptr);
  EXPECT_EQ(Recorded().calls, Calls{"release"});
  EXPECT_EQ(Recorded().stale, 0);
  // The trainer object itself stays in the session, only released, which is why the next load can
  // initialise it again.
  EXPECT_EQ(session_.getTrainer()->init_pending, Trainer::kReleased);
  // Loading again initialises it for the new labeler.
  Recorded().calls.clear();
  EXPECT_EQ(host.Load_Prototypes(model_.id.c_str()), 0);
  EXPECT_EQ(Recorded().held, host.labeler.get());
  EXPECT_EQ(session_.getTrainer()->init_pending, Trainer::kInitDone);
  EXPECT_EQ(Recorded().stale, 0);
}

TEST_F(HostPrototypesTest, SetMllr) {
  RecordingTrainers trainers;
  SigPro_Host& host = MakeHost();
  Trainer* t = session_.getTrainer();
  const std::string mllr = "initialize 20 " + model_.id;
  // Only 1 and 0 act; 5 changes nothing. Switching on initialises first and sets the mode only on
  // success, so a failed initialisation is followed by a release and the mode stays off. Switching
  // off touches the feature transform alone and leaves a full set-up as it was.
  const struct {
    int on;
    int mode_before;
    int init_result;
    int mode_after;
    Calls calls;
  } cases[] = {
      {5, Trainer::kOff, 0, Trainer::kOff, {}},
      {5, Trainer::kFeatureTransform, 0, Trainer::kFeatureTransform, {}},
      {1, Trainer::kOff, 0, Trainer::kFeatureTransform, {mllr}},
      {1, Trainer::kOff, -1, Trainer::kOff, {mllr, "release"}},
      {0, Trainer::kFeatureTransform, 0, Trainer::kOff, {"release"}},
      {0, Trainer::kFullSetUp, 0, Trainer::kFullSetUp, {}},
  };
  for (const auto& c : cases) {
    // One host and one trainer serve all rows, so mode and init_pending are put back by hand
    // before each call.
    t->mode = c.mode_before;
    t->init_pending = 1;
    Recorded().initialize_result = c.init_result;
    Recorded().calls.clear();
    host.setMllr(c.on);
    EXPECT_EQ(t->mode, c.mode_after) << c.on << " " << c.mode_before;
    EXPECT_EQ(Recorded().calls, c.calls) << c.on << " " << c.mode_before;
    // Only a successful switch-on moves init_pending to kInitDone; in the other rows, those with a
    // release included, the 1 set above remains.
    const int pending = c.on == 1 && c.init_result == 0 ? Trainer::kInitDone : 1;
    EXPECT_EQ(t->init_pending, pending) << c.on << " " << c.mode_before;
  }
}

class HostClusteredTest : public HostPrototypesTest {
 protected:
  // Call it before MakeHost: the cluster comes from the enrollment's stanza for the model id,
  // while the configuration turns clustering on and names the clustered set.
  void UseClusters(int cluster) {
    SetEnrollment({{"Enroll", "Version", "01"}, {model_.id, "Cluster", std::to_string(cluster)}});
    Reconfigure({{"Prototypes", "Clustered", "1"}, {"Prototypes", "Name", model_.id + "cl"}});
  }
};

TEST_F(HostClusteredTest, EnrollmentChoosesTheCluster) {
  UseClusters(1);
  SigPro_Host& host = MakeHost();
  ASSERT_NE(host.labeler, nullptr);
  EXPECT_EQ(host.cluster, 1);
  EXPECT_EQ(host.cluster_suffix, "1");
  EXPECT_EQ(host.labeler->QueryCluster(), 1);
  EXPECT_TRUE(host.clustered);
}

TEST_F(HostClusteredTest, ReloadFollowsTheEnrollmentsCluster) {
  UseClusters(1);
  SigPro_Host& host = MakeHost();
  // Changes the enrollment under a live host; the reload reads it again and moves from cluster 1
  // to 2.
  SetEnrollment({{"Enroll", "Version", "01"}, {model_.id, "Cluster", "2"}});
  EXPECT_EQ(host.Reload_Acoustics(0, 0), 0);
  EXPECT_EQ(host.labeler->QueryCluster(), 2);
  EXPECT_EQ(host.cluster, 2);
  // A cluster the model does not have.
  SetEnrollment({{"Enroll", "Version", "01"}, {model_.id, "Cluster", "7"}});
  cap_.clear();
  EXPECT_EQ(host.Reload_Acoustics(0, 0), -1);
  EXPECT_EQ(Count(KDZAE0215W), 1) << Dump();
  // A failed reload changes neither the host's cluster number nor the labeler, so the two still
  // agree and labeling can go on with cluster 2.
  EXPECT_EQ(host.cluster, 2);
  // The labeler keeps the previous cluster's prototypes.
  EXPECT_TRUE(host.labeler->loaded());
  EXPECT_EQ(host.labeler->QueryCluster(), 2);
}

TEST_F(HostPrototypesTest, ReloadWithoutASession) {
  // Declared before the host and so destroyed after it: the host's constructor and destructor both
  // run without a session, as does the reload.
  server_test::CurrentSession none(nullptr);
  SigPro_Host host;
  EXPECT_EQ(host.Reload_Acoustics(0, 0), -1);
}

}  // namespace
