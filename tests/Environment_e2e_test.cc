// The real executable started by a host that hands it a hostile environment:
// too few descriptors, a standard error nobody reads, SIGCHLD ignored, a PATH
// with relative elements beside a program in the working folder, a selection
// whose path holds a NUL byte. Each ends in the sound outcome and, where the
// process goes on, with it still answering a following event.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/ExtendedAttributes.h"
#include "Tags.h"
#include "support/KeyPressSession.h"
#include "support/PluginSession.h"
#include "support/Selection.h"
#include "support/StandInOsascript.h"
#include "support/TagPrinter.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

namespace {

using namespace std::chrono_literals;

constexpr char kTagsAttribute[] = "com.apple.metadata:_kMDItemUserTags";
constexpr char kRedKey[] = "vornwick.corlavaine.tag-red";
constexpr char kScriptError[] = "AppleScript ERROR";
const Tag kRed{Color::Red, "Red"};

TagList tagsOf(const std::string& path) { return Tagger{TagList{}}.getTags(path, false); }

bool hasTagsAttribute(const std::string& path) {
  return readExtendedAttribute(path, kTagsAttribute).ok();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return result;
}

// The sanitizers' runtime checks memory through a pipe of its own; with no
// descriptor left it reports objects it can't inspect as broken.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST(EnvironmentTest, RunLoopWithoutDescriptorsEndsTheStartWithOneLineAndStatusOne) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // Four descriptors let the loader and the preferences in, one at a time,
  // but leave none for the run loop beside the standard three.
  TestHost host;
  PluginProcess::Options options;
  options.arguments = pluginArguments(host.port());
  options.limits = {{RLIMIT_NOFILE, 4}};
  auto session = launchPlugin(std::move(options));
  ASSERT_TRUE(session.process->started());
  EXPECT_EQ(session.process->waitForExit(), 1);
  std::string error = session.process->standardError();
  EXPECT_EQ(lines(error).size(), 1u) << error;
  EXPECT_TRUE(error.starts_with("Failed to start: ")) << error;
  EXPECT_TRUE(error.ends_with("\n")) << error;
  EXPECT_FALSE(host.connectionPending());
}

TEST(EnvironmentTest, FewDescriptorsNeverEndTheProcessBySignal) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // With a few more descriptors the run loop is made and the connection may
  // fail (the process then stays, idle) or succeed; never an abort.
  for (unsigned long limit = 4; limit <= 9; ++limit) {
    TestHost host;
    PluginProcess::Options options;
    options.arguments = pluginArguments(host.port());
    options.limits = {{RLIMIT_NOFILE, limit}};
    auto session = launchPlugin(std::move(options));
    ASSERT_TRUE(session.process->started()) << limit;
    auto status = session.process->waitForExit(1s);
    if (!status) continue;
    EXPECT_EQ(*status, 1) << limit << ": " << session.process->standardError();
    EXPECT_EQ(lines(session.process->standardError()).size(), 1u) << limit;
  }
}

// A registered plug-in whose stand-in selection program reports files of
// the test's folder.
class EnvironmentSessionTest : public ::testing::Test {
 protected:
  Status start(PluginProcess::Options options = {}) { return session_.start(std::move(options)); }

  // A press of the red colour key; false when the plug-in did not answer the
  // event that follows it.
  bool pressRed() { return session_.press(kRedKey, boost::json::object()).has_value(); }

  StandInOsascript osascript_;
  TempFolder files_;
  KeyPressSession session_;
};

TEST_F(EnvironmentSessionTest, UnreadStandardErrorLosesLogLinesNotTheProcess) {
  osascript_.shell("exit 1\n");
  PluginProcess::Options options;
  options.standardErrorClosed = true;
  ASSERT_TRUE(start(std::move(options)).ok());
  // Each failed press writes a log line into the broken pipe.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pressRed()) << i;

  std::string file = files_.write("a.txt", "a");
  selectFiles(osascript_, {file});
  ASSERT_TRUE(pressRed());
  EXPECT_EQ(tagsOf(file), TagList{kRed});

  // The close handler's own log line fails too, and the exit is still clean.
  ASSERT_TRUE(session_.host().sendClose(1000, "test over"));
  EXPECT_EQ(session_.process().waitForExit(), 0);
}

