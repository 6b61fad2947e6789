// What the stored-file door costs over the plain open it stands in for: an
// open and close of a small user file, a plain open, the door as it was
// (fstat, then two fcntl calls to clear O_NONBLOCK), the door as it is (one
// fstat that also gives the size), and a whole stanza read (open, fstat,
// read, parse) with its own size check before and the door's size now.
//
// Target: the door within a few percent of the plain open plus one fstat.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/stanza.h"
#include "foundation/stored_file.h"

namespace {

// A small user file in a directory of its own, removed at exit.
class UserFile {
 public:
  UserFile() {
    char dir[] = "/tmp/kel-bench-XXXXXX";
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
    path_ = dir_ + "/demo.uid";
    const std::string text = "Info:\n\tname\t= demo\n\tteam\t= red\nDefaults:\n\ttask\t= toy\n";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  ~UserFile() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

const UserFile& File() {
  static const UserFile file;
  return file;
}

void BM_PlainOpen(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(File().path(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("no file");
      return;
    }
    ::close(fd);
  }
}
BENCHMARK(BM_PlainOpen);

// The door as it was: the open, an fstat for the regular check, and
// O_NONBLOCK cleared again with two fcntl calls.
void BM_DoorBefore(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(File().path(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      state.SkipWithError("no file");
      return;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    ::close(fd);
  }
}
BENCHMARK(BM_DoorBefore);

void BM_DoorNow(benchmark::State& state) {
  for (auto _ : state) {
    off_t size = 0;
    const int fd =
        OpenStoredFile(File().path(), O_RDONLY, StoredLinks::kRefuse, kStanzaFileBound, &size);
    if (fd < 0) {
      state.SkipWithError("no file");
      return;
    }
    benchmark::DoNotOptimize(size);
    ::close(fd);
  }
}
BENCHMARK(BM_DoorNow);

// A whole user file read and parsed, as a database request does.
void BM_StanzaRead(benchmark::State& state) {
  for (auto _ : state) {
    Stanza s;
    if (s.open(File().path(), kStanzaReadOnly) != 0) {
      state.SkipWithError("no file");
      return;
    }
    benchmark::DoNotOptimize(s.Num_Stanzas());
  }
}
BENCHMARK(BM_StanzaRead);

}  // namespace
