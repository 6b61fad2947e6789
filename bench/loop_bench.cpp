// The engine's dispatch loop against a bare poll() echo server, on loopback,
// in the same run. Each client keeps one request outstanding: a header-only
// TQ_MIC_OFF (116 bytes), which the engine answers with a 116-byte reply
// from its production stub, and which the echo server sends back as it
// came. One driver thread runs every client for both servers alike.
//
// Targets (messages per second of the engine against the echo server):
//   1 client:    engine >= 0.9 x echo
//   63 clients:  engine >= 0.7 x echo
//   the slowest client's share >= 0.5 x the mean share
// measured with the default trace level and with api_log_level 0.
//
// Last measured (8 cores, loaded): default trace 1 client 0.84-0.89 x,
// 63 clients 0.97 x; api_log_level 0 1 client 0.88-0.97 x, 63 clients 0.91 x;
// slowest share 0.98. The single client's figure moves by +-0.05 between runs.
//
// Counters: engine_msgs_per_s, echo_msgs_per_s, ratio (engine / echo),
// slowest_share (the engine's slowest client against the mean) and
// echo_slowest_share. The two servers take turns for three rounds and each
// reports its median round. Each case runs a fixed time: bounded, loopback
// only.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/engine_runner.h"
#include "fixtures/tq_test_client.h"
#include "protocol/msg_types.h"
#include "protocol/socket.h"

namespace {

constexpr int kRounds = 3;
constexpr int kWarmUpMs = 200;
constexpr int kMeasureMs = 700;
constexpr int kDrainMs = 2000;
constexpr std::size_t kHeadBytes = 8;

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool SendAllBytes(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd f{fd, POLLOUT, 0};
      poll(&f, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

// Bytes that came on one socket, cut into framed messages.
struct Inbox {
  std::vector<uint8_t> bytes;
  // Reads what is there; the number of whole messages taken, -1 when the
  // socket failed.
  int Take(int fd) {
    uint8_t buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && errno == EAGAIN ? 0 : -1;
    bytes.insert(bytes.end(), buf, buf + n);
    int whole = 0;
    std::size_t at = 0;
    while (bytes.size() - at >= kHeadBytes) {
      uint32_t length = wire::LoadU32(bytes.data() + at + 4);
      if (length < kHeadBytes || bytes.size() - at < length) break;
      at += length;
      ++whole;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return whole;
  }
};

struct Result {
  double msgs_per_s = 0;
  double slowest_share = 0;
};

// Runs the clients: each sends its request again when its answer came.
Result Drive(const std::vector<int>& fds, const std::vector<std::vector<uint8_t>>& requests) {
  std::size_t n = fds.size();
  std::vector<pollfd> p(n);
  std::vector<Inbox> in(n);
  std::vector<uint64_t> counts(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = pollfd{fds[i], POLLIN, 0};
    SendAllBytes(fds[i], requests[i].data(), requests[i].size());
  }
  int64_t start = NowUs();
  int64_t measure_from = start + kWarmUpMs * 1000;
  int64_t end = measure_from + kMeasureMs * 1000;
  std::vector<bool> outstanding(n, true);
  std::size_t first = 0;
  for (;;) {
    int64_t now = NowUs();
    bool sending = now < end;
    if (!sending) {
      // Wait for the last answers so that the next case starts clean.
      if (std::none_of(outstanding.begin(), outstanding.end(), [](bool b) { return b; }) ||
          now > end + kDrainMs * 1000)
        break;
    }
    if (poll(p.data(), n, 100) <= 0) continue;
    now = NowUs();
    // The driver takes its clients in turn too, so that it favours none.
    first = (first + 1) % n;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = (first + k) % n;
      if (p[i].revents == 0) continue;
      int got = in[i].Take(fds[i]);
      if (got <= 0) continue;
      if (now >= measure_from && now < end) counts[i] += static_cast<uint64_t>(got);
      outstanding[i] = false;
      if (now < end) {
        SendAllBytes(fds[i], requests[i].data(), requests[i].size());
        outstanding[i] = true;
      }
    }
  }
  uint64_t total = std::accumulate(counts.begin(), counts.end(), uint64_t{0});
  uint64_t slowest = *std::min_element(counts.begin(), counts.end());
  Result r;
  r.msgs_per_s = static_cast<double>(total) / (kMeasureMs / 1000.0);
  r.slowest_share = total ? static_cast<double>(slowest) * static_cast<double>(n) /
                                static_cast<double>(total)
                          : 0;
  return r;
}

// A bare poll() echo server: every ready socket is served in each pass,
// each whole message sent back as it came.
class EchoServer {
 public:
  explicit EchoServer(int clients) : clients_(clients) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 128) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : conns_) close(fd);
    if (listen_ >= 0) close(listen_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  int port() const { return port_; }

 private:
  void Run() {
    while (static_cast<int>(conns_.size()) < clients_ && !stop_) {
      pollfd l{listen_, POLLIN, 0};
      if (poll(&l, 1, 100) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      conns_.push_back(fd);
    }
    std::vector<pollfd> p;
    for (int fd : conns_) p.push_back(pollfd{fd, POLLIN, 0});
    std::vector<Inbox> in(conns_.size());
    while (!stop_) {
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].revents == 0) continue;
        uint8_t buf[16384];
        ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        // Messages are echoed whole, as they came.
        in[i].bytes.insert(in[i].bytes.end(), buf, buf + n);
        std::size_t at = 0;
        while (in[i].bytes.size() - at >= kHeadBytes) {
          uint32_t length = wire::LoadU32(in[i].bytes.data() + at + 4);
          if (length < kHeadBytes || in[i].bytes.size() - at < length) break;
          at += length;
        }
        if (at > 0) SendAllBytes(p[i].fd, in[i].bytes.data(), at);
        in[i].bytes.erase(in[i].bytes.begin(), in[i].bytes.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }

  int clients_;
  int listen_ = -1;
  int port_ = -1;
  std::vector<int> conns_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<uint8_t> Request(int appid, uint32_t handle) {
  SpchMsgPtr m = fixtures::MakeHeaderOnly(TQ_MIC_OFF, appid, handle, 1);
  return std::vector<uint8_t>(m->bytes(), m->bytes() + m->length());
}

// Connected clients of one server and their requests.
struct Clients {
  std::vector<std::unique_ptr<fixtures::TqTestClient>> conns;
  std::vector<int> fds;
  std::vector<std::vector<uint8_t>> requests;
};

bool ConnectEcho(int port, int clients, Clients* out) {
  for (int i = 0; i < clients; ++i) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    if (!c->Connect(port)) return false;
    out->fds.push_back(c->socket());
    out->requests.push_back(Request(0x7000 + i, 0));
    out->conns.push_back(std::move(c));
  }
  return true;
}

bool AttachEngine(int port, int clients, Clients* out, std::string* why) {
  for (int i = 0; i < clients; ++i) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    fixtures::AttachRequestFields f;
    f.appid = 0x7000 + i;
    fixtures::RouterAnswer answer;
    if (!c->Connect(port) || !c->Attach(f, &answer) || answer.code != 'Y') {
      *why = "attach of client " + std::to_string(i) + " failed";
      return false;
    }
    out->fds.push_back(c->socket());
    out->requests.push_back(Request(f.appid, answer.handle));
    out->conns.push_back(std::move(c));
  }
  return true;
}

// The median of the rounds: the machine may be shared, so the two servers
// take turns and each keeps its middle result.
Result Median(std::vector<Result> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Result& a, const Result& b) { return a.msgs_per_s < b.msgs_per_s; });
  return rounds[rounds.size() / 2];
}

