// Live front end fuzz target: what clients hand an initialised front end
// between utterances. The input is a sequence of records, each an
// operation byte, a 16-bit little-endian length and that many bytes (cut
// at the input's end): 0 a source setting text, 1 a mean vector for
// Set_Mnr_Value, 2 a pitch state for restorePitchState. Whatever comes, the
// front end answers with a result code and keeps its modes valid.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;
using fuzz_util::WriteAll;

constexpr const char* kUser = "fuzzer";
constexpr const char* kEnrollment = "enr1";

struct Host {
  Session session;
  std::unique_ptr<Resolve> resolve;
  std::unique_ptr<SigPro_Host> host;
};

Host& TheHost() {
  static Host* h = [] {
    const std::string base = fuzz_util::ScratchDirectory("/tmp/sig_pro_host_fuzz.XXXXXX");
    const std::string users = base + "/users";
    const std::string user_dir = users + "/" + kUser;
    const std::string models = base + "/models";
    Check(mkdir(users.c_str(), 0775) == 0);
    Check(mkdir(user_dir.c_str(), 0775) == 0);
    Check(mkdir(models.c_str(), 0775) == 0);
    const std::string eid = "Enroll:\n\tVersion = 01\nInfo:\n\tVersion = 10.0\n";
    Check(WriteAll(user_dir + "/" + kEnrollment + ".eid", eid.data(), eid.size()));
    setenv("SPCH_USERS", users.c_str(), 1);
    sysvend();
    acoustic_fixture::ModelSetOptions options;
    Check(acoustic_fixture::WriteModelSet(models, options));

    auto* made = new Host;  // lives for the process
    made->resolve = std::make_unique<Resolve>("acoustic", 14, 30);
    const std::string aid = acoustic_fixture::ModelSetPaths(models, options).aid;
    Check(made->resolve->open(aid.c_str(), kStanzaReadOnly) == 0);
    made->resolve->SetStanza("Parameters");
    made->session.setResolve(made->resolve.get());
    made->session.setAcousticId(options.id.c_str());
    made->session.setmsecs_per_frame(10.0);
    setSessionState(&made->session);
    made->host = std::make_unique<SigPro_Host>();
    Check(made->host->Connect() == 0);
    int labels = 0;
    int frames = 0;
    Check(made->host->Initialize(kUser, kEnrollment, labels, frames, nullptr) == 0);
    return made;
  }();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  SigPro_Host& host = *TheHost().host;
  std::vector<uint8_t> blob;
  size_t at = 0;
  while (at + 3 <= size) {
    const int op = data[at] % 3;
    size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    // A copy of exactly the length given, so any read past it is caught.
    blob.assign(data + at, data + at + length);
    at += length;
    const auto n = static_cast<int16_t>(length > 0x7fff ? 0x7fff : length);
    int rc = 0;
    switch (op) {
      case 0:
        rc = host.Set_Source(n, blob.data());
        Check(rc == 0 || rc == 110 || rc == 111);
        break;
      case 1:
        rc = host.Set_Mnr_Value(n, blob.data());
        break;
      default:
        rc = host.restorePitchState(n, blob.data());
        break;
    }
    int mode = -1;
    host.Query_Silence_Detection(&mode);
    Check(mode >= 0 && mode <= 3 && (mode != 2 || host.sildet_loaded));
  }
  return 0;
}
