/*
 * Plants real filesystem objects in temporary directories and checks how stored files are opened,
 * measured and picked as write targets. The read cases compare the descriptor, errno and the
 * reason text with a table of expected results. The write cases aim a link at a second directory,
 * try to write through it, then read that directory back to show nothing got through. The Stanza
 * class and the stdio openers are put through the same kinds of setup, so refusals are checked at
 * that level too. No state is shared between tests, since each builds its own directories.
 */
#include "foundation/stored_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "foundation/stanza.h"

namespace stored_file_test {

using Clock = std::chrono::steady_clock;

// What lies at a stored file's name, and how an open for reading must end.
TEST(OpenStoredFile, OpensOnlyRegularFilesAndNeverWaits) {
  fixtures::TempDir dir;
  const std::string regular = dir.file("eve.uid");
  ASSERT_TRUE(fixtures::WriteFile(regular, "Info:\n"));
  const std::string fifo = dir.file("fifo.uid");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string sub = dir.file("sub.uid");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string link = dir.file("link.uid");
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
  // Following a link must not skip the type check: this one leads to the FIFO and is expected to
  // fail just as the FIFO does.
  const std::string link_to_fifo = dir.file("linkfifo.uid");
  ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
  const std::string socket_path = dir.file("sock.uid");
  // Binding a Unix socket is what creates a socket file at the path. The descriptor stays open
  // until the end of the test, so the name belongs to a live listener while the rows run.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating zero: a path exactly as long as
  // sun_path would overrun it by one byte.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);

  const struct {
    // A reference is enough even for the /dev/null row: a temporary bound in brace initialization
    // of an aggregate lives as long as the array.
    const std::string& path;
    int flags;
    StoredLinks links;
    bool opens;
    // Read only when opens is false. EINVAL stands in rows where a plain non-blocking open could
    // succeed (a FIFO for reading, a directory, a device), so the refusal has to come from the
    // file's type. ENXIO and EISDIR are what the system's own open answers, for instance for a
    // FIFO opened write-only with no reader.
    int error;
    const char* why;
  } rows[] = {
      {regular, O_RDONLY, StoredLinks::kRefuse, true, 0, ""},
      {regular, O_RDWR, StoredLinks::kRefuse, true, 0, ""},
      {fifo, O_RDONLY, StoredLinks::kFollow, false, EINVAL, "a FIFO"},
      {fifo, O_RDWR, StoredLinks::kFollow, false, EINVAL, "a FIFO"},
      {fifo, O_WRONLY | O_APPEND, StoredLinks::kFollow, false, ENXIO, "a FIFO"},
      {sub, O_RDONLY, StoredLinks::kFollow, false, EINVAL, "a directory"},
      {std::string("/dev/null"), O_RDONLY, StoredLinks::kFollow, false, EINVAL, "a device"},
      {link, O_RDONLY, StoredLinks::kRefuse, false, ELOOP, "a symbolic link"},
      {link, O_RDONLY, StoredLinks::kFollow, true, 0, ""},
      {link_to_fifo, O_RDONLY, StoredLinks::kFollow, false, EINVAL, "a FIFO"},
      // A socket answers ENXIO to an open: named for what it is.
      {socket_path, O_RDONLY, StoredLinks::kFollow, false, ENXIO, "a socket"},
      {socket_path, O_WRONLY | O_APPEND, StoredLinks::kRefuse, false, ENXIO, "a socket"},
      {sub, O_WRONLY | O_APPEND, StoredLinks::kRefuse, false, EISDIR, "a directory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path + " flags " + std::to_string(r.flags));
    // Starts non-empty so that a successful open is seen to clear it; an empty start would pass
    // even if the string were left alone.
    std::string why = "left over";
    const auto start = Clock::now();
    const int fd = OpenStoredFile(r.path.c_str(), r.flags, r.links, &why);
    // Saved at once, since the clock and the test macros may make calls that change errno.
    const int err = errno;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fd >= 0, r.opens);
    if (fd >= 0) {
      // Closed on exec; O_NONBLOCK is left on (a regular file ignores it:
      // the whole file reads at once).
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      // O_ACCMODE masks out the access mode, which is a value and not a set of bits: O_RDONLY is 0
      // and cannot be tested with a plain AND. A write-only descriptor could not be read.
      if ((r.flags & O_ACCMODE) != O_WRONLY) {
        char bytes[16];
        // Both names that open lead to the same file holding "Info:\n", which is 6 bytes; the
        // 16-byte buffer leaves room to notice extra ones.
        EXPECT_EQ(::read(fd, bytes, sizeof bytes), 6);
      }
      EXPECT_EQ(why, "");
      ::close(fd);
    } else {
      EXPECT_EQ(err, r.error);
      EXPECT_EQ(why, r.why);
    }
  }
  ::close(sock);
}

// What is read whole into memory is bounded by what its kind can hold: the
// size comes from the open's own fstat, a file past the bound is refused
// whatever it holds (a sparse file costs nothing to plant).
TEST(OpenStoredFile, RefusesAFilePastItsKindsBoundAndGivesTheSize) {
  fixtures::TempDir dir;
  const std::string small = dir.file("c1.eid");
  ASSERT_TRUE(fixtures::WriteFile(small, "Enroll:\n"));
  const std::string huge = dir.file("carol.uid");
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate lengthens the file without writing data, so one byte past the bound needs no real
    // content. The file below stops exactly at the bound and must open, which makes the limit
    // inclusive.
    ASSERT_EQ(::ftruncate(fd, kStanzaFileBound.most + 1), 0);
    ::close(fd);
  }
  const std::string exact = dir.file("exact.tag");
  {
    const int fd = ::open(exact.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kStanzaFileBound.most), 0);
    ::close(fd);
  }
  const struct {
    const std::string& path;
    // The same huge file is refused under one bound and opened under two others, so the limit
    // follows the caller's choice of bound and not the file's name.
    const StoredBound& bound;
    bool opens;
    off_t size;
  } rows[] = {
      {small, kStanzaFileBound, true, 8},
      {exact, kStanzaFileBound, true, kStanzaFileBound.most},
      {huge, kStanzaFileBound, false, 0},
      {huge, kAltMapBound, true, kStanzaFileBound.most + 1},
      {huge, kStreamedFile, true, kStanzaFileBound.most + 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path + " within " + r.bound.kind);
    // Starts at -1, a value no row expects, so the 0 after a refusal shows that the call wrote it.
    // The small row expects 8, the length of "Enroll:\n".
    off_t size = -1;
    std::string why;
    const int fd =
        OpenStoredFile(r.path.c_str(), O_RDONLY, StoredLinks::kRefuse, r.bound, &size, &why);
    const int err = errno;
    EXPECT_EQ(fd >= 0, r.opens);
    EXPECT_EQ(size, r.size);
    if (fd >= 0) {
      ::close(fd);
    } else {
      EXPECT_EQ(err, EFBIG);
      EXPECT_NE(why.find("larger than a stanza file"), std::string::npos) << why;
    }
  }
  // The stanza reader takes the bound: the huge user file is not read.
  Stanza s;
  // Stanza::open answers 0 for success, the reverse of a descriptor test, so the refusal shows as
  // non-zero.
  EXPECT_NE(s.open(huge.c_str(), kStanzaReadOnly), 0);
  Stanza t;
  EXPECT_EQ(t.open(small.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(t.Num_Stanzas(), 1);
}

// The same path is opened twice: without O_CREAT it must fail with ENOENT and a reason, and with
// O_CREAT it must yield a regular file. The order matters, because the second call creates what
// the first needs to be absent.
TEST(OpenStoredFile, AMissingFileIsSaidSoAndCreatedOnlyWhenAsked) {
  fixtures::TempDir dir;
  const std::string path = dir.file("new.eid");
  std::string why;
  EXPECT_EQ(OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kRefuse, &why), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(why.empty());
  const int fd = OpenStoredFile(path.c_str(), O_RDWR | O_CREAT, StoredLinks::kRefuse, &why);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A link is written through only when it stays under its own directory.
TEST(StoredWriteTarget, FollowsOnlyLinksThatStayInTheirDirectory) {
  fixtures::TempDir outside_dir;
  const std::string outside = outside_dir.file("precious");
  ASSERT_TRUE(fixtures::WriteFile(outside, "keep me"));
  fixtures::TempDir dir;
  const std::string inner = dir.file("inner.uid");
  ASSERT_TRUE(fixtures::WriteFile(inner, "Info:\n"));
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  const std::string deeper = dir.file("sub/deeper.uid");
  ASSERT_TRUE(fixtures::WriteFile(deeper, "Info:\n"));
  ASSERT_EQ(::symlink("inner.uid", dir.file("in.uid").c_str()), 0);
  ASSERT_EQ(::symlink("sub/deeper.uid", dir.file("down.uid").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("out.uid").c_str()), 0);
  // Taken from sub, the steps go up to dir, into sub, up to dir, then up to its parent, so the
  // link ends at x beside dir. Passing back through sub on the way must not make it acceptable.
  ASSERT_EQ(::symlink("../sub/../../x", dir.file("sub/up.uid").c_str()), 0);
  // The missing target lies inside dir, so this row is refused for leading nowhere and not for
  // leaving the directory.
  ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling.uid").c_str()), 0);

  char real[PATH_MAX];
  // The temporary directory's own path may contain links. Followed links are expected in resolved
  // form, under root, while names that are not links come back as they were given.
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string root = real;
  const struct {
    std::string name;
    // True also for plain.uid, which does not exist: a missing name is a valid target for a file
    // about to be created, unlike a link whose target is missing.
    bool written;
    std::string target;
  } rows[] = {
      {"plain.uid", true, dir.file("plain.uid")},
      {"inner.uid", true, dir.file("inner.uid")},
      {"in.uid", true, root + "/inner.uid"},
      {"down.uid", true, root + "/sub/deeper.uid"},
      {"out.uid", false, ""},
      {"sub/up.uid", false, ""},
      {"dangling.uid", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string target;
    std::string why;
    EXPECT_EQ(StoredWriteTarget(dir.file(r.name), &target, &why), r.written);
    if (r.written) {
      EXPECT_EQ(target, r.target);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    }
  }
}

// The stanza writer refuses the link out, and what it leads to is unchanged.
TEST(StoredWriteTarget, AStanzaIsNeverWrittenThroughALinkOut) {
  fixtures::TempDir outside_dir;
  const std::string outside = outside_dir.file("precious");
  ASSERT_TRUE(fixtures::WriteFile(outside, "Info:\n\tteam\t= red\n"));
  fixtures::TempDir dir;
  const std::string link = dir.file("eve.uid");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  Stanza s;
  EXPECT_NE(s.open(link.c_str(), kStanzaReadWrite), 0);
  // After the refused open the object holds no file, so setting a value must report failure too.
  EXPECT_NE(s.Set("Info", "team", "green"), 0);
  s.close();
  // Created through a dangling link neither.
  const std::string dangling = dir.file("e1.eid");
  ASSERT_EQ(::symlink(outside_dir.file("made").c_str(), dangling.c_str()), 0);
  Stanza d;
  EXPECT_NE(d.open(dangling.c_str(), kStanzaReadWrite | kStanzaCreate), 0);
  d.close();
  EXPECT_EQ(fixtures::ReadFile(outside), "Info:\n\tteam\t= red\n");
  // The listing shows that "made", the target of the dangling link, was not created, which reading
  // the old file alone could not tell.
  EXPECT_EQ(fixtures::Entries(outside_dir.path()), std::vector<std::string>{"precious"});
  struct stat st;
  // lstat looks at the link itself where stat would follow it. The name must still be a link, not
  // a regular file put in its place.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Runs one link out, one ordinary file and one FIFO through the descriptor and stream openers. The
// contents of own.nuw carry over from step to step, "w", then "wx", then "new", so the steps
// cannot be reordered freely.
TEST(OpenStoredFileForWrite, AppendsOnlyWithinTheDirectoryAndNeverWaits) {
  fixtures::TempDir outside_dir;
  const std::string outside = outside_dir.file("words");
  ASSERT_TRUE(fixtures::WriteFile(outside, "old"));
  fixtures::TempDir dir;
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("out.nuw").c_str()), 0);
  EXPECT_EQ(OpenStoredFileForWrite(dir.file("out.nuw").c_str(), O_WRONLY | O_APPEND | O_CREAT), -1);
  EXPECT_EQ(fixtures::ReadFile(outside), "old");
  const int fd = OpenStoredFileForWrite(dir.file("own.nuw").c_str(), O_WRONLY | O_APPEND | O_CREAT);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "w", 1), 1);
  ::close(fd);
  EXPECT_EQ(fixtures::ReadFile(dir.file("own.nuw")), "w");

  // The stdio forms: the same refusals, the same appends.
  EXPECT_EQ(OpenStoredAppendStream(dir.file("out.nuw").c_str()), nullptr);
  EXPECT_EQ(fixtures::ReadFile(outside), "old");
  std::FILE* f = OpenStoredAppendStream(dir.file("own.nuw").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fputs("x", f), 1);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(fixtures::ReadFile(dir.file("own.nuw")), "wx");
  // Nothing holds the other end of this FIFO, so a blocking open for reading or for appending
  // would hang the test instead of returning null.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  EXPECT_EQ(OpenStoredStream(dir.file("fifo").c_str(), StoredLinks::kFollow), nullptr);
  EXPECT_EQ(OpenStoredAppendStream(dir.file("fifo").c_str()), nullptr);
  f = OpenStoredStream(dir.file("own.nuw").c_str(), StoredLinks::kRefuse);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'w');
  std::fclose(f);

  // A log or result file begun anew (autoadd.log, N.alt): a link out is
  // neither truncated nor written, a FIFO not waited on, a file of its own
  // emptied and written.
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("autoadd.log").c_str()), 0);
  EXPECT_EQ(OpenStoredWriteStream(dir.file("autoadd.log").c_str()), nullptr);
  EXPECT_EQ(fixtures::ReadFile(outside), "old");
  EXPECT_EQ(OpenStoredWriteStream(dir.file("fifo").c_str()), nullptr);
  f = OpenStoredWriteStream(dir.file("own.nuw").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fputs("new", f), 1);
  EXPECT_EQ(std::fclose(f), 0);
  // Appending would have left "wxnew", so the result shows that the old contents were dropped
  // first.
  EXPECT_EQ(fixtures::ReadFile(dir.file("own.nuw")), "new");
}

}  // namespace stored_file_test
