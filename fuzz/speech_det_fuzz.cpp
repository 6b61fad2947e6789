// Speech detector fuzz target: loads models, PCA matrix and class maps from
// arbitrary bytes, then decides frames with what loaded. The input is a
// "PKG1" package: entries "mod", "map", "p2p", "p2c" are named as package
// entries (parsed where they lie, at any alignment), entries "dmo", "dma",
// "dpp", "dpc" become plain files. Whatever the bytes, loading either
// refuses them or gives a detector whose every read stays in its data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "frontend/rlabel_le.h"
#include "frontend/rlabel_speech_sink.h"
#include "frontend/speech_det.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;
using fuzz_util::WriteAll;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/speech_det_fuzz.XXXXXX");
  return dir;
}

struct Item {
  const char* tag;
  const char* entry;  // named as "[entry]"
  const char* disk;   // written to a plain file
};
constexpr Item kItems[] = {
    {SpeechDet::kModelsTag, "mod", "dmo"},
    {SpeechDet::kClassMapTag, "map", "dma"},
    {SpeechDet::kPhoneMapTag, "p2p", "dpp"},
    {SpeechDet::kPhoneClassTag, "p2c", "dpc"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& dir = Dir();
  PackageReader package;
  if (package.Open(data, size) != kPackageOk) return 0;

  // The labeler's prototype count: the class map's size, else the phone
  // map's count, kept small.
  int32_t prots = 8;
  std::string files = "Files:\n";
  for (const Item& item : kItems) {
    const std::string path = dir + "/" + item.disk;
    unlink(path.c_str());
    PackageEntry e;
    const int disk = package.Find(item.disk);
    const int entry = package.Find(item.entry);
    if (entry > 0 && package.Entry(entry, &e)) {
      files += std::string("\t") + item.tag + "\t= [" + item.entry + "]\n";
    } else if (disk > 0 && package.Entry(disk, &e)) {
      Check(WriteAll(path, e.data, e.length));
      files += std::string("\t") + item.tag + "\t= " + item.disk + "\n";
    } else {
      continue;
    }
    if (item.tag == SpeechDet::kClassMapTag) prots = static_cast<int32_t>(e.length);
    if (item.tag == SpeechDet::kPhoneMapTag && e.length >= 4) prots = rlabel::LoadI32(e.data);
  }
  if (prots < 0 || prots > 4096) return 0;
  files += "Parameters:\n\tSigPro_SpchDet_Window_Length\t= 3\n";

  Resolve model("fuzz", 8, 10);
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(size), data);
  if (model.open((dir + "/model.aid").c_str(), std::move(image), static_cast<int>(files.size()),
                 files.c_str()) != 0)
    return 0;

  constexpr int kRow = 6;
  std::vector<unsigned char> priors(static_cast<std::size_t>(prots) * 4 + 1, 0);
  SpeechDetLabeler labeler;
  labeler.priors = rlabel::LeFloats(priors.data() + 1, prots);
  labeler.numProts = prots;
  labeler.rowLength = kRow;
  SpeechDet det;
  if (det.init_speechDetection(&model, labeler) != 0) return 0;
  Check(det.numModels() >= 1 && det.numClasses() == det.numModels());
  Check(det.pcaCols() == SpeechDet::kObservations + 3 * det.numModels());
  Check(det.init_Storage(8, 8, nullptr) == 0);
  det.active = 1;
  det.initialize_cell(1);

  std::vector<float> scores(4 * kRow);
  std::vector<int32_t> ids(4 * kRow);
  uint32_t x = static_cast<uint32_t>(size) * 2654435761u;
  for (int i = 0; i < 4 * kRow; ++i) {
    x = x * 1664525u + 1013904223u;
    scores[i] = -static_cast<float>(x >> 20) / 64.0f;
    ids[i] = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(prots + 1)) - 1;
  }
  const int32_t counts[4] = {kRow, 3, 0, 1};
  const float floors[4] = {-40, -30, -20, -10};
  for (int call = 0; call < 4; ++call) {
    det.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
    const int32_t* d = det.findSpeech(nullptr, nullptr);
    Check(d != nullptr);
    for (int t = 0; t < 4; ++t) Check(d[t] == 0 || d[t] == 1);
  }
  return 0;
}
