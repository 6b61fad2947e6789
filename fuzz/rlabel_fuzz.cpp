// Prototype labeler fuzz target: loads a prototype set from arbitrary
// records, package entries and disk files, then labels frames with it.
// The input is a "PKG1" package (layout of the entries:
// tools/acoustic_fixture/rlabel_fuzz_seeds.h): entries the model description
// names are used in place, the others become disk files. Whatever the bytes,
// loading either refuses them or gives a labeler whose every read stays in
// its data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/rlabel_fuzz_seeds.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_le.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;
using fuzz_util::Check;
using fuzz_util::WriteAll;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/rlabel_fuzz.XXXXXX");
  return dir;
}

// N3 of a configuration record, so that the enrollment check passes.
int32_t N3Of(const PackageEntry& e) {
  return e.length >= 20 ? rlabel::LoadI32(e.data + 16) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& dir = Dir();
  PackageReader package;
  if (package.Open(data, size) != kPackageOk) return 0;

  std::string files = "Files:\n\tEnroll-Parameters\t= " + dir + "/enroll.enp\n";
  int32_t n3 = 0;
  const auto& items = acoustic_fixture::RLabelFuzzItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const acoustic_fixture::FuzzItem& item = items[i];
    const bool config = i == 0;
    const std::string path = dir + "/f" + item.disk_suffix;
    unlink(path.c_str());
    PackageEntry e;
    const int disk = package.Find(item.disk_entry);
    if (disk > 0 && package.Entry(disk, &e)) {
      Check(WriteAll(path, e.data, e.length));
      if (config) n3 = N3Of(e);
    }
    const int entry = item.package_entry ? package.Find(item.package_entry) : 0;
    if (entry > 0 && item.tag != nullptr && package.Entry(entry, &e)) {
      files += std::string("\t") + item.tag + "\t= [" + item.package_entry + "]\n";
      if (config) n3 = N3Of(e);
    }
  }
  const std::string enroll = "Script:\n\tCluster Prototypes Level 3\t= " + std::to_string(n3) + "\n";
  Check(WriteAll(dir + "/enroll.enp", enroll.data(), enroll.size()));

  Resolve model("fuzz", 14, 30);
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(size), data);
  if (model.open((dir + "/model.aid").c_str(), std::move(image), static_cast<int>(files.size()),
                 files.c_str()) != 0)
    return 0;

  RLabel3 labeler;
  if (labeler.init(dir.c_str(), "f", -1, "0", 20, &model, 1) != 0) return 0;
  const int dim = labeler.get_dim();
  Check(dim >= 1 && labeler.get_RankSize() > 0);
  std::vector<float> frames(static_cast<std::size_t>(RLabel3::kFrames) * dim);
  uint32_t x = static_cast<uint32_t>(size) * 2654435761u;
  for (float& v : frames) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(x >> 8) % 2000) / 100.0f;
  }
  const int16_t* out[RLabel3::kFrames];
  const int knobs[] = {1, -1, -101, 4, 2};
  labeler.InitClusterProb();
  for (int call = 0; call < 5; ++call) {
    labeler.twistKnob(knobs[call]);
    Check(labeler.compute(frames.data(), out) == 0);
    for (const int16_t* list : out) Check(list[0] >= 0 && list[0] <= 20);
  }
  labeler.set_shared_acoustic(labeler.numAMClusters() - 1, 1);
  Check(labeler.compute(frames.data(), out) == 0);
  // A reload to a cluster whose files are missing keeps the prototypes it
  // had, and frames keep their labels.
  const int cluster = labeler.QueryCluster();
  if (labeler.init(7, 20, &model) != 0) {
    Check(labeler.loaded() && labeler.QueryCluster() == cluster);
    Check(labeler.compute(frames.data(), out) == 0);
    for (const int16_t* list : out) Check(list[0] >= 0 && list[0] <= 20);
  }
  // Reloading reads the same names again (no cluster number).
  if (labeler.init(0, 20, &model) == 0) Check(labeler.compute(frames.data(), out) == 0);
  return 0;
}
