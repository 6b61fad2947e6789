#include "server/search_hooks.h"

namespace {

class AbsentSearch final : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

AbsentSearch g_absent;
SearchDecoder* g_installed = nullptr;

}  // namespace

SearchDecoder& ActiveSearchDecoder() {
  return g_installed ? *g_installed : static_cast<SearchDecoder&>(g_absent);
}

SearchDecoder* InstallSearchDecoder(SearchDecoder* decoder) {
  SearchDecoder* prev = g_installed;
  g_installed = decoder;
  return prev;
}
