#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "Platform/AppleEventDescriptor.h"
#include "Platform/Error.h"

// A script made from AppleScript source text, run by the program osascript
// found in an absolute folder of PATH with its result printed in source form
// ("-s s"), as on a Mac's command line. Owns the source text; each run starts
// one process and waits for it on the calling thread.
class ScriptRunner {
 public:
  // The time-out of a script's requests to Finder.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(120);
  // Output beyond this is a run error, so a runaway program can't exhaust memory.
  static constexpr size_t kMaxOutputBytes = size_t{16} << 20;

  explicit ScriptRunner(std::string source, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Runs the script and gives its result. An error when the program cannot be
  // started, exits with a status other than 0, is killed, prints more than
  // kMaxOutputBytes or has not ended within the time-out (it is killed then).
  // The program's standard error goes to /dev/null.
  Result<AppleEventDescriptor> executeAndReturnError() const;

 private:
  std::string source_;
  std::chrono::milliseconds timeout_;
};
