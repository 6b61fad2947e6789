#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// The resident set of process pid in kB, from its status file; -1 when it
// cannot be read.
inline long ResidentSetKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
