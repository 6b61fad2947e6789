#include "server/session_hooks.h"

namespace {

class AbsentDecoder final : public SessionDecoder {
 public:
  int LoadProtData(Session&, int, const char*) override { return -3; }
  void UnloadProtData(Session&, int) override {}
};

AbsentDecoder g_absent;
SessionDecoder* g_installed = nullptr;

}  // namespace

SessionDecoder& ActiveSessionDecoder() {
  return g_installed ? *g_installed : static_cast<SessionDecoder&>(g_absent);
}

SessionDecoder* InstallSessionDecoder(SessionDecoder* decoder) {
  SessionDecoder* prev = g_installed;
  g_installed = decoder;
  return prev;
}
