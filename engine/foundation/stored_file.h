#pragma once

#include <cstdio>
#include <string>

// Opening the files the engine keeps (users, enrollments, pools and the
// like). The engine serves every client from one thread, so an open must
// never wait: a FIFO or a device put in a file's place would hold them all.

enum class StoredLinks {
  kRefuse,  // a link at the path is refused (O_NOFOLLOW)
  kFollow,  // a link is followed; what it leads to must still be a regular file
};

// Opens path with flags (O_RDONLY, O_RDWR, O_WRONLY | O_APPEND | O_CREAT ...;
// mode 0644 for a new file) without blocking, and keeps it only when it is a
// regular file; the descriptor is returned in blocking mode. On failure -1,
// errno set (ELOOP for a refused link, EINVAL for a file that is not
// regular) and *why, when given, says why in a few words. A refusal of what
// lies there (not a missing file) is traced with the path and the reason.
int OpenStoredFile(const char* path, int flags, StoredLinks links, std::string* why = nullptr);

// The file a write to path replaces: path itself, or the file a link there
// leads to when that lies under the link's own directory. A link leading
// out of that directory is never written through: false, *why saying so
// (and traced), so that nothing the engine writes for a request lands
// outside the tree the file belongs to.
bool StoredWriteTarget(const std::string& path, std::string* target, std::string* why = nullptr);

// OpenStoredFile(path, O_RDONLY, links) as a stdio stream ("rb"); null with
// errno set.
std::FILE* OpenStoredStream(const char* path, StoredLinks links);

// Opens path for a write in place (flags such as O_WRONLY | O_APPEND |
// O_CREAT): through StoredWriteTarget, then as OpenStoredFile. -1 as there.
int OpenStoredFileForWrite(const char* path, int flags, std::string* why = nullptr);

// OpenStoredFileForWrite(path, O_WRONLY | O_APPEND | O_CREAT) as a stdio
// stream ("ab"); null with errno set.
std::FILE* OpenStoredAppendStream(const char* path);
