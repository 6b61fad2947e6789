/*
 * Keeps the decoder hook in one file-local seam, so decoderHook() hands out what
 * InstallDecoderHook() last stored.
 */
#include "frontend/decoder_hook.h"

#include "foundation/seam.h"

namespace {
constinit Seam<DecoderHook> g_decoder_hook_seam("front end's decoder hook (DecoderHook)");
const SeamEntry g_decoder_hook_entry(g_decoder_hook_seam);
}  // namespace

DecoderHook* InstallDecoderHook(DecoderHook* hook) { return g_decoder_hook_seam.Install(hook); }

DecoderHook& decoderHook() { return g_decoder_hook_seam.Get(); }
