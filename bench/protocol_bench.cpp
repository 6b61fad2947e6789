/*
 * Times a small vocabulary reply sent over loopback TCP connections, and separately the cost of
 * building it alone. Each connection is a table entry holding the accepted socket, paired with the
 * client's descriptor. One thread plays both sides: in a round it sends a reply on every entry,
 * then reads and parses one from every client.
 */
#include <benchmark/benchmark.h>
#include <poll.h>

#include <string>
#include <vector>

#include "protocol/conn_table.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/resolve.h"
#include "protocol/socket.h"

namespace {

// A typical reply: a count and a list of vocabulary names.
constexpr uint32_t kCountField = 40;
constexpr uint32_t kNamesField = 44;
const char* const kNames[] = {"dictation", "commands", "numbers", "spelling", "digits", "yesno"};
constexpr int kNameCount = 6;

int BuildAndSend(int connection) {
  ReplyFrame f(connection);
  // Start needs the size of the data before any field is put, so the sizer must be given the same
  // names that Strings writes below.
  std::size_t size = DataSizer().Texts(kNameCount, kNames).size();
  if (int r = f.Start(0, TQ_QUERY_VOCABS_REPLY, size, 7); r != 0) return r;
  f.PutI16(kCountField, kNameCount);
  f.Strings(kNamesField, kNameCount, kNames);
  return f.Send();
}

bool ReceiveAndParse(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Waiting at most five seconds turns a missing reply into a failure instead of a hang.
  if (poll(&p, 1, 5000) != 1) return false;
  SpchMsgPtr msg;
  if (spch_socket_read(fd, &msg, kSockFramed) != 0) return false;
  const char* const* names = nullptr;
  // The element count comes from the received message, so the parse depends on what PutI16 stored.
  if (!spch_resolve_string_array(msg.get(), kNamesField, msg->I16(kCountField), &names))
    return false;
  benchmark::DoNotOptimize(names[kNameCount - 1][0]);
  return true;
}

// n engine-side entries, each with an accepted TCP socket, and the clients'
// ends of those connections.
struct Loopback {
  explicit Loopback(int n) {
    int port = kSpchDynamicPort;
    listener = spch_socket_create(&port);
    // The port is read back after the create call, giving a path of the form 5000@localhost.
    std::string path = std::to_string(port) + "@localhost";
    for (int i = 0; i < n; ++i) {
      // Connecting before accepting works in a single thread because the kernel completes the
      // connection while it waits in the listener's queue.
      int client = spch_socket_connect(path.c_str());
      pollfd p{listener, POLLIN, 0};
      poll(&p, 1, 5000);
      int accepted = spch_socket_accept(listener);
      int index = spch_init_connect("bench");
      if (client < 0 || accepted < 0 || index < 0) {
        ok = false;
        return;
      }
      // BuildAndSend knows only the index, so the entry must hold the socket before the first
      // reply.
      get_tconn_ptr(index)->accepted_socket = accepted;
      entries.push_back(index);
      clients.push_back(client);
    }
  }
  ~Loopback() {
    for (int index : entries) {
      // The socket is closed first because its descriptor is reached through the entry that
      // spch_term_connect then ends.
      spch_socket_close(get_tconn_ptr(index)->accepted_socket);
      spch_term_connect(index, 0);
    }
    for (int fd : clients) spch_socket_close(fd);
    spch_socket_close(listener);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  bool ok = true;
  int listener = -1;
  std::vector<int> entries;
  std::vector<int> clients;
};

// Build, send, receive and parse one reply per connection per round.
void BM_ReplyRoundTrip(benchmark::State& state) {
  Loopback loop(static_cast<int>(state.range(0)));
  if (!loop.ok) {
    state.SkipWithError("loopback set-up failed");
    return;
  }
  for (auto _ : state) {
    // Nothing is read until all replies are sent, so each must fit in its connection's socket
    // buffers.
    for (int index : loop.entries) BuildAndSend(index);
    for (int fd : loop.clients)
      if (!ReceiveAndParse(fd)) {
        state.SkipWithError("reply lost");
        return;
      }
  }
  // Items are replies, not rounds: 100 rounds over 64 connections count as 6400.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(loop.entries.size()));
}
// Wall time is used because time spent waiting in poll would not show as CPU time.
BENCHMARK(BM_ReplyRoundTrip)->Arg(1)->Arg(64)->UseRealTime();

// Building a reply without sending it, for comparison.
void BM_ReplyBuildOnly(benchmark::State& state) {
  int index = spch_init_connect("bench");
  for (auto _ : state) {
    ReplyFrame f(index);
    // Sizing stays inside the loop because BuildAndSend also repeats it for each reply.
    std::size_t size = DataSizer().Texts(kNameCount, kNames).size();
    f.Start(0, TQ_QUERY_VOCABS_REPLY, size, 7);
    f.PutI16(kCountField, kNameCount);
    f.Strings(kNamesField, kNameCount, kNames);
    benchmark::DoNotOptimize(f.msg()->bytes());
  }
  spch_term_connect(index, 0);
}
BENCHMARK(BM_ReplyBuildOnly);

}  // namespace
