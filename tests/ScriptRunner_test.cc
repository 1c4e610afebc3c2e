#include "Platform/ScriptRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FileRead.h"
#include "support/StandInOsascript.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// The descriptor that opendir itself holds is counted too, so a result means something only beside
// another result of this function.
size_t openDescriptorCount() {
  size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
  closedir(folder);
  return count;
}

// Whether the process is gone or only waits, as a zombie, for a parent that
// is not this process to reap it.
bool gone(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the pid exists. A refusal such as EPERM means
  // that it does, so only ESRCH counts as gone.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  auto stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The command name stands in parentheses and may hold parentheses itself, so the last one is
  // sought; the state letter follows it, as in "123 (sleep) Z 1".
  auto close = stat.value().rfind(')');
  return close != std::string::npos && stat.value().compare(close, 4, ") Z ") == 0;
}

// A killed helper is reaped by whichever process adopted it, at a moment this one cannot wait for,
// so it is polled. The full 30 seconds pass only on failure.
bool goneSoon(pid_t pid) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  StandInOsascript osascript_;
};

TEST_F(ScriptRunnerTest, ProgramsThatNeverEndAreKilledAtTheTimeOut) {
  // exec keeps the pid, so $$ still names the right process after the shell has become sleep. The
  // last body prints a whole result first: the time-out wins over output already received.
  const char* bodies[] = {
      "echo $$ > \"$DIR/pids\"\nexec sleep 1000\n",
      // Closes its output first, so only its exit can end the wait.
      "echo $$ > \"$DIR/pids\"\nexec >&- sleep 1000\n",
      // A helper that holds the output open dies with the program.
      "sleep 1000 &\necho $$ $! > \"$DIR/pids\"\nwait\n",
      "echo '{\"/a\"}'\necho $$ > \"$DIR/pids\"\nexec sleep 1000\n",
  };
  for (const char* body : bodies) {
    osascript_.shell(body);
    auto result = ScriptRunner("return 1", 300ms).executeAndReturnError();
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().description, "timed out") << body;

    std::istringstream pids(readWholeFile(osascript_.folder().file("pids")).value());
    pid_t program = 0;
    ASSERT_TRUE(pids >> program) << body;
    // Reaped by the runner: not even a zombie is left.
    EXPECT_EQ(kill(program, 0), -1) << body;
    EXPECT_EQ(errno, ESRCH) << body;
    int status = 0;
    // ECHILD means no child is left, running or zombie. A helper is a grandchild and would not
    // show here, so its pid is checked by itself below.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << body;
    EXPECT_EQ(errno, ECHILD) << body;
    for (pid_t helper = 0; pids >> helper;) EXPECT_TRUE(goneSoon(helper)) << body;
  }
}

TEST_F(ScriptRunnerTest, EndlessOutputIsARunError) {
  osascript_.shell("exec cat /dev/zero\n");
  auto result = ScriptRunner("return 1").executeAndReturnError();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "output too large");
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(ScriptRunnerTest, LargeInputAndOutputDoNotBlockEachOther) {
  // The program prints all of its output before it reads any input, each
  // far more than a pipe holds.
  osascript_.shell(
      "printf '{\"'\nhead -c 3000000 /dev/zero | tr '\\0' a\nprintf '\"}\\n'\n"
      "cat > \"$DIR/stdin\"\n");
  std::string source(2'000'000, 'x');
  auto result = ScriptRunner(source).executeAndReturnError();
  ASSERT_TRUE(result) << result.error().description;
  auto item = result.value().descriptorAtIndex(1);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->stringValue(), std::string(3'000'000, 'a'));
  EXPECT_EQ(readWholeFile(osascript_.folder().file("stdin")).value(), source);
}

TEST_F(ScriptRunnerTest, ProgramThatReadsNoInputStillGivesItsResult) {
  osascript_.shell("echo '{\"/a\"}'\n");
  // Far more than a pipe holds, so input is still unwritten when the program exits. The broken
  // pipe must neither fail the run nor end this process through SIGPIPE.
  auto result = ScriptRunner(std::string(4'000'000, 'x')).executeAndReturnError();
  ASSERT_TRUE(result) << result.error().description;
  EXPECT_EQ(result.value().descriptorAtIndex(1)->stringValue(), "/a");
}

