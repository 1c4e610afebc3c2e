/*
 * Runs a child process with its output on pipes and lets a test wait for what it prints and for
 * its exit. The constructor prepares pipes, arguments and environment, starts the child by
 * posix_spawn or by fork, then starts a reader thread. That thread appends to out_ and err_ under
 * mutex_ and signals changed_, on which the waiting methods sleep; outputDone_ tells them that
 * nothing more will come. The exit status is collected through reap(), and the destructor kills a
 * child not yet reaped before it stops the reader.
 */
#include "support/PluginProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace {

std::vector<std::string> childEnvironment(const PluginProcess::Options& options) {
  auto settings = options.environment;
  // Searches from the back, so the latest setting of a name is the one found.
  auto setting = [&](std::string_view name) -> const std::string* {
    for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  };
  if (!options.pathPrefix.empty()) {
    const std::string* set = setting("PATH");
    const char* inherited = std::getenv("PATH");
    std::string path = set ? *set : inherited ? inherited : "/usr/bin:/bin";
    // Added last, so it overrides an earlier PATH setting. With the prefix /t and no PATH anywhere
    // the child gets /t:/usr/bin:/bin. The old value was copied into path first, because growing
    // the vector may move the string that set points to.
    settings.emplace_back("PATH", options.pathPrefix + ":" + path);
  }
  auto unset = [&](std::string_view name) {
    for (const auto& unsetName : options.unsetEnvironment) {
      if (unsetName == name) return true;
    }
    return false;
  };
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    // Unsetting affects inherited variables alone; a name that is both set and unset still reaches
    // the child with its setting.
    if (!setting(name) && !unset(name)) result.emplace_back(text);
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // The last setting of a name wins.
    if (setting(settings[i].first) == &settings[i].second) {
      // The test above compares addresses, not values: for A=1, A=1 it holds for the second entry
      // alone, so the child sees A once.
      result.push_back(settings[i].first + "=" + settings[i].second);
    }
  }
  return result;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  // With -1 stored, closing the same member again does nothing.
  fd = -1;
}

bool needsFork(const PluginProcess::Options& options) {
  return !options.limits.empty() || !options.ignoredSignals.empty() ||
         !options.workingFolder.empty();
}

// Starts the child by fork and exec, for what posix_spawn cannot set up:
// limits, ignored signals, the working folder. Between fork and exec the
// child makes only async-signal-safe calls; everything else is made before.
int forkAndExec(pid_t& pid, const PluginProcess::Options& options, int out, int err,
                char* const argv[], char* const envp[]) {
  struct rlimit limits[16];
  std::size_t limitCount = std::min(options.limits.size(), std::size(limits));
  for (std::size_t i = 0; i < limitCount; ++i) {
    limits[i].rlim_cur = limits[i].rlim_max = options.limits[i].second;
  }
  const char* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
  const char* executable = options.executable.c_str();
  pid = fork();
  // Returns an error number, or 0, as posix_spawn does, so the constructor can treat both alike. A
  // failure in the child after the fork is not reported here; it shows as exit status 127.
  if (pid < 0) return errno;
  if (pid > 0) return 0;

  int input = open("/dev/null", O_RDONLY);
  // The copies made by dup2 lack the close-on-exec flag of the pipe ends, so they survive execve.
  // The originals go with the close_range below.
  if (input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  close_range(3, ~0U, 0);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD}) sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  // Comes after the defaults, so a signal named in both lists ends up ignored. Ignored signals
  // stay ignored across execve.
  for (int signal : options.ignoredSignals) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask also survives execve, so it has to be emptied here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Happens before execve, so a relative executable path is looked up from the working folder.
  if (folder && chdir(folder) != 0) _exit(127);
  // Last, so that a tight limit on descriptors cannot stop the steps above.
  for (std::size_t i = 0; i < limitCount; ++i) {
    if (setrlimit(options.limits[i].first, &limits[i]) != 0) _exit(127);
  }
  execve(executable, argv, envp);
  _exit(127);
}

}  // namespace

PluginProcess::PluginProcess(Options options) {
  int out[2], err[2], wake[2];
  // The early returns leave pid_ unassigned and no reader running, after closing the pipes opened
  // so far.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    return;
  }
  outRead_ = out[0];
  errRead_ = err[0];
  // Gone before the child writes a byte.
  if (options.standardErrorClosed) closeIfOpen(errRead_);
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];

  posix_spawn_file_actions_t actions;
  // The actions run in the child in the order added: the pipe ends must be copied to 1 and 2
  // before everything from 3 up is closed.
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Nothing else: not what the test process inherited without close-on-exec either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and an empty mask,
  // whatever the test process has set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = {options.executable};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // argv holds pointers into these strings, so arguments must not change from here until the child
  // is started; the same goes for environment and envp.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int spawned = needsFork(options)
                    ? forkAndExec(pid, options, out[1], err[1], argv.data(), envp.data())
                    : posix_spawn(&pid, options.executable.c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent has to give up its write ends, or the reader would never see end of file and
  // outputDone_ would not be set when the child exits.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    closeIfOpen(outRead_), closeIfOpen(errRead_), closeIfOpen(wakeRead_), closeIfOpen(wakeWrite_);
    return;
  }
  pid_ = pid;
  // Started last, when the descriptors it polls are in place.
  reader_ = std::thread([this] { readLoop(); });
}

