#include "lm/lm_vocabulary.h"

namespace {

class NoVocabularies final : public LmVocabularies {
 public:
  LmVocabulary* ByNumber(int) override { return nullptr; }
  int FindWord(int, const char*) override { return -1; }
};

NoVocabularies g_none;
LmVocabularies* g_installed = nullptr;

}  // namespace

int LmVocabularies::FindNamedWord(const char*, int, const char*, int& number) {
  number = -1;
  return 0;
}

LmVocabularies& ActiveLmVocabularies() { return g_installed != nullptr ? *g_installed : g_none; }

LmVocabularies* InstallLmVocabularies(LmVocabularies* table) {
  LmVocabularies* old = g_installed;
  g_installed = table;
  return old;
}