TEST_F(ScriptRunnerTest, BadOutputGivesSomeResult) {
  const char* bodies[] = {
      "head -c 10000000 /dev/urandom\n",
      "printf '{\"a\\000b\"}\\000\\000'\n",
      "head -c 1000000 /dev/zero | tr '\\0' '{'\n",
      "printf '{'; head -c 10000000 /dev/zero | tr '\\0' '\"'\n",
  };
  for (const char* body : bodies) {
    osascript_.shell(body);
    auto result = ScriptRunner("return 1").executeAndReturnError();
    ASSERT_TRUE(result) << body;
    // The run succeeds whatever was printed, but none of these outputs may pass for a list.
    EXPECT_FALSE(result.value().coerceToDescriptorType(kTypeAEList)) << body;
  }
}

TEST_F(ScriptRunnerTest, OnlyAbsolutePathFoldersAreSearched) {
  // A program of the working folder, also in its relative folder "bin".
  TempFolder work;
  std::string bait = "#!/bin/sh\n: > '" + work.file("ran") + "'\necho '{\"bait\"}'\n";
  chmod(work.write("osascript", bait).c_str(), 0755);
  chmod(work.write("bin/osascript", bait).c_str(), 0755);
  osascript_.shell("echo '{\"stand-in\"}'\n");
  const std::string standIn = osascript_.folder().path();
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {"", false},
      {":", false},
      {".", false},
      {"bin", false},
      {"/nonexistent:", false},
      {":" + standIn, true},
      {".:bin:" + standIn, true},
      {standIn + "/", true},
  };
  char* previous = get_current_dir_name();
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    auto result = ScriptRunner("return 1").executeAndReturnError();
    if (c.found) {
      ASSERT_TRUE(result) << c.path << ": " << result.error().description;
      EXPECT_EQ(result.value().descriptorAtIndex(1)->stringValue(), "stand-in") << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().code, ENOENT) << c.path << ": " << result.error().description;
    }
    EXPECT_NE(access(work.file("ran").c_str(), F_OK), 0) << c.path;
  }
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

TEST_F(ScriptRunnerTest, ProgramGetsOnlyTheStandardDescriptors) {
  // A descriptor this process leaves open to children.
  int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  // listdir's own descriptor is among the names but closed again before fstat, which is why a
  // failing fstat drops the entry.
  osascript_.python(
      "import os\n"
      "open_fds = []\n"
      "for name in os.listdir('/proc/self/fd'):\n"
      "    try:\n"
      "        os.fstat(int(name))\n"
      "        open_fds.append(int(name))\n"
      "    except OSError:\n"
      "        pass\n"
      "with open(DIR + '/fds', 'w') as out:\n"
      "    out.write(' '.join(map(str, sorted(open_fds))) + ' ' + os.readlink('/proc/self/fd/2'))\n"
      "print('{}')\n");
  auto result = ScriptRunner("return 1").executeAndReturnError();
  close(inheritable);
  ASSERT_TRUE(result) << result.error().description;
  EXPECT_EQ(readWholeFile(osascript_.folder().file("fds")).value(), "0 1 2 /dev/null");
}

TEST_F(ScriptRunnerTest, NoDescriptorLeaksAcrossRuns) {
  // The bodies end a run in different ways: with a result, a failing status, a signal, a time-out
  // and endless output. An ending that left a pipe open would raise the count in each round.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {"cat >/dev/null\necho '{\"/a\"}'\n", true},
      {"exit 1\n", false},
      {"kill -9 $$\n", false},
      {"exec sleep 1000\n", false},
      {"exec cat /dev/zero\n", false},
  };
  size_t before = openDescriptorCount();
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      osascript_.shell(c.body);
      EXPECT_EQ(bool(ScriptRunner("return 1", 300ms).executeAndReturnError()), c.ok) << c.body;
    }
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
