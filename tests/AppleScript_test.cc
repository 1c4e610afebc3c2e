#include "AppleScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/FileRead.h"
#include "support/StandInOsascript.h"

namespace {

using Strings = std::vector<std::string>;

// Blank lines inside the text stay as empty entries, but a final newline adds none: "a\n\nb\n"
// gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The selection as the plug-in object reads it, and what went to the log meanwhile.
struct Run {
  std::optional<Strings> selection;
  std::vector<std::string> logLines;
};

// The capture has to start before the program runs and is ended by GetCapturedStderr, so logLines
// holds just what this one run wrote.
Run readSelection() {
  ::testing::internal::CaptureStderr();
  auto result = executeAppleScript(scriptForGettingSelectedFiles());
  Run run;
  run.logLines = lines(::testing::internal::GetCapturedStderr());
  if (result) run.selection = toStringArray(*result);
  return run;
}

class AppleScriptTest : public ::testing::Test {
 protected:
  StandInOsascript osascript_;
};

TEST(SelectionScriptTest, Text) {
  const std::vector<std::string> want = {
      "set selectedItems to {}",
      "",
      "tell application \"Finder\"",
      "    set selected to selection",
      "    repeat with anItem in every item in selected",
      "        set itemPath to POSIX path of (anItem as alias)",
      "        copy itemPath to end of selectedItems",
      "    end repeat",
      "end tell",
      "",
      "return selectedItems",
  };
  std::string script(scriptForGettingSelectedFiles());
  // The exact size catches a changed blank or newline at the end, which splitting into lines would
  // hide.
  EXPECT_EQ(script.size(), 277u);
  EXPECT_EQ(lines(script), want);
  EXPECT_TRUE(script.starts_with("set selectedItems to {}"));
  EXPECT_TRUE(script.ends_with("return selectedItems"));
  EXPECT_EQ(script.find_first_of("\r\\"), std::string::npos);
  EXPECT_EQ(scriptForGettingSelectedFiles(), script);
}

TEST_F(AppleScriptTest, Selections) {
  struct Case {
    std::string output;
    Strings want;
  } cases[] = {
      {"{\"/Users/a/x.txt\", \"/tmp/y z\", \"/Volumes/Disk/b\"}\n",
       {"/Users/a/x.txt", "/tmp/y z", "/Volumes/Disk/b"}},
      // Nothing selected: an empty list, not a missing value.
      {"{}\n", {}},
      {R"({"/tmp/two  blanks ", "/tmp/say \"hi\"", "/tmp/back\\slash\\", "/Users/zoë/Café ☕/日本.txt"})"
       "\n",
       {"/tmp/two  blanks ", "/tmp/say \"hi\"", "/tmp/back\\slash\\",
        "/Users/zoë/Café ☕/日本.txt"}},
      {"{\"/a\\nb\", \"/c\\td\"}\n", {"/a\nb", "/c\td"}},
      // Results that are no list of strings.
      {"\"/just/one\"\n", {}},
      {"{\"/a\", missing value, {\"/nested\"}, \"/b\"}\n", {"/a", "/b"}},
      {"", {}},
      {"this is no value\n", {}},
  };
  // The body reads all of its input before it answers, so the reply does not depend on how much of
  // the script has been written by then.
  osascript_.shell("cat >/dev/null\ncat \"$DIR/reply\"\n");
  for (const auto& c : cases) {
    osascript_.reply(c.output);
    auto run = readSelection();
    // The optional is compared with a plain list, so an absent selection fails even where the
    // wanted list is empty. Empty output and unreadable output therefore count as successful runs.
    EXPECT_EQ(run.selection, c.want) << c.output;
    EXPECT_TRUE(run.logLines.empty()) << c.output;
  }
}

