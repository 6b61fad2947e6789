#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/vector_model.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro_host.h"
#include "server/server_test_util.h"
#include "server/session.h"

// A live front end whose feature stages are set up by hand: 13 cepstra,
// W labels, the session's resolver over either a small parameter file or
// the generator's acoustic model (whose prototypes take 39-value vectors).
namespace host_features_test {

using acoustic_fixture::StanzaLine;

inline constexpr int kCeps = 13;

// Frame t (from 1) of a recognisable cepstrum: element e is t + e / 100.
inline std::vector<float> Cepstrum(int t) {
  std::vector<float> c(kCeps);
  for (int e = 0; e < kCeps; ++e) c[e] = static_cast<float>(t) + static_cast<float>(e) / 100.0f;
  return c;
}

class FeatureHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host_.reset();
    session_.setResolve(nullptr);
    current_.reset();
  }

  // The session's resolver reads "Parameters" lines.
  void UseParameters(const std::vector<StanzaLine>& lines) {
    const std::string path = dir_.file("params.aid");
    ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
    NewResolver();
    ASSERT_EQ(resolve_->open(path.c_str(), kStanzaReadOnly), 0);
  }

  // The session's resolver reads the generator's model.
  void UseModel() {
    models_ = dir_.file("models");
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(models_, options_));
    layout_ = acoustic_fixture::ModelSetPaths(models_, options_);
    NewResolver();
    ASSERT_EQ(resolve_->open(layout_.aid.c_str(), kStanzaReadOnly), 0);
  }

  void NewResolver() {
    host_.reset();
    session_.setResolve(nullptr);
    resolve_ = std::make_unique<Resolve>("acoustic", 14, 30);
  }

  // The front end with its feature buffers for W labels.
  void MakeHost(int labels) {
    if (current_ == nullptr) current_ = std::make_unique<server_test::CurrentSession>(&session_);
    session_.setResolve(resolve_.get());
    host_.reset();
    host_ = std::make_unique<SigPro_Host>();
    host_->cep_dimension = kCeps;
    host_->n_channels = kCeps;
    host_->labels_per_row = labels;
    host_->features.Init_Deltas(kCeps);
    ASSERT_EQ(host_->features.Init_LDA(nullptr, 1), 0);
    ASSERT_TRUE(host_->output.Allocate(labels));
    ASSERT_EQ(host_->features.Allocate_Buffers(), 0);
  }

  // labeler (made by the caller, maybe a test kind) over the model's
  // combined prototypes becomes the host's.
  void GiveLabeler(std::unique_ptr<RLabel3> labeler) {
    labeler->setSession(&session_);
    ASSERT_EQ(labeler->init(layout_.location.c_str(), layout_.combined_name.c_str(), -1,
                            layout_.version.c_str(), options_.ranks_per_frame, resolve_.get(), 1),
              0);
    labeler->twistKnob(1);
    host_->labeler = std::move(labeler);
  }

  // count feature vectors of the model's dimension.
  std::vector<float> Vectors(int count, uint64_t seed = 3) const {
    return acoustic_fixture::SampleFrames(acoustic_fixture::GenerateVectorSet(options_.set), count,
                                          seed);
  }

  fixtures::TempDir dir_;
  Session session_;
  std::unique_ptr<Resolve> resolve_;
  acoustic_fixture::ModelSetOptions options_;
  std::string models_;
  acoustic_fixture::ModelSetLayout layout_;
  std::unique_ptr<server_test::CurrentSession> current_;
  std::unique_ptr<SigPro_Host> host_;
};

}  // namespace host_features_test
