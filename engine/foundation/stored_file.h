#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// Opening the files the engine keeps (users, enrollments, pools and the
// like). The engine serves every client from one thread, so an open must
// never wait: a FIFO or a device put in a file's place would hold them all.

enum class StoredLinks {
  kRefuse,  // a link at the path is refused (O_NOFOLLOW)
  kFollow,  // a link is followed; what it leads to must still be a regular file
};

// The most the engine reads into memory from one kind of file: what such a
// file can hold, with room to spare. A file past it is refused, not read,
// so that nothing planted in the tree can stall or exhaust the one thread.
struct StoredBound {
  const char* kind;
  off_t most;
};
// User, enrollment, task, script and tag stanzas, new-user templates.
inline constexpr StoredBound kStanzaFileBound{"stanza file", off_t{8} << 20};
// Word lists and vocabulary files read whole (.add, .nuw, corrections).
inline constexpr StoredBound kWordListBound{"word list", off_t{64} << 20};
// Pronunciation pools (.adp and the like), read whole at a load.
inline constexpr StoredBound kPoolBound{"pronunciation pool", off_t{64} << 20};
// A session's alternates map (N.alt).
inline constexpr StoredBound kAltMapBound{"alternates map", off_t{64} << 20};
// Compressed cepstra read back whole (add-word, training): minutes of frames.
inline constexpr StoredBound kFrameFileBound{"frame file", off_t{256} << 20};
// Files the engine only streams through (played audio, copies): no bound.
inline constexpr StoredBound kStreamedFile{"streamed file", -1};

// Opens path with flags (O_RDONLY, O_RDWR, O_WRONLY | O_APPEND | O_CREAT ...;
// mode 0644 for a new file) without blocking, and keeps it only when it is a
// regular file. The descriptor keeps O_NONBLOCK: a regular file ignores it,
// and clearing it would cost two calls on every open. On failure -1, errno
// set (ELOOP for a refused link, EINVAL for a file that is not regular,
// EFBIG for one past its bound) and *why, when given, says why in a few
// words. A refusal of what lies there (not a missing file) is traced with
// the path and the reason.
int OpenStoredFile(const char* path, int flags, StoredLinks links, std::string* why = nullptr);

// As OpenStoredFile, refusing a file larger than bound.most (unless it is
// negative); *size, when given, is the file's size from the same fstat.
int OpenStoredFile(const char* path, int flags, StoredLinks links, const StoredBound& bound,
                   off_t* size, std::string* why = nullptr);

// The file a write to path replaces: path itself, or the file a link there
// leads to when that lies under the link's own directory. A link leading
// out of that directory is never written through: false, *why saying so
// (and traced), so that nothing the engine writes for a request lands
// outside the tree the file belongs to.
bool StoredWriteTarget(const std::string& path, std::string* target, std::string* why = nullptr);

// As OpenStoredFile for name under the directory dir_fd (AT_FDCWD: the working
// directory), a new file made with mode (less the umask): for writers that
// hold their directory open to rename within it.
int OpenStoredFileAt(int dir_fd, const char* name, int flags, StoredLinks links, mode_t mode,
                     const StoredBound& bound, off_t* size, std::string* why = nullptr);

// OpenStoredFile(path, O_RDONLY, links, bound) as a stdio stream ("rb");
// null with errno set.
std::FILE* OpenStoredStream(const char* path, StoredLinks links,
                            const StoredBound& bound = kStreamedFile);

// Opens path for a write in place (flags such as O_WRONLY | O_APPEND |
// O_CREAT): through StoredWriteTarget, then as OpenStoredFile. -1 as there.
int OpenStoredFileForWrite(const char* path, int flags, std::string* why = nullptr);

// OpenStoredFileForWrite(path, O_WRONLY | O_CREAT | O_TRUNC) as a stdio
// stream ("wb"): for files rewritten from the start as they are made (logs
// and results of the run directory) rather than replaced whole.
std::FILE* OpenStoredWriteStream(const char* path);

// OpenStoredFileForWrite(path, O_WRONLY | O_APPEND | O_CREAT) as a stdio
// stream ("ab"); null with errno set.
std::FILE* OpenStoredAppendStream(const char* path);
