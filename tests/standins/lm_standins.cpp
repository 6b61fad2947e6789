// The language models' sink of implicit-enable records filled with one that
// records nothing, at the default weight. Installed before main.

#include "lm/lm_list.h"

namespace {

class NoImplicitSink final : public LmImplicitSink {
 public:
  int LmWeight() override { return 256; }
  void ImplicitEnable(int, short, int, int, int, int, short, int) override {}
};

NoImplicitSink g_no_implicit_sink;

struct LmStandIns {
  LmStandIns() { InstallLmImplicitSink(&g_no_implicit_sink); }
};

LmStandIns g_lm_standins;

}  // namespace
