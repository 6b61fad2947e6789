/*
 * Gives the server core a cache service that is never null: the installed one, or a do-nothing
 * object while none is installed.
 */
#include "server/absent_lm.h"

namespace {

class NoLmCache final : public LmCacheSide {
 public:
  void Reset_Cache() override {}
  void Merge_Cache() override {}
};

NoLmCache g_no_cache;
LmCacheSide* g_cache = nullptr;

}  // namespace

LmCacheSide& LMC_Side() { return g_cache ? *g_cache : g_no_cache; }

LmCacheSide* InstallLmCacheSide(LmCacheSide* side) {
  LmCacheSide* previous = g_cache;
  g_cache = side;
  return previous;
}