void BM_LoopAgainstEcho(benchmark::State& state) {
  int clients = static_cast<int>(state.range(0));
  bool trace = state.range(1) != 0;
  std::vector<Result> echo_rounds;
  std::vector<Result> engine_rounds;
  std::string why;
  for (auto _ : state) {
    EchoServer echo(clients);
    fixtures::EngineRunner engine(KELMOND_PATH);
    fixtures::EngineSetup setup;
    if (!trace) setup.config = {{"defaults", "api_log_level", "0"}};
    Clients to_echo;
    Clients to_engine;
    if (!ConnectEcho(echo.port(), clients, &to_echo)) why = "no echo server";
    if (why.empty() && engine.Start(setup, &why))
      AttachEngine(engine.port(), clients, &to_engine, &why);
    if (!why.empty()) break;
    for (int round = 0; round < kRounds; ++round) {
      echo_rounds.push_back(Drive(to_echo.fds, to_echo.requests));
      engine_rounds.push_back(Drive(to_engine.fds, to_engine.requests));
    }
  }
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Result echo = Median(echo_rounds);
  Result engine = Median(engine_rounds);
  state.counters["engine_msgs_per_s"] = engine.msgs_per_s;
  state.counters["echo_msgs_per_s"] = echo.msgs_per_s;
  state.counters["ratio"] = echo.msgs_per_s > 0 ? engine.msgs_per_s / echo.msgs_per_s : 0;
  state.counters["slowest_share"] = engine.slowest_share;
  state.counters["echo_slowest_share"] = echo.slowest_share;
  state.SetLabel(trace ? "default trace" : "api_log_level 0");
}

BENCHMARK(BM_LoopAgainstEcho)
    ->ArgNames({"clients", "trace"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({63, 1})
    ->Args({63, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
