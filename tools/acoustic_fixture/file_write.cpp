/*
 * Puts fixture bytes on disk through a temporary file that is renamed over the target, and
 * separately formats stanza lines as text for a caller to write.
 */
#include "acoustic_fixture/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace acoustic_fixture {

namespace {

bool WriteAllBytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal before any byte was written is no failure; a short write just advances done and
    // loops.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // The error code is not looked at: if a directory is missing, the open below fails and reports
  // it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllBytes(fd, bytes);
  // close stands first so that the descriptor is released even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::string StanzaText(const std::vector<StanzaLine>& lines) {
  // Stanzas in order of first appearance, tags in the order given.
  std::vector<std::string> order;
  for (const StanzaLine& l : lines) {
    bool seen = false;
    // Linear search keeps first-appearance order, which a sorted set would lose.
    for (const std::string& s : order) seen = seen || s == l.stanza;
    if (!seen) order.push_back(l.stanza);
  }
  std::string out;
  for (const std::string& s : order) {
    out += s + ":\n";
    for (const StanzaLine& l : lines)
      if (l.stanza == s) out += "\t" + l.tag + "\t= " + l.value + "\n";
  }
  return out;
}

}  // namespace acoustic_fixture
