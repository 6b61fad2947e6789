#pragma once

// The engine's views as the host's tests script them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vitdec/viterbi_host.h"

namespace viterbi_host_fakes {

class Ranks : public vitdec::HostRankTables {
 public:
  Data data;
  const void* id = this;
  int loads = 0;
  Ranks() {
    data.floor = 0.01f;
    data.ranks = {0.5f, 0.2f, 0.1f};
    data.arc_count = 4;
  }
  const void* session() override { return id; }
  bool Load(Data* out) override {
    ++loads;
    *out = data;
    return true;
  }
};

// rows: frames 0 .. n-1 of speech; reads past them find silence, whose
// skip lands on skip_to and ends the utterance when end is set.
class Frames : public vitdec::HostLabelFrames {
 public:
  std::vector<int16_t> rows;
  int ranks = 3;
  int skip_to = 0;
  int end = 1;
  int utterance = 7;
  int reads = 0;

  int frames() const { return static_cast<int>(rows.size()) / ranks; }
  void Frame(std::vector<int16_t> row) {
    row.resize(static_cast<size_t>(ranks), row.back());
    rows.insert(rows.end(), row.begin(), row.end());
  }
  int Read(int from, const int16_t** labels, int* count) override {
    ++reads;
    if (from >= frames()) return kSilence;
    *count = std::min(16, frames() - from);
    *labels = rows.data() + static_cast<size_t>(from) * static_cast<size_t>(ranks);
    return kRead;
  }
  int Skip(int* frame) override {
    *frame = std::max(skip_to, *frame);
    return end;
  }
  int ranks_per_frame() override { return ranks; }
  int utterance_number() override { return utterance; }
};

class Cores : public vitdec::HostCores {
 public:
  std::vector<vitdec::HostCore> list;
  void Enabled(std::vector<vitdec::HostCore>* out) override { *out = list; }
  void Add(vitdec::ViteCore* core, const char* name, int number) {
    list.push_back({core, core, name, number});
  }
};

}  // namespace viterbi_host_fakes
