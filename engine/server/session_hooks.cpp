/*
 * Keeps the one process-wide slot through which session code reaches the installed decoder, and
 * forwards both lookup and installation to that slot.
 */
#include "server/session_hooks.h"

#include "foundation/seam.h"

namespace {
constinit Seam<SessionDecoder> g_session_decoder_seam("session acoustic data (SessionDecoder)");
const SeamEntry g_session_decoder_entry(g_session_decoder_seam);
}  // namespace

SessionDecoder& ActiveSessionDecoder() { return g_session_decoder_seam.Get(); }

SessionDecoder* InstallSessionDecoder(SessionDecoder* decoder) {
  return g_session_decoder_seam.Install(decoder);
}
