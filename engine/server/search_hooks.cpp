#include "server/search_hooks.h"

#include "foundation/seam.h"

namespace {
constinit Seam<SearchDecoder> g_search_decoder_seam("search decoder (SearchDecoder)");
const SeamEntry g_search_decoder_entry(g_search_decoder_seam);
}  // namespace

SearchDecoder& ActiveSearchDecoder() { return g_search_decoder_seam.Get(); }

SearchDecoder* InstallSearchDecoder(SearchDecoder* decoder) { return g_search_decoder_seam.Install(decoder); }
