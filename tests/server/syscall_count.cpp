/*
 * Counts selected system calls by defining functions with the C library's own names, so that calls
 * from the test program arrive here first. Each wrapper tallies the call and forwards it unchanged
 * to the next definition of the same name. Tallies and the on/off flag are globals shared by the
 * wrappers and SyscallCount, whose constructor clears and arms them and whose destructor disarms
 * them.
 */
#include "syscall_count.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdarg>

namespace {

// The values index both the counters and the name table, so a new call needs its place in both
// lists. kCalls must stay last, as it gives their size.
enum Call { kPoll, kRecv, kRecvfrom, kRecvmsg, kSend, kSendto, kSendmsg, kWaitid, kWaitpid,
            kWait4, kGetsockopt, kIoctl, kCalls };
constexpr const char* kNames[kCalls] = {"poll",    "recv",    "recvfrom", "recvmsg",
                                        "send",    "sendto",  "sendmsg",  "waitid",
                                        "waitpid", "wait4",   "getsockopt", "ioctl"};

std::atomic<bool> g_armed{false};
std::atomic<int> g_counts[kCalls];

void Count(Call c) {
  // Relaxed order is enough because the tallies guard no other data; atomicity alone keeps
  // concurrent calls from losing counts.
  if (g_armed.load(std::memory_order_relaxed)) g_counts[c].fetch_add(1, std::memory_order_relaxed);
}

// The C library's own entry of a wrapped function.
template <class F>
F Next(const char* name) {
  // RTLD_NEXT searches the objects loaded after this one. A default lookup could return the
  // wrapper itself, which would then call itself without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SyscallCount::SyscallCount() {
  // Cleared before arming, so a call made right after the flag is set is not wiped out.
  for (std::atomic<int>& c : g_counts) c = 0;
  g_armed = true;
}

SyscallCount::~SyscallCount() { g_armed = false; }

int SyscallCount::total() const {
  int n = 0;
  for (const std::atomic<int>& c : g_counts) n += c.load();
  return n;
}

std::map<std::string, int> SyscallCount::by_name() const {
  std::map<std::string, int> m;
  // Calls that never happened are left out, so a failure message names just what was used.
  for (int i = 0; i < kCalls; ++i)
    if (int n = g_counts[i].load(); n > 0) m[kNames[i]] = n;
  return m;
}

std::string SyscallCount::Describe() const {
  std::string text;
  // Gives for example "poll=2 recv=1 ", in name order, or an empty text if nothing was counted.
  for (const auto& [name, n] : by_name()) text += name + "=" + std::to_string(n) + " ";
  return text;
}

extern "C" {

int poll(pollfd* fds, nfds_t n, int timeout) {
  // The static is filled once, on the first call, and later calls reuse the pointer.
  static auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  // Counted before forwarding, so failed calls count too, and nothing runs afterwards that could
  // disturb errno for the caller.
  Count(kPoll);
  return next(fds, n, timeout);
}

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  Count(kRecv);
  return next(fd, buf, n, flags);
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* len) {
  static auto next =
      Next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
  Count(kRecvfrom);
  return next(fd, buf, n, flags, from, len);
}

ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  static auto next = Next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
  Count(kRecvmsg);
  return next(fd, msg, flags);
}

ssize_t send(int fd, const void* buf, size_t n, int flags) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
  Count(kSend);
  return next(fd, buf, n, flags);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t len) {
  static auto next =
      Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  Count(kSendto);
  return next(fd, buf, n, flags, to, len);
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  static auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  Count(kSendmsg);
  return next(fd, msg, flags);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  static auto next = Next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  Count(kWaitid);
  return next(type, id, info, options);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  static auto next = Next<pid_t (*)(pid_t, int*, int)>("waitpid");
  Count(kWaitpid);
  return next(pid, status, options);
}

// The noexcept repeats the C library's declaration; a redeclaration with a different exception
// specification would not compile.
pid_t wait4(pid_t pid, int* status, int options, rusage* usage) noexcept {
  static auto next = Next<pid_t (*)(pid_t, int*, int, rusage*)>("wait4");
  Count(kWait4);
  return next(pid, status, options, usage);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) noexcept {
  static auto next = Next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt");
  Count(kGetsockopt);
  return next(fd, level, name, value, len);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  static auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
  va_list ap;
  va_start(ap, request);
  // The optional argument is taken as one pointer-sized value and handed on uninterpreted, since
  // its meaning depends on the request.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  Count(kIoctl);
  return next(fd, request, arg);
}

}  // extern "C"
