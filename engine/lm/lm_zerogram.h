#pragma once

#include <cstdint>
#include <vector>

#include "lm/lm_base.h"

// Every word of the vocabulary equally likely. What it decides per path is
// whether the path may go on into the vocabulary at all, by the
// vocabulary's type, the decoding mode and where the path ends.
class LM_Zerogram final : public LM_Base {
 public:
  static constexpr uint32_t kDictation = 0x1;
  static constexpr uint32_t kSystem = 0x100;  // the engine's silence vocabulary
  static constexpr uint32_t kAttention = 0x200;
  // Like path of a path that may enter and must not start with word 0.
  static constexpr int kNotWordZero = -2;
  static constexpr int kEnteredImplicitly = -1;

  explicit LM_Zerogram(int typeBits);

  int Fetch(LM_List* list, pathx* paths, int first, int nested) override;
  int Lookup(LM_List* list, int vocabulary, short path, int count, int* words, short weight,
             short* scores) override;
  short Complete(sel* selection) override;

  int LikePath(int path) const;

 private:
  int FetchNested(pathx* paths, int first);
  int FetchSystem(pathx* paths, int begin, int end);
  int FetchDictation(pathx* paths, int begin, int end);
  int FetchCommand(pathx* paths, int begin, int end);
  void UpdateScore();
  void TraceRange(int begin, int end, const char* label) const;

  std::vector<int32_t> like_;
  int32_t type_bits_;
};

// Registers the uniform model in the constructor table.
void RegisterZerogram();
