// Speech user archive reader fuzz target: restores arbitrary bytes as the
// archive of an existing user in a users root of its own. Whatever the
// bytes, nothing outside the users root changes, no hidden staging
// directory stays behind, and a refused archive leaves the user as it was.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/morvind.h"
#include "foundation/sysvars.h"
#include "handlers/user_archive.h"
#include "protocol/return_codes.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

constexpr const char* kUser = "fuzzuser";
using fuzz_util::Check;
using fuzz_util::Level;
using fuzz_util::WriteAll;

void EmptyDirectory(const std::string& dir) {
  for (const auto& [name, what] : Level(dir)) {
    std::string path = dir + "/" + name;
    if (what == "<dir>")
      rmdir(path.c_str());
    else
      unlink(path.c_str());
  }
}

struct Tree {
  std::string base;
  std::string users;
  std::string user_dir;
  std::string archive;
  std::string outside;
};

const Tree& TheTree() {
  static Tree t = [] {
    Tree t;
    t.base = fuzz_util::ScratchDirectory("/tmp/user_archive_fuzz.XXXXXX");
    t.users = t.base + "/users";
    t.user_dir = t.users + "/" + kUser;
    t.archive = t.base + "/in.arc";
    t.outside = t.base + "/outside";
    Check(mkdir(t.users.c_str(), 0775) == 0);
    Check(mkdir(t.outside.c_str(), 0775) == 0);
    Check(WriteAll(t.outside + "/keep", "outside", 7));
    setenv("SPCH_USERS", t.users.c_str(), 1);
    sysvend();
    return t;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Tree& t = TheTree();

  // The user as it was before each restore.
  mkdir(t.user_dir.c_str(), 0775);
  EmptyDirectory(t.user_dir);
  Check(WriteAll(t.user_dir + "/" + kUser + ".uid", "old user file", 13));
  Check(WriteAll(t.user_dir + "/old.dat", "old data", 8));
  Check(WriteAll(t.archive, data, size));
  const auto before_user = Level(t.user_dir);
  const auto before_outside = Level(t.outside);

  int rc = ExtractArchive(kUser, t.archive.c_str());
  Check(rc == 0 || rc == TQ_RC_SERVER_FILE_OPEN_ERROR || rc == TQ_RC_SERVER_FILE_WRITE_ERROR ||
        rc == TQ_RC_SERVER_FILE_READ_ERROR || rc == TQ_RC_SERVER_PROCESS_ERROR ||
        rc == TQ_RC_BAD_USERID || rc == TQ_RC_SERVER_MALLOC_ERROR);

  // Only the user's directory is in the users root: no staging left.
  const auto users = Level(t.users);
  Check(users.size() == 1 && users.count(kUser) == 1 && users.at(kUser) == "<dir>");
  Check(Level(t.outside) == before_outside);
  const auto base = Level(t.base);
  Check(base.size() == 3);
  if (rc != 0) Check(Level(t.user_dir) == before_user);
  for (const auto& [name, what] : Level(t.user_dir)) Check(what != "<dir>" && what != "<other>");
  return 0;
}
