#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/rank_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"

namespace match_test {

// A model directory with a description ("model.ini": a "Parameters" stanza
// and the "Ranks" stanza) and the three rank files, toy data unless a test
// replaces the bytes or a key. A key set to "" is left out.
struct RankModel {
  explicit RankModel(int arcs = 4, int ranks = 5) : toy(acoustic_fixture::ToyRankFiles(arcs, ranks)) {
    tail = acoustic_fixture::RankTailBytes(toy.tails);
    prob = acoustic_fixture::RankProbBytes(toy.probabilities);
    trans = acoustic_fixture::TransProbBytes(toy.trans);
    keys = {{"Arcs_Per_Frame", std::to_string(ranks)},
            {"Num_Rank_Probs", std::to_string(ranks)},
            {"Min_Position_FM", std::to_string(toy.min_position)},
            {"Min_Position_DM", std::to_string(toy.min_position)},
            {"Tail_File", "model.tls"},
            {"Rank_Prob_File", "model.rnk"},
            {"Trans_Prob_File", "model.trn"}};
  }

  void Set(const std::string& key, const std::string& value) {
    for (auto& kv : keys)
      if (kv.first == key) kv.second = value;
  }

  // Writes the files and the package (when it has items) and opens a
  // resolver over the description; null when that fails.
  std::unique_ptr<Resolve> Open() {
    std::vector<acoustic_fixture::StanzaLine> lines = {{"Parameters", "Other", "1"}};
    for (const auto& kv : keys)
      if (!kv.second.empty()) lines.push_back({"Ranks", kv.first, kv.second});
    bool ok = fixtures::WriteFile(dir.file("model.ini"), acoustic_fixture::StanzaText(lines)) &&
              fixtures::WriteFile(dir.file("model.tls"), tail) &&
              fixtures::WriteFile(dir.file("model.rnk"), prob) &&
              fixtures::WriteFile(dir.file("model.trn"), trans);
    if (!package.empty()) ok = ok && acoustic_fixture::WritePackage(dir.file("model.pkg"), package);
    EXPECT_TRUE(ok);
    auto r = std::make_unique<Resolve>("rank test", 4, 1);
    if (!ok || r->open(dir.file("model.ini").c_str(), kStanzaReadOnly) != 0) return nullptr;
    return r;
  }

  fixtures::TempDir dir;
  acoustic_fixture::ToyRanks toy;
  std::string tail, prob, trans;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<acoustic_fixture::PackageItem> package;
};

}  // namespace match_test
