/*
 * Turns SIGCHLD into a flag and a byte in a pipe: the byte wakes a poll on that pipe, and the
 * flag, which draining leaves set, makes Take_Child_Note report the end once.
 */
#include "server/mailman_children.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "server/trainer_record.h"

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_child_ended = 0;

void OnChild(int) {
  // write can change errno, which the interrupted code may be about to test.
  int saved = errno;
  g_child_ended = 1;
  char b = 0;
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

bool Install_Child_Watch() {
  if (g_pipe[0] >= 0) return true;
  // Non-blocking, so a full pipe cannot hang the handler and draining stops at an empty one.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = OnChild;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  return true;
}

int Child_Watch_Fd() { return g_pipe[0]; }

void Drain_Child_Watch() {
  char drain[64];
  while (g_pipe[0] >= 0 && read(g_pipe[0], drain, sizeof drain) > 0) {
  }
}

bool Take_Child_Note() {
  if (g_pipe[0] < 0) return true;
  // An adopted training program is no child: its end shows on its own
  // descriptor.
  if (Adopted_Trainer_End_Pending()) return true;
  if (const int adopted = Adopted_Trainer_Fd(); adopted >= 0) {
    pollfd p{adopted, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return true;
  }
  if (!g_child_ended) return false;
  // Cleared before the caller looks, so a later end sets it again.
  g_child_ended = 0;
  return true;
}
