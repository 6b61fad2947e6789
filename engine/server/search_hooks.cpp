#include "server/search_hooks.h"

namespace {

class AbsentSearch final : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

AbsentSearch g_absent_search;
SearchDecoder* g_installed_search = nullptr;

}  // namespace

SearchDecoder& ActiveSearchDecoder() {
  return g_installed_search ? *g_installed_search : static_cast<SearchDecoder&>(g_absent_search);
}

SearchDecoder* InstallSearchDecoder(SearchDecoder* decoder) {
  SearchDecoder* prev = g_installed_search;
  g_installed_search = decoder;
  return prev;
}
