#include "userdata/users_root_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/held_entries.h"
#include "foundation/stored_file.h"

namespace userdata {

namespace {

constexpr int kLockMode = 0664;
constexpr std::size_t kMostHolderText = 4096;

// What the holder wrote of itself; empty while it has not yet.
std::string HolderText(const std::string& file) {
  ScopedFd fd(OpenStoredFile(file.c_str(), O_RDONLY, StoredLinks::kRefuse));
  if (!fd.ok()) return std::string();
  std::string text(kMostHolderText, '\0');
  const long long got = ReadFull(fd.get(), text.data(), text.size());
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace

UsersRootHold Hold_Users_Root(const char* root, const std::string& run_directory, int* fd,
                              std::string* holder) {
  holder->clear();
  const std::string file = std::string(root != nullptr ? root : "") + "/" + kUsersRootLockFile;
  int held = -1;
  switch (HoldNamedFile(file, O_RDWR, kLockMode, &held)) {
    case NamedHold::kHeld:
      break;
    case NamedHold::kTaken: {
      const std::string text = HolderText(file);
      *holder = text.empty() ? "an engine just starting" : text;
      return UsersRootHold::kTaken;
    }
    case NamedHold::kFailed:
      *holder = file + ": " + std::strerror(errno);
      return UsersRootHold::kFailed;
  }
  const std::string text =
      "pid " + std::to_string(::getpid()) + ", run directory " + run_directory + "\n";
  if (::ftruncate(held, 0) != 0 || ::pwrite(held, text.data(), text.size(), 0) < 0) {
    // The lock holds all the same; only the description is missing.
  }
  *fd = held;
  return UsersRootHold::kHeld;
}

}  // namespace userdata
