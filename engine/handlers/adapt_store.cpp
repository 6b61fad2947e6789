/*
 * Routes fetching and replacing the adaptation store through one Seam, which constinit makes ready
 * before any dynamic initializer runs.
 */
#include "handlers/adapt_store.h"

#include "foundation/seam.h"

namespace {
constinit Seam<AdaptStore> g_adapt_store_seam("unsupervised-adaptation store (AdaptStore)");
const SeamEntry g_adapt_store_entry(g_adapt_store_seam);
}  // namespace

AdaptStore& Adapt_Store() { return g_adapt_store_seam.Get(); }

AdaptStore* InstallAdaptStore(AdaptStore* store) { return g_adapt_store_seam.Install(store); }
