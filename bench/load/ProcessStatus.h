#pragma once

#include <sys/types.h>

#include <optional>

// The process's peak resident set size in kilobytes (VmHWM in /proc/PID/status).
std::optional<long> peakResidentKilobytes(pid_t pid);
