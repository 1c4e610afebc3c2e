#pragma once

#include <string_view>

// The system log: one line per call, to standard error and to syslog(3).
void systemLog(std::string_view message);
