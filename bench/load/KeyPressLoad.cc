#include "KeyPressLoad.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "AppleScript.h"
#include "HostEvents.h"
#include "Statistics.h"
#include "Subjects.h"
#include "support/PluginSession.h"
#include "support/Selection.h"
#include "support/StandInOsascript.h"
#include "support/TaggedFiles.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAttribute = "user.com.apple.metadata:_kMDItemUserTags";

double millisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// One run of the selection program as the plug-in runs it ("osascript -s s"
// from PATH, the script on standard input), its output read to the end.
Result<double> runSelectionProgram() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Error{"pipe2", errno};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return Error{"pipe2", errno};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "osascript", option[] = "-s", form[] = "s";
  char* argv[] = {program, option, form, nullptr};

  const auto start = Clock::now();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]), close(out[1]);
  if (spawned != 0) {
    close(in[1]), close(out[0]);
    return Error{"cannot start osascript", spawned};
  }
  auto script = scriptForGettingSelectedFiles();
  (void)!write(in[1], script.data(), script.size());
  close(in[1]);
  char buffer[64 * 1024];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  double elapsed = millisecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{"osascript failed"};
  return elapsed;
}

// The attribute's value, as the plug-in wrote it.
Result<std::string> attributeOf(const std::string& path) {
  std::string value(64 * 1024, '\0');
  ssize_t size = lgetxattr(path.c_str(), kAttribute, value.data(), value.size());
  if (size < 0) return Error{"no tags on " + path, errno};
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// Exactly the system calls a press makes per file: the attribute's size, the
// attribute, and the new value, here one precomputed value for all files. In
// the press's order, every file is read before any is written, as the common
// tags need; else each file is read and written in turn.
Result<double> floorLoop(const std::vector<std::string>& paths, std::size_t count,
                         const std::string& value, bool pressOrder) {
  char buffer[4096];
  auto read = [&](const char* path) {
    return lgetxattr(path, kAttribute, nullptr, 0) >= 0 &&
           lgetxattr(path, kAttribute, buffer, sizeof buffer) >= 0;
  };
  auto write = [&](const char* path) {
    return lsetxattr(path, kAttribute, value.data(), value.size(), 0) == 0;
  };
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const char* path = paths[i].c_str();
    if (!read(path) || (!pressOrder && !write(path))) {
      return Error{"attribute call failed on " + paths[i], errno};
    }
  }
  for (std::size_t i = 0; pressOrder && i < count; ++i) {
    if (!write(paths[i].c_str())) return Error{"attribute call failed on " + paths[i], errno};
  }
  return millisecondsSince(start) * 1000.0 / static_cast<double>(count);
}

// Presses the red key and gives the time until the title of a "willAppear"
// sent right behind the press is back.
Result<double> press(TestHost& host, std::size_t id) {
  const auto start = Clock::now();
  if (!host.sendRaw(TestHost::encodeFrame(kText, redKeyDownEvent(id)) +
                    TestHost::encodeFrame(kText, willAppearEvent(id)))) {
    return Error{"the host could not send"};
  }
  const std::string context = contextOf(id);
  for (;;) {
    auto frame = host.receiveFrame(std::chrono::minutes(2));
    if (!frame) return Error{"no title after the press"};
    if (frame->payload.find(context) != std::string::npos) {
      return millisecondsSince(start, frame->received);
    }
  }
}

bool carriesRed(const Tagger& tagger, const std::string& path) {
  auto tags = tagger.getTags(path);
  return std::any_of(tags.begin(), tags.end(), [](const Tag& t) { return t.name == "Red"; });
}

}  // namespace

Result<std::vector<KeyPressFigures>> runKeyPresses(const std::string& home,
                                                   const std::vector<std::size_t>& counts,
                                                   int presses) {
  // Before the plug-in starts, so that it finds the stand-in on PATH.
  StandInOsascript osascript;
  TempFolder folder;
  const Tagger tagger(
      Tagger::loadLocalizedColorTags(home + "/Library/SyncedPreferences/com.apple.finder.plist"));
  const auto paths =
      makeTaggedFiles(folder.path(), *std::max_element(counts.begin(), counts.end()), tagger);
  // The files' value before a press; the one with Red comes from the first press.
  auto withoutRed = attributeOf(paths[0]);
  if (!withoutRed) return withoutRed.error();
  std::string withRed;

  TestHost host;
  auto session = startRegisteredPlugin(host, startOptions(pluginSubject(), home));
  if (!session) return Error{"plug-in: " + session.error().description};

  std::vector<KeyPressFigures> results;
  std::size_t id = 0;
  for (std::size_t count : counts) {
    selectFiles(osascript, std::vector<std::string>(paths.begin(), paths.begin() + count));
    KeyPressFigures figures;
    figures.files = count;

    std::vector<double> selections, pressTimes, floors, interleaved;
    for (int i = 0; i < presses; ++i) {
      auto selection = runSelectionProgram();
      if (!selection) return selection.error();
      selections.push_back(selection.value());
    }
    for (int i = 0; i < presses; ++i) {
      auto time = press(host, id++);
      if (!time) return time.error();
      pressTimes.push_back(time.value());
      // The first press adds Red to every file, the next takes it away again.
      if (i == 0) {
        if (!carriesRed(tagger, paths[count - 1])) {
          return Error{"the press did not tag the selected files"};
        }
        auto value = attributeOf(paths[count - 1]);
        if (!value) return value.error();
        withRed = value.value();
      }
    }
    // Changing the files as the presses do: Red on, then off again.
    for (int i = 0; i < 2 * presses; ++i) {
      auto perFile =
          floorLoop(paths, count, i % 2 == 0 ? withRed : withoutRed.value(), i < presses);
      if (!perFile) return perFile.error();
      (i < presses ? floors : interleaved).push_back(perFile.value());
    }
    figures.pressMilliseconds = median(pressTimes);
    figures.selectionMilliseconds = median(selections);
    figures.pluginMicrosecondsPerFile =
        (figures.pressMilliseconds - figures.selectionMilliseconds) * 1000.0 /
        static_cast<double>(count);
    figures.floorMicrosecondsPerFile = median(floors);
    figures.interleavedMicrosecondsPerFile = median(interleaved);
    results.push_back(figures);
  }
  closeSession(host, session.value());
  return results;
}
