/*
 * Holds the installed cache service in a seam, so the server core can call it without knowing the
 * implementation.
 */
#include "server/lm_cache_side.h"

#include "foundation/seam.h"

namespace {
constinit Seam<LmCacheSide> g_lm_cache_seam("language-model cache side (LmCacheSide)");
const SeamEntry g_lm_cache_entry(g_lm_cache_seam);
}  // namespace

LmCacheSide& LMC_Side() { return g_lm_cache_seam.Get(); }

LmCacheSide* InstallLmCacheSide(LmCacheSide* side) { return g_lm_cache_seam.Install(side); }
