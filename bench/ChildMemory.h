// Shared by the benchmarks that run their sides as child processes.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vekbench {

// The peak resident set of a running child's own image (VmHWM), 0 once it
// has gone. Sampled while it runs because wait4()'s ru_maxrss also counts
// this program's pages, which the child shares until it executes: that
// floors every figure at this program's own size.
inline long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace vekbench
