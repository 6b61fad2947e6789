#pragma once

#include <map>
#include <string>

// Counts the system calls the loop makes, for tests that hold it to a
// budget. The counting wrappers replace the C library's entries for this
// test program only: poll, recv, recvfrom, recvmsg, send, sendto, sendmsg,
// waitid, waitpid, wait4, getsockopt and ioctl. Calls are counted while a
// SyscallCount is alive (one at a time).
class SyscallCount {
 public:
  SyscallCount();
  ~SyscallCount();
  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  int total() const;
  // Calls by name, for failure messages.
  std::map<std::string, int> by_name() const;
  std::string Describe() const;
};
