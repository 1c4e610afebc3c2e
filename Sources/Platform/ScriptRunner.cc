#include "Platform/ScriptRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;

// Owns one file descriptor and closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Moves the descriptor above the standard ones, so that the child's dup2 onto
// 0 and 1 can never meet one of its own sources (this process may have closed
// its standard descriptors).
Status raiseAboveStandard(FileDescriptor& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int raised = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (raised < 0) return errnoError(errno, "fcntl");
  fd.reset(raised);
  return {};
}

Status makeNonBlocking(const FileDescriptor& fd) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return errnoError(errno, "fcntl");
  }
  return {};
}

int pollTimeout(Clock::duration left) {
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(millis)>(millis, 0, INT_MAX));
}

pid_t reap(pid_t pid, int& status, int options) {
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, options);
  } while (reaped < 0 && errno == EINTR);
  return reaped;
}

// A started program, leader of a process group of its own. Until it is reaped,
// going away kills it and reaps it, so that no road leaves a zombie.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (running_) stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Its wait status once it has ended; none while it runs.
  std::optional<Result<int>> ended() {
    int status = 0;
    pid_t reaped = reap(pid_, status, WNOHANG);
    if (reaped == 0) return std::nullopt;
    running_ = false;
    if (reaped < 0) return Result<int>(errnoError(errno, "waitpid"));
    return Result<int>(status);
  }

  // Kills the whole group, so helpers the program started die with it.
  void stop() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    reap(pid_, status, 0);
    running_ = false;
  }

 private:
  pid_t pid_;
  bool running_ = true;
};

// The folders of PATH that may hold the program, in order. Only absolute ones:
// an empty or relative element would name a program in whatever folder the
// host started us in. Without PATH, the C library's default search.
std::vector<std::string> programFolders() {
  const char* path = getenv("PATH");
  std::string_view elements = path ? path : "/bin:/usr/bin";
  std::vector<std::string> folders;
  for (;;) {
    size_t colon = elements.find(':');
    std::string_view element = elements.substr(0, colon);
    if (element.starts_with('/')) folders.emplace_back(element);
    if (colon == std::string_view::npos) break;
    elements.remove_prefix(colon + 1);
  }
  return folders;
}

// Whether a failed start from one folder lets the search go on to the next,
// as the shell's search does.
bool tryNextFolder(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
         error == ENAMETOOLONG;
}

// Starts `osascript -s s` from PATH's absolute folders, without a shell, with
// input and output as its standard input and output; only the three standard
// descriptors reach it.
Result<pid_t> spawnRunner(int input, int output) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions)) {
    return errnoError(rc, "posix_spawn_file_actions_init");
  }
  posix_spawnattr_t attributes;
  if (int rc = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return errnoError(rc, "posix_spawnattr_init");
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);

  int rc = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (!rc) rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!rc) {
    rc = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (!rc) rc = posix_spawnattr_setpgroup(&attributes, 0);
  if (!rc) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (!rc) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);

  char program[] = "osascript";
  char option[] = "-s";
  char form[] = "s";
  char* argv[] = {program, option, form, nullptr};
  pid_t pid = -1;
  if (!rc) {
    // EACCES once a folder held a program it may not run: that tells more.
    int notFound = ENOENT;
    rc = notFound;
    for (const std::string& folder : programFolders()) {
      std::string file = folder + (folder.ends_with('/') ? "" : "/") + program;
      rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
      if (!rc || !tryNextFolder(rc)) break;
      if (rc == EACCES) notFound = EACCES;
      rc = notFound;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc) return errnoError(rc, "osascript");
  return pid;
}

// Reads what the output holds now onto result; closes it at its end.
Status readSome(FileDescriptor& output, std::string& result) {
  // Read into a chunk of its own and append what came: growing the result by
  // a whole chunk at every read would clear that many bytes each time.
  char chunk[kReadChunk];
  // One byte past the cap shows that it was passed.
  size_t room = std::min(kReadChunk, ScriptRunner::kMaxOutputBytes + 1 - result.size());
  ssize_t n = read(output.get(), chunk, room);
  if (n > 0) result.append(chunk, static_cast<size_t>(n));
  if (n == 0) {
    output.reset();
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return errnoError(errno, "read");
  }
  if (result.size() > ScriptRunner::kMaxOutputBytes) return Error{"output too large"};
  return {};
}

// Writes the script while reading the output, both as each is ready, so that
// neither side can block the other, until the output ends.
Status exchange(FileDescriptor& input, FileDescriptor& output, std::string_view script,
                Clock::time_point deadline, std::string& result) {
  size_t sent = 0;
  if (script.empty()) input.reset();
  while (output.open()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Error{"timed out"};
    pollfd fds[2] = {{output.get(), POLLIN, 0}, {input.get(), POLLOUT, 0}};
    int ready = poll(fds, input.open() ? 2 : 1, pollTimeout(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno, "poll");
    }
    if (input.open() && fds[1].revents) {
      ssize_t n = send(input.get(), script.data() + sent, script.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        // Its end tells the program the script is complete.
        if (sent == script.size()) input.reset();
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The program stopped reading; its exit status tells how it went.
        input.reset();
      }
    }
    if (fds[0].revents) {
      if (auto status = readSome(output, result); !status) return status;
    }
  }
  return {};
}

Result<int> waitForExit(Child& child, Clock::time_point deadline) {
  // The program ends as it closes its output, so this takes a few short naps at most.
  for (;;) {
    if (auto status = child.ended()) return *status;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Error{"timed out"};
    poll(nullptr, 0, std::min(10, pollTimeout(left)));
  }
}

}  // namespace

ScriptRunner::ScriptRunner(std::string source, std::chrono::milliseconds timeout)
    : source_(std::move(source)), timeout_(timeout) {}

Result<AppleEventDescriptor> ScriptRunner::executeAndReturnError() const {
  const auto deadline = Clock::now() + timeout_;
  // The script goes through a socket rather than a pipe: sent with
  // MSG_NOSIGNAL, a program that exits unread can't raise SIGPIPE here.
  int in[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    return errnoError(errno, "socketpair");
  }
  FileDescriptor input(in[0]);
  FileDescriptor childInput(in[1]);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return errnoError(errno, "pipe2");
  FileDescriptor output(out[0]);
  FileDescriptor childOutput(out[1]);
  for (FileDescriptor* fd : {&input, &childInput, &output, &childOutput}) {
    if (auto status = raiseAboveStandard(*fd); !status) return status.error();
  }
  for (FileDescriptor* fd : {&input, &output}) {
    if (auto status = makeNonBlocking(*fd); !status) return status.error();
  }

  auto pid = spawnRunner(childInput.get(), childOutput.get());
  if (!pid) return pid.error();
  Child child(pid.value());
  // The program's ends of the channels close here, so its exit ends the output.
  childInput.reset();
  childOutput.reset();

  std::string result;
  if (auto status = exchange(input, output, source_, deadline, result); !status) {
    return status.error();
  }
  input.reset();
  auto exit = waitForExit(child, deadline);
  if (!exit) return exit.error();
  int status = exit.value();
  if (WIFSIGNALED(status)) {
    return Error{"osascript killed by signal " + std::to_string(WTERMSIG(status))};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error{"osascript exited with status " + std::to_string(WEXITSTATUS(status))};
  }
  return AppleEventDescriptor::fromSource(result);
}
