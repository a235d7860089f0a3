#pragma once
// This process's own figures, as the benchmarks report them (Linux).
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fenlio::bench {

// Peak resident memory so far (VmHWM), in kB; -1 when unknown.
inline long peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// User and system CPU time so far.
inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace fenlio::bench
