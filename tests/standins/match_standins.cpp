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

MatchStandIns g_match_standins;

}  // namespace
