#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/speech_det_files.h"
#include "acoustic_fixture/vector_model.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_id.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "foundation/stanza.h"
#include "frontend/speech_det.h"

// Shared by the speech detector's tests: the generator's files in a
// temporary model directory, a model description naming them (plain files
// or entries of a package), and log capture.
namespace speech_det_test {

using acoustic_fixture::SpeechDetFiles;
using acoustic_fixture::StanzaLine;

// The generator's small prototype set: 8 L3 prototypes over 4 labels.
inline acoustic_fixture::PrototypeSet SmallSet() {
  return acoustic_fixture::GenerateVectorSet(acoustic_fixture::SmallVectorSetOptions());
}

// What the small set's labeler tells the detector (priors of the set).
struct Labeler {
  explicit Labeler(const acoustic_fixture::PrototypeSet& set, int row = 8) {
    for (float p : set.level[2].priors) acoustic_fixture::AppendF32(&priors, p);
    facts.priors = rlabel::LeFloats(reinterpret_cast<const unsigned char*>(priors.data()),
                                    set.level[2].count);
    facts.numProts = set.level[2].count;
    facts.rowLength = row;
  }
  std::string priors;
  SpeechDetLabeler facts;
};

class SpeechDetTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kEngSig = 0xc0000000u | 0x03000000u;

  void SetUp() override {
    LoggerP->Set_Log_Level(kEngSig, 2);
    cap_.clear();
  }

  std::string Path(const std::string& name) const { return dir_.file(name); }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(Path(name), bytes));
  }

  // Writes files' plain files and model.aid with the tags given (values
  // are file names in the directory) and settings (Parameters).
  std::unique_ptr<Resolve> Plain(const std::vector<StanzaLine>& lines) {
    Write("model.aid", acoustic_fixture::StanzaText(lines));
    auto r = std::make_unique<Resolve>("model", 8, 10);
    EXPECT_EQ(r->open(Path("model.aid").c_str(), kStanzaReadOnly), 0);
    return r;
  }
  // A description read with package, whose entries the tags may name as
  // "[name]".
  std::unique_ptr<Resolve> Packaged(const std::vector<StanzaLine>& lines,
                                    const std::vector<acoustic_fixture::PackageItem>& items) {
    package_ = acoustic_fixture::PackageBytes(items);
    text_ = acoustic_fixture::StanzaText(lines);
    auto r = std::make_unique<Resolve>("model", 8, 10);
    auto image = std::make_unique<SharedFileImage>(static_cast<int>(package_.size()),
                                                   package_.data());
    EXPECT_EQ(r->open(Path("model.aid").c_str(), std::move(image), static_cast<int>(text_.size()),
                      text_.c_str()),
              0);
    return r;
  }
  // The generator's files under their names, and lines naming the model
  // and the single class map.
  std::vector<StanzaLine> SingleMapLines(const SpeechDetFiles& f) {
    acoustic_fixture::WriteSpeechDetFiles(dir_.path(), f);
    return {{"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName},
            {"Files", SpeechDet::kClassMapTag, acoustic_fixture::kSpeechDetClassMapName}};
  }
  std::vector<StanzaLine> PairLines(const SpeechDetFiles& f) {
    acoustic_fixture::WriteSpeechDetFiles(dir_.path(), f);
    return {{"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName},
            {"Files", SpeechDet::kPhoneMapTag, acoustic_fixture::kSpeechDetPhoneMapName},
            {"Files", SpeechDet::kPhoneClassTag, acoustic_fixture::kSpeechDetPhoneClassName}};
  }

  int Count(const MessageId& id) const { return fixtures::Count(cap_, id); }
  bool Traced(const std::string& needle) const { return fixtures::Traced(cap_, needle); }
  std::string Dump() const { return fixtures::Dump(cap_); }

  Morvind holder_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
  std::string package_;
  std::string text_;
};

}  // namespace speech_det_test
