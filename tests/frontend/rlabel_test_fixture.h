#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/prototype_files.h"
#include "acoustic_fixture/vector_model.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_id.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_config.h"

// Shared by the labeler's tests: a temporary model directory with a model
// description (the resolver of the acoustic model's parameters) and its
// enrollment parameters, log capture, and a brute-force scorer.
namespace rlabel_test {

using acoustic_fixture::PrototypeSet;
using acoustic_fixture::ProtoFiles;
using acoustic_fixture::StanzaLine;

// B = D = 3, P = 2, N1/N2/N3 = 2/4/8, four labels.
inline acoustic_fixture::VectorSetOptions SmallOptions(uint64_t seed = 7) {
  return acoustic_fixture::SmallVectorSetOptions(seed);
}

inline PrototypeSet SmallSet(uint64_t seed = 7) {
  return acoustic_fixture::GenerateVectorSet(SmallOptions(seed));
}

// The labels of one frame, best first, as a brute-force scorer ranks them:
// every L3 prototype scored, the best score per label, a full sort.
inline std::vector<int> BruteForceLabels(const PrototypeSet& set, const float* x, int max_ranks) {
  const int B = set.bands;
  const int P = set.band_prots;
  std::vector<float> atoms(static_cast<std::size_t>(B) * P);
  for (int b = 0; b < B; ++b) {
    int first = 0;
    int count = 0;
    rlabel::BandDimensions(b, B, set.dim, &first, &count);
    for (int j = 0; j < P; ++j) {
      float s = set.bp[b * P + j];
      for (int d = first; d < first + count; ++d)
        s += set.bv[d * P + j] * x[d] * (x[d] + set.bm[d * P + j]);
      atoms[b * P + j] = s;
    }
  }
  std::vector<float> best(static_cast<std::size_t>(set.label_words), 0.0f);
  std::vector<bool> seen(best.size(), false);
  const auto& l3 = set.level[2];
  for (int q = 0; q < l3.count; ++q) {
    float s = 0.0f;
    for (int b = 0; b < B; ++b) s += atoms[b * P + l3.index[static_cast<std::size_t>(q) * B + b]];
    s = 0.5f * (s + l3.priors[q]);
    const int label = set.l3map[q];
    if (!seen[label] || s > best[label]) best[label] = s;
    seen[label] = true;
  }
  std::vector<int> labels;
  for (int l = 0; l < static_cast<int>(best.size()); ++l)
    if (seen[l]) labels.push_back(l);
  std::stable_sort(labels.begin(), labels.end(),
                   [&](int a, int b) { return best[a] > best[b]; });
  if (static_cast<int>(labels.size()) > max_ranks) labels.resize(max_ranks);
  return labels;
}

// A frame's output list as a vector of label ids.
inline std::vector<int> Labels(const int16_t* list) {
  return std::vector<int>(list + 1, list + 1 + list[0]);
}

class RLabelTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kEngSig = 0xc0000000u | 0x03000000u;

  void SetUp() override {
    LoggerP->Set_Log_Level(kEngSig, 2);
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("\n");
    LoggerP->Unlock();
    cap_.clear();
  }

  std::string Path(const std::string& name) const { return dir_.file(name); }
  ProtoFiles At(const std::string& name, const std::string& version = "0",
                const std::string& cluster = "") const {
    return ProtoFiles{dir_.path(), name, cluster, version};
  }

  // The model description model.aid: extra lines, then "Files"
  // "Enroll-Parameters" naming enroll.enp, which holds n3 (none when n3 < 0).
  std::unique_ptr<Resolve> Model(const std::vector<StanzaLine>& extra, int n3) {
    std::vector<StanzaLine> lines = extra;
    lines.push_back({"Files", "Enroll-Parameters", "enroll.enp"});
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(Path("model.aid"),
                                                  acoustic_fixture::StanzaText(lines)));
    std::vector<StanzaLine> enroll = {{"Script", "Other", "1"}};
    if (n3 >= 0) enroll.push_back({"Script", "Cluster Prototypes Level 3", std::to_string(n3)});
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(Path("enroll.enp"),
                                                  acoustic_fixture::StanzaText(enroll)));
    auto r = std::make_unique<Resolve>("model", 14, 30);
    EXPECT_EQ(r->open(Path("model.aid").c_str(), kStanzaReadOnly), 0);
    return r;
  }

  int Count(const MessageId& id) const { return fixtures::Count(cap_, id); }
  int Identified() const { return static_cast<int>(fixtures::Identified(cap_)); }
  bool Traced(const std::string& needle) const { return fixtures::Traced(cap_, needle); }
  std::string Dump() const { return fixtures::Dump(cap_); }

  Morvind holder_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
};

}  // namespace rlabel_test
