/*
 * Keeps phone lists in a map for the match tests: Add files a list under an id and Copy_Baseform
 * copies it out again, while the remaining lookups give fixed answers.
 */
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "match/baseform_view.h"

// Baseforms held by id, handed back as they were given.
namespace fmtest {

class FakeBaseforms : public BaseformView {
 public:
  // Adding an id a second time replaces its phones.
  void Add(int id, std::vector<int16_t> phones) { forms_[id] = std::move(phones); }

  const uint8_t* PPhones(int) override { return nullptr; }
  // Returns the number of phones copied, 0 for an unknown id; out must have room for the whole
  // list.
  int Copy_Baseform(int id, int16_t* out, int, int) override {
    auto it = forms_.find(id);
    if (it == forms_.end()) return 0;
    for (std::size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
    return static_cast<int>(it->second.size());
  }
  int Copy_BaseformX(int, const int16_t*, int16_t*) override { return 0; }
  int Set_Context(int, int) override { return 0; }
  int Set_ContextX(int, const uint8_t*, int) override { return 0; }
  const char* PoolName(int) override { return "fake"; }

 private:
  std::map<int, std::vector<int16_t>> forms_;
};

}  // namespace fmtest
