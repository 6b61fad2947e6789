#include "handlers/adapt_store.h"

namespace {

// No unsupervised script: nothing to keep or drop.
constexpr int kNoUnsupervisedScript = 1;

class AbsentAdaptStore final : public AdaptStore {
 public:
  int SaveAdaptation(uint32_t, int, const uint32_t*, uint32_t) override {
    return kNoUnsupervisedScript;
  }
  int DiscardAdaptation(const char*, const char*, int, int, const uint32_t*, uint32_t) override {
    return kNoUnsupervisedScript;
  }
};

AbsentAdaptStore g_absent;
AdaptStore* g_store = nullptr;

}  // namespace

AdaptStore& Adapt_Store() { return g_store ? *g_store : g_absent; }

AdaptStore* InstallAdaptStore(AdaptStore* store) {
  AdaptStore* previous = g_store;
  g_store = store;
  return previous;
}
