// The language models' seams filled for a program without the front door
// and without vocabularies: implicit-enable records go nowhere at the
// default weight, and no vocabulary exists unless a vocabulary table
// installs itself. Installed before main.

#include "lm/lm_list.h"
#include "lm/lm_vocabulary.h"
#include "standins/install_if_empty.h"

namespace {

class NoImplicitSink final : public LmImplicitSink {
 public:
  int LmWeight() override { return 256; }
  void ImplicitEnable(int, short, int, int, int, int, short, int) override {}
};

class NoLmVocabularies final : public LmVocabularies {
 public:
  LmVocabulary* ByNumber(int) override { return nullptr; }
  int FindWord(int, const char*) override { return -1; }
};

struct LmStandIns {
  NoImplicitSink sink;
  NoLmVocabularies vocabularies;

  LmStandIns() {
    InstallIfEmpty(InstallLmImplicitSink, static_cast<LmImplicitSink*>(&sink));
    InstallIfEmpty(InstallLmVocabularies, static_cast<LmVocabularies*>(&vocabularies));
  }
};

// Never destroyed: static objects that go after it may still reach the seams.
LmStandIns* const g_lm_standins = new LmStandIns();

}  // namespace
