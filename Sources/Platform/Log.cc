#include "Platform/Log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

const char* processName() {
  return program_invocation_short_name ? program_invocation_short_name : "corlavaine";
}

}  // namespace

void systemLog(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line = std::string(stamp) + "." + std::to_string(1000 + millis).substr(1) + " " +
                     processName() + "[" + std::to_string(getpid()) + "] ";
  line.append(message);
  line.push_back('\n');
  // One write, so lines of concurrent processes don't interleave. A line that
  // can't be written (a reader gone, a full disk) is dropped; the error is
  // cleared so the next line is tried afresh.
  if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
    std::clearerr(stderr);
  }
  syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}
