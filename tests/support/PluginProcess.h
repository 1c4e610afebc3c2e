#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The bundled plug-in executable run as a child process. A thread of its own
// collects the child's standard output and standard error, so the child never
// blocks on a full pipe. Kills and reaps the child when destroyed.
class PluginProcess {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kWait{10000};
  static constexpr const char* kBundledExecutable = CORLAVAINE_BUNDLE_DIR "/corlavaine";

  struct Options {
    // The arguments after the executable's own name.
    std::vector<std::string> arguments;
    // Variables set in the child's environment, replacing inherited ones.
    std::vector<std::pair<std::string, std::string>> environment;
    // A folder put in front of the inherited PATH, when not empty.
    std::string pathPrefix;
    std::string executable = kBundledExecutable;

    // What a host may hand the child besides: resource limits (soft and hard
    // alike), signals it starts with ignored (which survive exec), variables
    // it lacks, its working folder, and a standard error whose reader has
    // gone before it starts (its output is then not collected).
    std::vector<std::pair<int, unsigned long>> limits;
    std::vector<int> ignoredSignals;
    std::vector<std::string> unsetEnvironment;
    std::string workingFolder;
    bool standardErrorClosed = false;
  };

  // Starts the child at once; started() tells whether that worked.
  explicit PluginProcess(Options options);
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string standardOutput() const;
  std::string standardError() const;
  // Whether standard error holds the text within the time-out.
  bool waitForStandardError(std::string_view text, Duration timeout = kWait);
  // The number of times the text occurs in standard error.
  std::size_t countInStandardError(std::string_view text) const;
  // Waits until the text occurs at least count times (the log reaches us on a
  // pipe, after the socket's replies); gives the number seen.
  std::size_t waitForCountInStandardError(std::string_view text, std::size_t count,
                                          Duration timeout = kWait);

  bool isAlive();
  // The exit status once the child has ended (128 + the signal when a signal
  // ended it), with all of its output collected; nothing when it runs on.
  std::optional<int> waitForExit(Duration timeout = kWait);
  // Seconds of processor time the running child has used, user and system.
  std::optional<double> cpuSeconds() const;

 private:
  void readLoop();
  bool reap(int options);

  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  int outRead_ = -1;
  int errRead_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool outputDone_ = false;
};
