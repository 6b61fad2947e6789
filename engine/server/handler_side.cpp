/*
 * Keeps the request handlers the client table calls in a single seam; fetching and replacing them
 * both go through there.
 */
#include "server/handler_side.h"

#include "foundation/seam.h"

namespace {
constinit Seam<HandlerSide> g_handler_side_seam("request handlers' side (HandlerSide)");
const SeamEntry g_handler_side_entry(g_handler_side_seam);
}  // namespace

HandlerSide& Handler_Side() { return g_handler_side_seam.Get(); }

HandlerSide* InstallHandlerSide(HandlerSide* side) { return g_handler_side_seam.Install(side); }
