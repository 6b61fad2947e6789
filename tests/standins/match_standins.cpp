// The fast match's vocabulary table for a program without vocabularies:
// none exists unless a vocabulary table installs itself. Installed before
// main.

#include "match/match_vocabularies.h"
#include "standins/install_if_empty.h"

namespace {

class NoMatchVocabularies final : public MatchVocabularies {
 public:
  Entry Get(int) const override { return {}; }
};

struct MatchStandIns {
  NoMatchVocabularies vocabularies;

  MatchStandIns() { InstallIfEmpty(InstallMatchVocabularies, static_cast<MatchVocabularies*>(&vocabularies)); }
};

// Never destroyed: static objects that go after it may still reach the seams.
MatchStandIns* const g_match_standins = new MatchStandIns();

}  // namespace
