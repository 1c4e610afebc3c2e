/*
 * Takes the number from the process's VmHWM line, ignoring the unit; no file or line gives
 * nullopt.
 */
#include "ProcessStatus.h"

#include <fstream>
#include <string>

std::optional<long> peakResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}
