#include "match/match_vocabularies.h"

namespace {

class NoVocabularies final : public MatchVocabularies {
 public:
  Entry Get(int) const override { return {}; }
};

NoVocabularies g_none;
MatchVocabularies* g_installed = nullptr;

}  // namespace

MatchVocabularies& ActiveMatchVocabularies() {
  return g_installed ? *g_installed : static_cast<MatchVocabularies&>(g_none);
}

MatchVocabularies* InstallMatchVocabularies(MatchVocabularies* table) {
  MatchVocabularies* prev = g_installed;
  g_installed = table;
  return prev;
}