PluginProcess::~PluginProcess() {
  // A child already reaped is not signalled, since its process id may belong to another process by
  // now.
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    reap(0);
  }
  if (reader_.joinable()) {
    char byte = 0;
    (void)!write(wakeWrite_, &byte, 1);
    // The byte ends a poll that could otherwise last as long as some grandchild holds the pipes
    // open. The join comes before the descriptors are closed because the reader still uses them.
    reader_.join();
  }
  closeIfOpen(outRead_), closeIfOpen(errRead_), closeIfOpen(wakeRead_), closeIfOpen(wakeWrite_);
}

void PluginProcess::readLoop() {
  std::string buffer(64 * 1024, '\0');
  bool outOpen = true, errOpen = errRead_ >= 0;
  while (outOpen || errOpen) {
    // poll skips entries with a negative descriptor, so a stream that has ended no longer wakes
    // the loop.
    pollfd entries[3] = {{outOpen ? outRead_ : -1, POLLIN, 0},
                         {errOpen ? errRead_ : -1, POLLIN, 0},
                         {wakeRead_, POLLIN, 0}};
    if (poll(entries, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Leaves at once, without draining what the pipes still hold.
    if (entries[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (!entries[i].revents) continue;
      ssize_t got = read(entries[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      // Locked after the read, so callers are not held up by it.
      std::lock_guard lock(mutex_);
      // Zero means that all write ends are closed. A hangup alone does not end a stream: bytes
      // left in the pipe are read first, in rounds of up to 64 KiB.
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? out_ : err_).append(buffer.data(), static_cast<std::size_t>(got));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Set however the loop ended, a poll error included, so that waiters do not sit out their full
  // timeout.
  outputDone_ = true;
  changed_.notify_all();
}

std::string PluginProcess::standardOutput() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string PluginProcess::standardError() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool PluginProcess::waitForStandardError(std::string_view text, Duration timeout) {
  std::unique_lock lock(mutex_);
  // Only the new bytes are searched each time, so a long log stays cheap.
  std::size_t from = 0;
  bool found = false;
  changed_.wait_for(lock, timeout, [&] {
    found = err_.find(text, from) != std::string::npos;
    // Steps back by the length of the text to catch a match split between two reads. With 10 bytes
    // seen and a text of 4 the next search starts at 6, while a match not yet complete starts at 7
    // or later.
    from = err_.size() > text.size() ? err_.size() - text.size() : 0;
    return found || outputDone_;
  });
  return found;
}

namespace {

std::size_t occurrences(const std::string& haystack, std::string_view text) {
  std::size_t count = 0;
  // Matches do not overlap: "aa" is counted twice in "aaaa".
  for (auto at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::size_t PluginProcess::countInStandardError(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return occurrences(err_, text);
}

std::size_t PluginProcess::waitForCountInStandardError(std::string_view text, std::size_t count,
                                                       Duration timeout) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  changed_.wait_for(lock, timeout, [&] {
    seen = occurrences(err_, text);
    return seen >= count || outputDone_;
  });
  // The last count made, which may exceed count, or fall short of it after a timeout or the end of
  // the output.
  return seen;
}

bool PluginProcess::reap(int options) {
  // waitpid yields a child's status once, so it is kept and later calls answer from it. The reader
  // thread does not touch exitStatus_, so no lock is taken.
  if (exitStatus_) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, options);
  } while (got < 0 && errno == EINTR);
  // With WNOHANG a child still running gives 0, which ends here as false.
  if (got != pid_) return false;
  // Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL, signal 9, gives
  // 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// May reap the child as a side effect; waitForExit still returns the stored status afterwards.
bool PluginProcess::isAlive() { return started() && !reap(WNOHANG); }

std::optional<int> PluginProcess::waitForExit(Duration timeout) {
  if (!started()) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tries once before looking at the clock, so a zero timeout still notices a child that has
  // exited.
  while (!reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The pipes may still hold the child's last words; a child of the child
  // that keeps them open must not hold the test up for long.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return outputDone_; });
  // Returned even if the output has not ended within the two seconds, which come on top of
  // timeout.
  return exitStatus_;
}

std::optional<double> PluginProcess::cpuSeconds() const {
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::stringstream content;
  content << file.rdbuf();
  std::string stat = content.str();
  // The process name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one marks its end. Once the child is reaped its entry is gone, the text is empty and
  // the result is nothing.
  auto afterName = stat.rfind(')');
  if (afterName == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(afterName + 2));
  // Fields from the third on: state, ppid, ..., utime is the 14th, stime the 15th.
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  // Both times are in clock ticks: 150 and 50 at 100 ticks a second make 2.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