TEST_F(EnvironmentSessionTest, InheritedIgnoredSigchldStillLetsPressesRunTheProgram) {
  std::string file = files_.write("a.txt", "a");
  selectFiles(osascript_, {file});
  PluginProcess::Options options;
  options.ignoredSignals = {SIGCHLD};
  ASSERT_TRUE(start(std::move(options)).ok());
  ASSERT_TRUE(pressRed());
  EXPECT_EQ(tagsOf(file), TagList{kRed});
  ASSERT_TRUE(pressRed());
  EXPECT_EQ(tagsOf(file), TagList{});
  EXPECT_EQ(session_.process().countInStandardError(kScriptError), 0u);
}

TEST_F(EnvironmentSessionTest, SelectedPathWithNulNamesNoFile) {
  std::string victim = files_.write("victim", "v");
  std::string other = files_.write("other", "o");
  osascript_.reply("{\"" + victim + std::string(1, '\0') + "/suffix\", \"" + other + "\"}\n");
  osascript_.shell("cat >/dev/null; cat \"$DIR/reply\"\n");
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(pressRed());
  EXPECT_FALSE(hasTagsAttribute(victim));
  EXPECT_EQ(tagsOf(other), TagList{kRed});

  // Only the path with the NUL is skipped: a second press finds the same
  // common tags and removes the colour.
  ASSERT_TRUE(pressRed());
  EXPECT_EQ(tagsOf(other), TagList{});
  EXPECT_FALSE(hasTagsAttribute(victim));
}

TEST_F(EnvironmentSessionTest, OnlyAbsolutePathFoldersAreSearchedForTheSelectionProgram) {
  // The working folder holds a bait program, also in a relative folder "bin";
  // running it would leave a mark and select the victim.
  TempFolder work;
  std::string victim = files_.write("victim", "v");
  std::string mark = work.file("bait-ran");
  std::string bait = "#!/bin/sh\n: > '" + mark + "'\necho '{\"" + victim + "\"}'\n";
  chmod(work.write("osascript", bait).c_str(), 0755);
  chmod(work.write("bin/osascript", bait).c_str(), 0755);

  std::string file = files_.write("selected", "s");
  selectFiles(osascript_, {file});
  const std::string standIn = osascript_.folder().path();
  struct Case {
    const char* name;
    std::string path;
    bool unset;
    bool found;  // whether the stand-in is found
  } cases[] = {
      {"PATH empty", "", false, false},
      {"PATH unset", "", true, false},
      {"leading empty element", ":/usr/bin:/bin", false, false},
      {"trailing empty element", "/usr/bin:/bin:", false, false},
      {"empty element before the stand-in", "/usr/bin::" + standIn, false, true},
      {"dot before the stand-in", ".:" + standIn + ":/usr/bin:/bin", false, true},
      {"relative folder before the stand-in", "bin:" + standIn + ":/usr/bin:/bin", false, true},
  };
  for (const auto& c : cases) {
    unlink(mark.c_str());
    unlink(victim.c_str());
    files_.write("victim", "v");
    KeyPressSession session;
    PluginProcess::Options options;
    options.workingFolder = work.path();
    if (c.unset) {
      options.unsetEnvironment = {"PATH"};
    } else {
      options.environment = {{"PATH", c.path}};
    }
    ASSERT_TRUE(session.start(std::move(options)).ok()) << c.name;
    ASSERT_TRUE(session.press(kRedKey, boost::json::object()).has_value()) << c.name;
    EXPECT_FALSE(hasTagsAttribute(victim)) << c.name;
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << c.name;
    if (c.found) {
      EXPECT_EQ(tagsOf(file), TagList{kRed}) << c.name;
      ASSERT_TRUE(session.press(kRedKey, boost::json::object()).has_value()) << c.name;
      EXPECT_EQ(tagsOf(file), TagList{}) << c.name;
    } else {
      EXPECT_FALSE(hasTagsAttribute(file)) << c.name;
      EXPECT_EQ(session.process().waitForCountInStandardError(kScriptError, 1), 1u) << c.name;
    }
  }
}

}  // namespace
