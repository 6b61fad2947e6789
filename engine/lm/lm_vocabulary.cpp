/*
 * Keeps the installed vocabulary table in a seam and supplies a default named lookup that finds
 * nothing.
 */
#include "lm/lm_vocabulary.h"

#include "foundation/seam.h"

namespace {
constinit Seam<LmVocabularies> g_lm_vocabularies_seam("language models' vocabulary table (LmVocabularies)");
const SeamEntry g_lm_vocabularies_entry(g_lm_vocabularies_seam);
}  // namespace

// CacheWord reads the pair 0 and -1 as an unknown word.
int LmVocabularies::FindNamedWord(const char*, int, const char*, int& number) {
  number = -1;
  return 0;
}

LmVocabularies& ActiveLmVocabularies() { return g_lm_vocabularies_seam.Get(); }

LmVocabularies* InstallLmVocabularies(LmVocabularies* table) { return g_lm_vocabularies_seam.Install(table); }