TEST_F(AppleScriptTest, ProgramGetsTheScriptOnItsInputAndTwoArguments) {
  osascript_.shell(
      "cat > \"$DIR/stdin\"\n"
      "printf '%s\\n' $# \"$@\" > \"$DIR/args\"\n"
      "echo '{}'\n");
  auto run = readSelection();
  EXPECT_EQ(run.selection, Strings{});
  std::string received = readWholeFile(osascript_.folder().file("stdin")).value();
  EXPECT_EQ(received.size(), 277u);
  EXPECT_EQ(received, scriptForGettingSelectedFiles());
  // The first line is the argument count from $#, followed by one argument a line; a script passed
  // as a further argument would change both.
  EXPECT_EQ(readWholeFile(osascript_.folder().file("args")).value(), "2\n-s\ns\n");
}

// A value printed before the failure must not count: the cases that echo a list and then exit 1 or
// get killed still expect no selection.
TEST_F(AppleScriptTest, FailedRunsLogOneLineAndGiveNoResult) {
  enum class Program { Script, NotExecutable, NotOnPath };
  struct Case {
    const char* name;
    Program program;
    const char* body;
  } cases[] = {
      {"exit 1", Program::Script, "cat >/dev/null\nexit 1\n"},
      {"exit 1 after a value", Program::Script, "cat >/dev/null\necho '{\"/a\"}'\nexit 1\n"},
      {"exit 1 with a message", Program::Script, "echo 'execution error: boom' >&2\nexit 1\n"},
      {"exit 255", Program::Script, "exit 255\n"},
      {"killed", Program::Script, "kill -9 $$\n"},
      {"killed after a value", Program::Script, "echo '{\"/a\"}'\nkill -KILL $$\n"},
      {"terminated", Program::Script, "kill -TERM $$\n"},
      {"not executable", Program::NotExecutable, ""},
      {"not found on PATH", Program::NotOnPath, ""},
  };
  for (const auto& c : cases) {
    osascript_.shell(c.body);
    if (c.program == Program::NotExecutable)
      chmod(osascript_.folder().file("osascript").c_str(), 0644);
    if (c.program == Program::NotOnPath) {
      std::remove(osascript_.folder().file("osascript").c_str());
      // With the file gone, PATH is narrowed too, so that no osascript from another folder can
      // take its place.
      osascript_.pathOfFolderOnly();
    }
    auto run = readSelection();
    EXPECT_EQ(run.selection, std::nullopt) << c.name;
    // The line carries nothing else, and the program's own messages stay out of the log.
    ASSERT_EQ(run.logLines.size(), 1u) << c.name;
    EXPECT_TRUE(run.logLines[0].ends_with("] AppleScript ERROR"))
        << c.name << ": " << run.logLines[0];
  }
}

TEST(ToStringArrayTest, Descriptors) {
  struct Case {
    // A std::string and not a char pointer, because the last two cases hold NUL bytes. They are
    // built with explicit lengths, 23 and 16, since the literal would otherwise end at its first
    // NUL.
    std::string source;
    Strings want;
  } cases[] = {
      // A string, an item without a string value, another string.
      {R"({"a", 1, "b"})", {"a", "b"}},
      // A value that is no list.
      {R"("a")", {}},
      {R"({name:"a"})", {}},
      {"{}", {}},
      {R"({1, 2})", {}},
      {R"({"", "x", ""})", {"", "x", ""}},
      {R"({"b", "a", "b"})", {"b", "a", "b"}},
      // A NUL byte inside a path would cut it to another file's path.
      {std::string("{\"victim\0/suffix\", \"b\"}", 23), {"b"}},
      {std::string("{\"\0\", \"victim\0\"}", 16), {}},
  };
  for (const auto& c : cases) {
    // Items are judged one by one: a number or a string with a NUL is left out and its neighbours
    // stay, while empty strings, duplicates and the order are kept.
    EXPECT_EQ(toStringArray(AppleEventDescriptor::fromSource(c.source)), c.want) << c.source;
  }
}

}  // namespace
