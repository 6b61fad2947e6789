/*
 * Keeps the installed vocabulary table in one seam, so the match reaches it through the interface;
 * Install swaps the pointer and returns the previous one.
 */
#include "match/match_vocabularies.h"

#include "foundation/seam.h"

namespace {
constinit Seam<MatchVocabularies> g_match_vocabularies_seam("fast match's vocabulary table (MatchVocabularies)");
const SeamEntry g_match_vocabularies_entry(g_match_vocabularies_seam);
}  // namespace

MatchVocabularies& ActiveMatchVocabularies() { return g_match_vocabularies_seam.Get(); }

MatchVocabularies* InstallMatchVocabularies(MatchVocabularies* table) {
  return g_match_vocabularies_seam.Install(table);
}
