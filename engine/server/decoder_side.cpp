/*
 * Keeps the decoder the server core calls in a single seam; fetching and replacing it both go
 * through there.
 */
#include "server/decoder_side.h"

#include "foundation/seam.h"

namespace {
constinit Seam<DecoderSide> g_decoder_side_seam("decoder side (DecoderSide)");
const SeamEntry g_decoder_side_entry(g_decoder_side_seam);
}  // namespace

DecoderSide& DC_Side() { return g_decoder_side_seam.Get(); }

DecoderSide* InstallDecoderSide(DecoderSide* side) { return g_decoder_side_seam.Install(side); }
