#include "server/mailman_writers.h"

// The kernel's tcp_info carries the acknowledged byte count; the C
// library's copy of the struct does not, so this file uses the kernel's.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

WriteProgress Socket_Write_Progress(int socket) {
  WriteProgress p;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
      len >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    int queued = 0;
    p.known = true;
    p.acked = info.tcpi_bytes_acked;
    p.waiting = ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0;
    return p;
  }
  pollfd f{socket, POLLOUT, 0};
  int ready = poll(&f, 1, 0);
  p.waiting = ready == 0;
  return p;
}
