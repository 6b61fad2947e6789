// The speech detector's statuses through the whole frame loop: a front end
// initialised over the generated model with speech detection on, fed a
// voiced signal through Load_PCM, stops the call with the detector's
// time-out status and keeps the frames it already produced.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/speech_det_files.h"
#include "acoustic_fixture/vector_model.h"
#include "frontend/sig_pro_host.h"
#include "frontend/speech_det.h"
#include "host_test_fixture.h"
#include "server/server_records.h"

namespace {

using host_test::HostTest;

class SpeechStatusThroughTheLoop : public HostTest {
 protected:
  SigPro_Host& MakeDetectingHost(bool speech) {
    const acoustic_fixture::PrototypeSet set = acoustic_fixture::GenerateVectorSet(model_.set);
    EXPECT_TRUE(acoustic_fixture::WriteSpeechDetFiles(
        models_dir(), acoustic_fixture::FixedVerdictSpeechDet(set, speech)));
    Configure({{"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName},
               {"Files", SpeechDet::kClassMapTag, acoustic_fixture::kSpeechDetClassMapName},
               {"Parameters", "SigPro_Enable_Speech_Detection", "1"}});
    return MakeHost();
  }

  // Two seconds of a steady vowel at the host's rate.
  static std::vector<int16_t> Vowel(int rate) {
    acoustic_fixture::SignalPlan plan;
    plan.rate = rate;
    acoustic_fixture::Segment s;
    s.kind = acoustic_fixture::Segment::kVoiced;
    s.samples = 2 * rate;
    s.f0 = 140.0;
    s.formants = {{700.0, 110.0}, {1200.0, 120.0}};
    plan.segments = {s};
    return acoustic_fixture::Synthesize(plan).samples;
  }

  // Feeds the vowel in blocks of a tenth of a second; the first non-zero
  // status, and the frames that were ready when it came.
  struct Outcome {
    int status = 0;
    int ready = 0;
    int blocks = 0;
  };
  static Outcome Feed(SigPro_Host& host) {
    const std::vector<int16_t> pcm = Vowel(host.sample_rate);
    const std::size_t block = static_cast<std::size_t>(host.sample_rate / 10);
    Outcome out;
    for (std::size_t at = 0; at + block <= pcm.size(); at += block) {
      int seen = 0;
      int start = 0;
      ++out.blocks;
      out.status = host.Load_PCM(reinterpret_cast<const char*>(pcm.data() + at),
                                 static_cast<int>(block * 2), &seen, 0, &start, 1, 0);
      if (out.status != 0) break;
    }
    host.Frame_Is_Available(&out.ready);
    return out;
  }
};

TEST_F(SpeechStatusThroughTheLoop, SpeechPastTheRecognitionLimitEndsLoadPcmWith22) {
  SigPro_Host& host = MakeDetectingHost(true);
  ASSERT_NE(host.speech_det, nullptr) << Dump();
  ASSERT_EQ(host.Start_Labeling(0), 0);
  wsi_parms.reco_time_limit = 60;
  const Outcome out = Feed(host);
  EXPECT_EQ(out.status, 22) << Dump();
  EXPECT_GT(out.blocks, 6);  // not before the limit frame was reached
  EXPECT_GT(out.ready, 0);   // what was produced stays ready
}

TEST_F(SpeechStatusThroughTheLoop, NoSpeechPastTheNoInputFrameEndsLoadPcmWith21) {
  SigPro_Host& host = MakeDetectingHost(false);
  ASSERT_NE(host.speech_det, nullptr) << Dump();
  ASSERT_EQ(host.Start_Labeling(0), 0);
  wsi_parms.no_input_timeout_frame = 60;
  const Outcome out = Feed(host);
  EXPECT_EQ(out.status, 21) << Dump();
  EXPECT_GT(out.blocks, 6);
}

}  // namespace
