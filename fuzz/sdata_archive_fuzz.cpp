// Speech-data archive reader fuzz target: restores arbitrary bytes into the
// data directory of a session of its own. The harness stores the input's
// length as its end offset and its right CRC, so that the blocks are
// parsed. Whatever the bytes, nothing outside the session directory
// changes, only plain files appear in it, and a refused archive leaves the
// session as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "fuzz_util.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_format.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;
using fuzz_util::Level;
using fuzz_util::WriteAll;

struct Tree {
  std::string base;
  std::string session;
  std::string archive;
  std::string outside;
};

const Tree& TheTree() {
  static Tree t = [] {
    Tree t;
    t.base = fuzz_util::ScratchDirectory("/tmp/sdata_archive_fuzz.XXXXXX");
    t.session = t.base + "/session";
    t.archive = t.base + "/in.arc";
    t.outside = t.base + "/outside";
    Check(mkdir(t.session.c_str(), 0775) == 0);
    Check(mkdir(t.outside.c_str(), 0775) == 0);
    Check(WriteAll(t.outside + "/keep", "outside", 7));
    // A link out of the session directory that a target must not follow.
    Check(symlink((t.outside + "/keep").c_str(), (t.session + "/3.alt").c_str()) == 0);
    return t;
  }();
  return t;
}

Session& TheSession() {
  static Session* s = [] {
    auto* session = new Session();
    Check(session->setSessionPath(TheTree().session.c_str()) == 0);
    return session;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Tree& t = TheTree();
  Session& session = TheSession();
  CurrentSession current(&session);

  // The session as it was before each restore: utterance 1 with one file.
  for (const auto& [name, what] : Level(t.session)) {
    if (name != "3.alt") unlink((t.session + "/" + name).c_str());
  }
  Check(WriteAll(t.session + "/1.cep", "old cepstra", 11));
  session.ResetUtterances();
  session.Define_Utterance(1);
  session.turn().utterance = 4;

  std::vector<uint8_t> bytes(data, data + size);
  if (size >= sdata::kHeaderSize) {
    wire::StoreU32(bytes.data() + sdata::kEndAt, static_cast<uint32_t>(size));
    uint32_t crc = 0;
    Check(sdata::Crc(0, bytes.data(), sdata::kCrcAt, &crc));
    Check(sdata::Crc(crc, bytes.data() + sdata::kHeaderSize, size - sdata::kHeaderSize, &crc));
    wire::StoreU32(bytes.data() + sdata::kCrcAt, crc);
  }
  Check(WriteAll(t.archive, bytes.data(), bytes.size()));
  const auto before_session = Level(t.session);
  const auto before_outside = Level(t.outside);

  // The version word picks the mode, so that both are reached.
  const uint32_t flags =
      sdata::kFlagAnyVersion | (size > 8 && (data[8] & 1) ? sdata::kFlagAppend : 0);
  uint32_t version = 0;
  uint32_t offset = 0;
  const int rc = Restore_Archive(t.archive, t.session, 11, flags, 0, &version, &offset);
  Check(rc == 0 || rc == TQ_RC_SERVER_FILE_OPEN_ERROR || rc == TQ_RC_SERVER_FILE_WRITE_ERROR ||
        rc == TQ_RC_SERVER_FILE_READ_ERROR || rc == TQ_RC_SERVER_MALLOC_ERROR ||
        rc == TQ_RC_BAD_VALUE);

  Check(Level(t.outside) == before_outside);
  const auto base = Level(t.base);
  Check(base.size() == 3);
  const auto after = Level(t.session);
  // Below a header, or an archive with no data file refused: the session
  // keeps what it had.
  if (size < sdata::kHeaderSize || rc == TQ_RC_BAD_VALUE) Check(after == before_session);
  for (const auto& [name, what] : after) Check(what != "<dir>");
  // Every listed utterance is a 16-bit tag's utterance.
  int index = -1;
  for (int u = session.Find_NextUtterance(index); u != -1; u = session.Find_NextUtterance(index))
    Check(u >= 1 && u <= 0xffff);
  session.turn() = {};
  return 0;
}
