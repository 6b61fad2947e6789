#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// CPU seconds process pid has used: the time on a CPU of each of its
// threads, in nanoseconds, from their schedstat files; where those cannot
// be read, user and system time from its stat file, in clock ticks (10 ms:
// over a run of 100 short sentences the unadapted engine used about 15 of
// them, so its ratio moved by a tenth from one tick). -1 when neither can
// be read.
inline double ProcessCpuSeconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::error_code ec;
  long long ns = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    long long on_cpu = -1;
    if (in >> on_cpu && on_cpu >= 0) {
      ns += on_cpu;
      any = true;
    }
  }
  if (any && !ec) return static_cast<double>(ns) * 1e-9;
  std::ifstream in(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields that follow come after
  // its closing parenthesis.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long utime = -1, stime = -1;
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14) utime = std::stoll(field);
    if (k == 15) stime = std::stoll(field);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  if (utime < 0 || stime < 0 || ticks <= 0) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(ticks);
}
