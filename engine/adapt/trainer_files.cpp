#include "adapt/trainer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include "adapt/fmllrhelper.h"
#include "foundation/fd_io.h"
#include "foundation/stored_file.h"

namespace adapt {

namespace {

// Which file, and which state of it: a rewrite in place changes the times,
// a replacement the inode.
using FileKey = std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;

FileKey KeyOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec),
          st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec),
          st.st_ctim.tv_nsec};
}

struct Held {
  std::mutex mutex;
  std::map<FileKey, std::weak_ptr<const std::vector<unsigned char>>> files;
};

// Never destroyed: trainers released at exit may still look.
Held& Files() {
  static Held* held = new Held;
  return *held;
}

// Reads the whole of fd (size bytes by its stat): 0, or -2.
int ReadWhole(int fd, std::size_t size, std::vector<unsigned char>* bytes) {
  bytes->resize(size);
  // One byte more than announced finds a file that grew meanwhile.
  unsigned char extra = 0;
  if (ReadFull(fd, bytes->data(), size) != static_cast<long long>(size) ||
      ReadFull(fd, &extra, 1) != 0) {
    bytes->clear();
    return -2;
  }
  return 0;
}

}  // namespace

int SharedModelFile(const char* path, SharedModelImage* out) {
  out->reset();
  if (path == nullptr) return -1;
  // Model files may be links into an install; what they lead to must be a
  // regular file, opened without waiting.
  ScopedFd fd(OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return -1;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxModelFileBytes) return -2;
  const FileKey key = KeyOf(st);
  Held& held = Files();
  {
    std::lock_guard<std::mutex> hold(held.mutex);
    auto it = held.files.find(key);
    if (it != held.files.end()) {
      if (SharedModelImage live = it->second.lock()) {
        *out = std::move(live);
        return 0;
      }
    }
  }
  // Read outside the lock: a slow disk holds up no other session.
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  if (ReadWhole(fd.get(), static_cast<std::size_t>(st.st_size), bytes.get()) != 0) return -2;
  // A file changed while read is not shared under its earlier state.
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || KeyOf(after) != key) return -2;
  SharedModelImage image = std::move(bytes);
  std::lock_guard<std::mutex> hold(held.mutex);
  // Entries of files nobody holds go; their count is what exists.
  for (auto it = held.files.begin(); it != held.files.end();)
    it = it->second.expired() ? held.files.erase(it) : std::next(it);
  auto [it, added] = held.files.emplace(key, image);
  if (!added) {
    // Another session read it meanwhile: take its copy when still held.
    if (SharedModelImage live = it->second.lock())
      image = std::move(live);
    else
      it->second = image;
  }
  *out = std::move(image);
  return 0;
}

std::size_t SharedModelFilesHeld() {
  Held& held = Files();
  std::lock_guard<std::mutex> hold(held.mutex);
  std::size_t n = 0;
  for (const auto& [key, file] : held.files) n += file.expired() ? 0 : 1;
  return n;
}

}  // namespace adapt
