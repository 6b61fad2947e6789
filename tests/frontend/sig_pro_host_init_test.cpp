/*
 * Drives a SigPro_Host through construction, Initialize, Disconnect and destruction, and checks
 * what it leaves in the session, in the caller's counts and in its own settings. A test sets the
 * configuration first and then calls MakeHost, which initialises a host kept in host_ and fills
 * labels_per_frame_ and max_frames_. Where the trainer matters, a RecordingTrainers object is made
 * before the host, and the log behind Recorded() can still be read after host and trainer are
 * gone. The failure cases depend on how far Initialize came: an early failure leaves no output
 * buffer, a late one does.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/message_ids.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "host_test_fixture.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

using host_test::HostTest;
using host_test::Recorded;
using host_test::RecordingTrainers;

TEST_F(HostTest, ConstructionSetsTheTrainerAndTheNoInputFrame) {
  RecordingTrainers trainers;
  // Starts from a value other than the constant, so the check below shows that the constructor
  // itself wrote it.
  wsi_parms.no_input_timeout_frame = 5;
  {
    // The block ends the host's life, so the two checks after it see what the destructor did to
    // the session and the trainer.
    SigPro_Host host;
    EXPECT_EQ(Recorded().made, 1);
    EXPECT_NE(session_.getTrainer(), nullptr);
    EXPECT_EQ(wsi_parms.no_input_timeout_frame, SigPro_Host::kNoInputTimeoutFrame);
    EXPECT_EQ(host.speech_state, 1);
    EXPECT_EQ(host.connected, 0);
    EXPECT_EQ(host.labeler, nullptr);
    // These are the values before Initialize; with an empty configuration, Initialize brings
    // window and FFT size from 512 down to 256.
    int size = 0;
    host.Query_window_size(&size);
    EXPECT_EQ(size, 512);
    host.Query_fft_size(&size);
    EXPECT_EQ(size, 512);
    host.Query_nfilters(&size);
    EXPECT_EQ(size, 24);
    float rescale = 0;
    host.Query_mel_rescale(&rescale);
    EXPECT_FLOAT_EQ(rescale, 1.4545f);
  }
  EXPECT_EQ(session_.getTrainer(), nullptr);
  EXPECT_EQ(Recorded().alive, 0);
}

// A front end made while another one of the session still exists: each
// deletes only its own trainer, and the session is left with the one of
// the front end still alive.
TEST_F(HostTest, EachFrontEndDeletesOnlyItsOwnTrainer) {
  RecordingTrainers trainers;
  auto first = std::make_unique<SigPro_Host>();
  Trainer* first_trainer = session_.getTrainer();
  {
    SigPro_Host second;
    EXPECT_EQ(Recorded().alive, 2);
    EXPECT_NE(session_.getTrainer(), first_trainer);
  }
  EXPECT_EQ(Recorded().alive, 1);
  first.reset();
  EXPECT_EQ(Recorded().alive, 0);
  EXPECT_EQ(session_.getTrainer(), nullptr);

  // The reverse order: the older host goes first, while the session already points at the newer
  // trainer. Its destructor must not clear a pointer that is no longer its own.
  first = std::make_unique<SigPro_Host>();
  {
    SigPro_Host second;
    Trainer* second_trainer = session_.getTrainer();
    first.reset();
    EXPECT_EQ(Recorded().alive, 1);
    EXPECT_EQ(session_.getTrainer(), second_trainer);
  }
  EXPECT_EQ(Recorded().alive, 0);
}

// Only the initial mean file is configured; the session names no acoustic
// model, so Initialize fails after it made every buffer.
TEST_F(HostTest, EmptyConfigurationGivesTheDefaultGeometry) {
  OpenBare({});
  session_.setAcousticId("");
  int rc = 0;
  SigPro_Host& host = MakeHost(&rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(labels_per_frame_, 100);
  EXPECT_EQ(max_frames_, 500);
  // One channel more than the 12 cepstra: the thirteenth value is the energy.
  EXPECT_EQ(host.n_channels, 13);
  EXPECT_EQ(host.cep_dimension, 13);
  EXPECT_EQ(host.settings.num_cepstra, 12);
  EXPECT_EQ(host.frames_per_block, 16);
  EXPECT_EQ(host.samples_per_frame, 110);
  int size = 0;
  host.Query_window_size(&size);
  EXPECT_EQ(size, 256);
  host.Query_fft_size(&size);
  EXPECT_EQ(size, 256);
  // The buffers survive this failure because it comes late, when the prototypes are loaded; a bad
  // geometry fails earlier and leaves none. The width is the default of 100 labels per frame.
  EXPECT_TRUE(host.output.Allocated());
  EXPECT_EQ(host.output.Width(), 100);
  EXPECT_EQ(host.labeler, nullptr);
  EXPECT_EQ(host.pitch_slot, -1);
  EXPECT_EQ(host.window_slide, 0);
  int mode = -1;
  host.Query_Silence_Detection(&mode);
  EXPECT_EQ(mode, 1);
}

TEST_F(HostTest, InitializeLoadsTheSessionsPrototypes) {
  SigPro_Host& host = MakeHost();
  EXPECT_EQ(labels_per_frame_, model_.ranks_per_frame);
  EXPECT_EQ(max_frames_, 500);
  ASSERT_NE(host.labeler, nullptr);
  EXPECT_STREQ(host.labeler->QueryName(), model_.id.c_str());
  // Both sides are pointers, so this compares addresses and not text: the session refers to the
  // labeler's own name. The entry therefore has to change whenever the labeler is replaced or
  // dropped.
  EXPECT_EQ(session_.getProtData().LabelerId, host.labeler->QueryName());
  EXPECT_EQ(host.enroll_version, "0");
  EXPECT_STREQ(host.user, kUser);
  EXPECT_STREQ(host.enrollment, kEnrollment);
  EXPECT_EQ(Count(KDZAE0001W), 0) << Dump();

  // A second initialisation starts over and ends the same way.
  int labels = 0, frames = 0;
  // The host is not disconnected in between, so Initialize itself has to replace the first labeler
  // and point the session at the name of the new one.
  EXPECT_EQ(host.Initialize(kUser, kEnrollment, labels, frames, nullptr), 0);
  EXPECT_EQ(labels, model_.ranks_per_frame);
  ASSERT_NE(host.labeler, nullptr);
  EXPECT_EQ(session_.getProtData().LabelerId, host.labeler->QueryName());
}

TEST_F(HostTest, UnknownUserDirectoryFails) {
  OpenModel();
  SigPro_Host host;
  // Both start at 7, so the zeros below prove that the failing call writes them and does not just
  // leave them alone.
  int labels = 7, frames = 7;
  EXPECT_EQ(host.Initialize("../elsewhere", kEnrollment, labels, frames, nullptr), -1);
  EXPECT_EQ(Count(KDZAE0210W), 1) << Dump();
  EXPECT_EQ(labels, 0);
  EXPECT_EQ(frames, 0);
  EXPECT_FALSE(host.output.Allocated());
}

TEST_F(HostTest, DummyModeForcesSilenceDetectionOff) {
  // The bit has to be set before MakeHost, since Initialize settles the mode. The configuration
  // asks for 3 and the bit wins, in the query as well as in the stored setting.
  wsi_parms.services_mask |= 0x008;
  Configure({{"Parameters", "SigPro_Enable_Silence_Detection", "3"}});
  SigPro_Host& host = MakeHost();
  int mode = -1;
  host.Query_Silence_Detection(&mode);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(host.settings.silence_detection, 0);
  // A later request is taken but leaves nothing pending.
  EXPECT_EQ(host.Set_Silence_Detection(1), 0);
  EXPECT_EQ(host.frames.pending_mode, -1);
}

TEST_F(HostTest, EnergyReferenceModeIsResolved) {
  // References 1, 2 and 3 are taken as they stand, while 5 and -4 fall back to 1. Reference 0
  // follows silence detection: 3 gives 2, whereas 1 and 2 give 1. Early normalization gives 3 even
  // though the reference asks for 1.
  const struct {
    const char* reference;
    const char* silence;
    const char* early;
    int expected;
  } cases[] = {
      {"5", "1", "0", 1}, {"0", "3", "0", 2}, {"0", "1", "0", 1}, {"0", "2", "0", 1},
      {"1", "3", "0", 1}, {"2", "1", "0", 2}, {"3", "1", "0", 3}, {"1", "1", "1", 3},
      {"-4", "1", "0", 1},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("reference ") + c.reference + " silence " + c.silence +
                             " early " + c.early;
    host_test::StanzaLines lines = {
        {"Parameters", "SigPro_Enable_Energy_Reference", c.reference},
        {"Parameters", "SigPro_Enable_Silence_Detection", c.silence},
        {"Parameters", "SigPro_Early_Energy_Normalization", c.early},
    };
    Reconfigure(lines);
    SigPro_Host& host = MakeHost();
    EXPECT_EQ(host.energy_mode, c.expected) << name;
  }
}

// Stages write Q cepstra and the energy into cep_dimension values: any
// other geometry, or an FFT that cannot be set up, fails before a buffer is
// made.
TEST_F(HostTest, UnworkableAnalysisFailsInitialize) {
  // The first two break the rule of channels = cepstra + 1: 12 cepstra need 13 channels, not 14,
  // and 14 need 15, not 13. The third keeps the rule with 25 = 24 + 1 and is still refused, so 23
  // cepstra are the most that work.
  const struct {
    const char* name;
    host_test::StanzaLines lines;
  } cases[] = {
      {"channels not cepstra + 1",
       {{"Parameters", "SigPro_Num_LogFFT_Chan", "14"}, {"Parameters", "SigPro_Num_Cepstra", "12"}}},
      {"too few channels",
       {{"Parameters", "SigPro_Num_LogFFT_Chan", "13"}, {"Parameters", "SigPro_Num_Cepstra", "14"}}},
      {"24 cepstra",
       {{"Parameters", "SigPro_Num_LogFFT_Chan", "25"}, {"Parameters", "SigPro_Num_Cepstra", "24"}}},
      {"FFT size", {{"Parameters", "SigPro_FFT_Size", "300"}}},
  };
  for (const auto& c : cases) {
    Reconfigure(c.lines);
    int rc = 0;
    SigPro_Host& host = MakeHost(&rc);
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_EQ(labels_per_frame_, 0) << c.name;
    EXPECT_FALSE(host.output.Allocated()) << c.name;
    EXPECT_EQ(host.labeler, nullptr) << c.name;
  }
  // The largest geometry that works, with initial means of its width.
  const std::string wide(24 * sizeof(float), '\0');
  ASSERT_TRUE(fixtures::WriteFile(models_dir() + "/wide.mnr", wide));
  Reconfigure({{"Parameters", "SigPro_Num_LogFFT_Chan", "24"},
               {"Parameters", "SigPro_Num_Cepstra", "23"},
               {"Parameters", "SigPro_MeanNorm_File", "wide.mnr"}});
  int rc = 0;
  MakeHost(&rc);
  // A refused geometry leaves the count at 0, as in the loop above, so any other value shows that
  // the analysis was accepted. The return code is only printed.
  EXPECT_NE(labels_per_frame_, 0) << rc;
}

TEST_F(HostTest, OversamplingSetsTheWindowSlide) {
  fixtures::TraceLevels levels;
  // Raised before the host is made, because the line looked for below is written during its
  // initialisation.
  levels.Set(Logfile::ENG, 2);
  Configure({{"Parameters", "SigPro_Cep_OverSample", "2"}});
  SigPro_Host& host = MakeHost();
  // Half of the 110 samples per frame, for an oversampling of 2.
  EXPECT_EQ(host.window_slide, 55);
  EXPECT_TRUE(Traced("BUILDING MODELS: window_slide = 55")) << Dump();
}

TEST_F(HostTest, PitchTakesTheLastCepstralSlot) {
  Configure({{"Parameters", "SigPro_Compute_Pitch", "1"},
             {"Parameters", "SigPro_Pitch_Training", "1"}});
  SigPro_Host& host = MakeHost();
  // With 12 cepstra in slots 0 to 11, pitch takes slot 11 and leaves the energy after it in place.
  // Without pitch the slot is -1.
  EXPECT_EQ(host.pitch_slot, 11);
  EXPECT_EQ(host.settings.pitch_training, 1);
}

TEST_F(HostTest, DisconnectAndDestructionReleaseTrainerAndLabeler) {
  RecordingTrainers trainers(Trainer::kFeatureTransform);
  SigPro_Host& host = MakeHost();
  ASSERT_NE(host.labeler, nullptr);
  EXPECT_EQ(Recorded().held, host.labeler.get());
  // Disconnect releases the trainer but does not delete it, so this pointer stays good until host_
  // is reset below.
  Trainer* t = session_.getTrainer();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->init_pending, Trainer::kInitDone);

  // Drops the calls made while loading, so that the lists below hold only what Disconnect and the
  // destructor cause.
  Recorded().calls.clear();
  EXPECT_EQ(host.Disconnect(), 0);
  EXPECT_EQ(host.connected, 0);
  EXPECT_EQ(host.labeler, nullptr);
  EXPECT_EQ(session_.getProtData().LabelerId, nullptr);
  EXPECT_EQ(t->init_pending, Trainer::kReleased);
  EXPECT_EQ(Recorded().calls, std::vector<std::string>{"release"});
  EXPECT_FALSE(host.output.Allocated());

  // Released once only.
  EXPECT_EQ(host.Disconnect(), 0);
  EXPECT_EQ(Recorded().calls, std::vector<std::string>{"release"});

  host_.reset();
  EXPECT_EQ(session_.getTrainer(), nullptr);
  EXPECT_EQ(Recorded().alive, 0);
  // A single release, although Disconnect ran twice and the destructor followed: the destructor
  // only deletes a trainer that was released already.
  EXPECT_EQ(Recorded().calls, (std::vector<std::string>{"release", "deleted"}));
  EXPECT_EQ(Recorded().stale, 0);
}

TEST_F(HostTest, DestructionWhileConnectedDeletesTrainerBeforeLabeler) {
  RecordingTrainers trainers(Trainer::kFullSetUp);
  MakeHost();
  ASSERT_NE(Recorded().held, nullptr);
  // No Disconnect comes first, so the trainer still holds the labeler when the destructor runs.
  // The trainer has to go while that labeler exists, which the stale count of 0 confirms.
  host_.reset();
  EXPECT_EQ(Recorded().alive, 0);
  EXPECT_EQ(Recorded().calls.back(), "deleted");
  EXPECT_EQ(Recorded().stale, 0);
  EXPECT_EQ(session_.getProtData().LabelerId, nullptr);
}

}  // namespace
