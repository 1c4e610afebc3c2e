// The real executable under faults of the host, of the selection program and
// of the files. After each fault the plug-in must still answer a "willAppear"
// for a colour key with its "setTitle" (or have ended with status 0 where the
// close handler ends it), and no file's tags may change beyond what the press
// asks for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ExtendedAttributes.h"
#include "Platform/Json.h"
#include "support/KeyPressSession.h"
#include "support/Python.h"
#include "support/Selection.h"
#include "support/StandInOsascript.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

namespace {

using Duration = TestHost::Duration;

constexpr const char* kRedKey = "vornwick.corlavaine.tag-red";
constexpr const char* kCustomKey = "vornwick.corlavaine.custom-tag";
constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";
constexpr const char* kParseFailure = "Failed to parse the JSON data";
constexpr const char* kScriptError = "AppleScript ERROR";
constexpr std::size_t kMessageLimit = std::size_t{16} << 20;

// A key event with the settings in its payload, as text.
std::string eventText(const std::string& event, const std::string& action,
                      const std::string& context, const Json& settings = boost::json::object()) {
  return boost::json::serialize(
      keyEvent(event, action, Json(context), Json{{"settings", settings}}));
}

// The tag strings of each file's attribute, read and decoded by Python on its
// own: a list per file, null where the file has no attribute.
Json storedTags(const std::vector<std::string>& paths) {
  TempFolder folder;
  std::string list =
      folder.write("paths.json", boost::json::serialize(boost::json::value_from(paths)));
  auto output = runPython(R"(
import json, os, plistlib, sys
result = []
for path in json.load(open(sys.argv[1])):
    try:
        value = os.getxattr(path, 'user.com.apple.metadata:_kMDItemUserTags',
                            follow_symlinks=False)
    except OSError:
        result.append(None)
        continue
    result.append(plistlib.loads(value))
print(json.dumps(result))
)",
                          {list});
  if (!output) return "unreadable";
  return boost::json::parse(*output);
}

Json storedTags(const std::string& path) { return storedTags(std::vector{path}).at(0); }

// The attribute's bytes, or none when the file has no attribute.
std::optional<std::string> attributeBytes(const std::string& path) {
  auto bytes = readExtendedAttribute(path, kTagsAttribute);
  if (!bytes) return std::nullopt;
  return bytes.value();
}

void setStoredTags(const std::string& path, const std::vector<std::string>& strings) {
  auto done = runPython(R"(
import json, os, plistlib, sys
os.setxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags',
            plistlib.dumps(json.loads(sys.argv[2]), fmt=plistlib.FMT_BINARY),
            follow_symlinks=False)
)",
                        {path, boost::json::serialize(boost::json::value_from(strings))});
  ASSERT_TRUE(done) << path;
}

// A registered plug-in with an empty home folder, a stand-in osascript that
// reports an empty selection until told otherwise, and a folder for files.
class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    selectFiles(osascript_, {});
    auto started = session_.start();
    ASSERT_TRUE(started.ok()) << started.error().description;
  }

  PluginProcess& process() { return session_.process(); }
  std::optional<Json> nextCommand(Duration wait = TestHost::kWait) {
    return session_.nextCommand(wait);
  }

  // Whether the plug-in answers a willAppear of the red colour key with the
  // title "Red": it is alive and handles messages. Commands that come before
  // the answer are passed over.
  ::testing::AssertionResult answersProbe(Duration wait = TestHost::kWait) {
    auto settled = session_.settle(wait);
    if (!settled) return ::testing::AssertionFailure() << settled.error().description;
    const Json& answer = settled.value().answer;
    if (answer.at("payload").at("title") == "Red") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wrong answer " << boost::json::serialize(answer);
  }

  // Waits until every line the plug-in logged before now has come in: it
  // logs a message it cannot take, and the test waits for that line.
  ::testing::AssertionResult logCaughtUp() {
    std::string marker = "log barrier " + std::to_string(++barriers_);
    if (!host_.sendText("[\"" + marker + "\"]") || !process().waitForStandardError(marker)) {
      return ::testing::AssertionFailure() << "no " << marker;
    }
    return ::testing::AssertionSuccess();
  }

  // Lines of the log that hold the text, barriers left out.
  std::size_t logged(std::string_view text) {
    std::size_t count = process().countInStandardError(text);
    return text == kParseFailure ? count - static_cast<std::size_t>(barriers_) : count;
  }

  // Whether the process ended with status 0 through the close handler.
  ::testing::AssertionResult closedCleanly() {
    auto status = process().waitForExit();
    if (status != 0) {
      return ::testing::AssertionFailure()
             << "exit status " << (status ? std::to_string(*status) : "none (still running)")
             << "; standard error: " << process().standardError().substr(0, 2000);
    }
    if (process().countInStandardError("Websocket closed with reason:") != 1) {
      return ::testing::AssertionFailure() << "no single close line: " << process().standardError();
    }
    return ::testing::AssertionSuccess();
  }

  void press(const std::string& action, const Json& settings = boost::json::object()) {
    ASSERT_TRUE(host_.sendText(eventText("keyDown", action, "key", settings)));
  }

  // A regular file in the folder holding the given tag strings.
  std::string taggedFile(const std::string& name, const std::vector<std::string>& strings) {
    std::string path = files_.write(name, "contents");
    if (!strings.empty()) setStoredTags(path, strings);
    return path;
  }

  StandInOsascript osascript_;
  TempFolder files_;
  KeyPressSession session_;
  TestHost& host_ = session_.host();
  int barriers_ = 0;
};

// ---- The host

TEST_F(FaultsTest, ResetInTheMiddleOfAFrameLeavesTheProcessIdleAfterTheFailureLine) {
  std::string frame = TestHost::encodeFrame(kText, eventText("willAppear", kRedKey, "cut"));
  ASSERT_TRUE(host_.sendRaw(frame.substr(0, frame.size() / 2)));
  host_.resetTcp();

  // A read error is a failure, not a close: no exit, no reconnection.
  EXPECT_TRUE(process().waitForStandardError("The socket could not be opened due to the error"))
      << process().standardError();
  EXPECT_EQ(process().waitForExit(Duration(1000)), std::nullopt);
  EXPECT_TRUE(process().isAlive());
  EXPECT_EQ(process().countInStandardError("Websocket closed"), 0u);
  EXPECT_FALSE(host_.connectionPending());
}

TEST_F(FaultsTest, FragmentedMessageWithAPingBetweenTheFragmentsIsAnswered) {
  for (std::uint8_t opcode : {kText, kBinary}) {
    std::string context = "fragments-" + std::to_string(opcode);
    std::string message = eventText("willAppear", kRedKey, context);
    std::size_t half = message.size() / 2;
    ASSERT_TRUE(host_.sendRaw(TestHost::encodeFrame(opcode, message.substr(0, half), false)));
    ASSERT_TRUE(host_.sendPing("between"));
    ASSERT_TRUE(host_.sendRaw(TestHost::encodeFrame(kContinuation, message.substr(half))));

    // The pong comes at once, while the message is still incomplete.
    auto pong = host_.receiveFrame();
    ASSERT_TRUE(pong) << process().standardError();
    EXPECT_EQ(pong->opcode, kPong);
    EXPECT_EQ(pong->payload, "between");
    auto title = nextCommand();
    ASSERT_TRUE(title) << process().standardError();
    EXPECT_EQ((*title).at("event"), "setTitle");
    EXPECT_EQ((*title).at("context"), Json(context));
    EXPECT_EQ((*title).at("payload").at("title"), "Red");
  }
  EXPECT_TRUE(answersProbe());
}

// The client takes messages up to 16 MiB; a larger one is a violation that
// it closes with 1009, and the close handler then ends the process with 0.
struct SizeCase {
  const char* name;
  std::size_t size;
  std::size_t fragments;
  bool answered;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class MessageSizeTest : public FaultsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MessageSizeTest, AnsweredUpToTheLimitClosedPastIt) {
  const SizeCase& c = GetParam();
  std::string message = eventText("willAppear", kRedKey, "large");
  message.resize(c.size, ' ');  // white space after the object is still JSON
  std::size_t step = c.size / c.fragments + 1;
  for (std::size_t at = 0; at < c.size; at += step) {
    std::uint8_t opcode = at == 0 ? kText : kContinuation;
    bool last = at + step >= c.size;
    // Past the limit the client may drop the connection before all is sent.
    bool sent = host_.sendRaw(TestHost::encodeFrame(opcode, message.substr(at, step), last));
    if (c.answered) {
      ASSERT_TRUE(sent);
    }
  }

  if (c.answered) {
    auto title = nextCommand(Duration(60000));
    ASSERT_TRUE(title) << process().standardError().substr(0, 2000);
    EXPECT_EQ((*title).at("context"), "large");
    EXPECT_TRUE(answersProbe());
    return;
  }
  std::optional<Frame> close;
  while (auto frame = host_.receiveFrame(Duration(60000))) {
    if (frame->opcode == kClose) {
      close = frame;
      break;
    }
  }
  ASSERT_TRUE(close) << process().standardError().substr(0, 2000);
  EXPECT_EQ(close->closeCode(), 1009);
  EXPECT_TRUE(closedCleanly());
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageSizeTest,
                         ::testing::Values(SizeCase{"at_the_limit", kMessageLimit, 1, true},
                                           SizeCase{"one_byte_past", kMessageLimit + 1, 1, false},
                                           SizeCase{"one_byte_past_in_fragments", kMessageLimit + 1,
                                                    4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultsTest, BurstOfGarbageThenAValidMessageWhichIsAnswered) {
  struct Garbage {
    std::string message;
    bool binary;
    bool logged;  // whether it leaves "Failed to parse the JSON data"
  };
  const Garbage kinds[] = {
      {"not json at all", false, false},
      {std::string("\xff\x00\xfe{\"event\"", 9), true, false},
      {"42", false, false},
      {R"({"event": "keyDown", "payload": {"settings": )", false, false},
      {R"({"event": "KeyDown", "action": 7})", false, false},
      {R"({"context": "no event"})", true, false},
      {R"([{"event": "willAppear"}])", false, true},
      {R"({"event": 17})", false, true},
      {R"({"event": "keyDown", "action": "vornwick.corlavaine.tag-red", "payload": null})", true,
       true},
      {R"({"event": "willAppear", "action": ["vornwick.corlavaine.tag-red"]})", false, true},
  };
  constexpr std::size_t kCount = 10000;
  std::string burst;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Garbage& garbage = kinds[i % std::size(kinds)];
    burst += TestHost::encodeFrame(garbage.binary ? kBinary : kText, garbage.message);
    failures += garbage.logged;
  }
  ASSERT_TRUE(host_.sendRaw(burst));

  EXPECT_TRUE(answersProbe(Duration(60000)));
  ASSERT_TRUE(logCaughtUp());
  EXPECT_EQ(logged(kParseFailure), failures);
  EXPECT_EQ(logged(kScriptError), 0u);
}

// Documents nested past the reader's depth are not JSON and are dropped
// silently; one just within it is handled, its context sent back as it came.
TEST_F(FaultsTest, DeeplyNestedMessagesAreDroppedWithoutATrace) {
  constexpr std::size_t kDeep = 1000000;
  auto nested = [](std::size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string prefix = R"({"event": "willAppear", "action": "vornwick.corlavaine.tag-red", )";
  const std::string dropped[] = {
      prefix + R"("context": )" + nested(kDeep, "[", "]", "") + "}",
      prefix + R"("context": )" + nested(kDeep, R"({"a": )", "}", "0") + "}",
      prefix + R"("context": "c", "payload": {"settings": )" + nested(kDeep, "[", "]", "") + "}}",
      // An unclosed one.
      prefix + R"("context": )" + std::string(kDeep, '['),
      // The top level counts: 1 + 512 levels.
      prefix + R"("context": )" + nested(kMaxJsonDepth, "[", "]", "") + "}",
  };
  for (const auto& message : dropped) ASSERT_TRUE(host_.sendText(message));
  EXPECT_TRUE(answersProbe());

  std::string withinDepth = nested(kMaxJsonDepth - 1, "[", "]", "\"deep\"");
  ASSERT_TRUE(host_.sendText(prefix + R"("context": )" + withinDepth + "}"));
  auto title = nextCommand();
  ASSERT_TRUE(title) << process().standardError().substr(0, 2000);
  EXPECT_EQ((*title).at("context"), parseJson(withinDepth).value());

  EXPECT_TRUE(answersProbe());
  ASSERT_TRUE(logCaughtUp());
  EXPECT_EQ(logged(kParseFailure), 0u);
}

// ---- The selection

TEST_F(FaultsTest, TenThousandSelectedFilesAllGetTheTag) {
  constexpr int kFiles = 10000;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(files_.write(std::to_string(i) + ".txt", ""));
  selectFiles(osascript_, paths);

  press(kRedKey);
  ASSERT_TRUE(answersProbe(Duration(120000)));
  Json tags = storedTags(paths);
  ASSERT_TRUE(tags.is_array()) << tags;
  ASSERT_EQ(tags.as_array().size(), paths.size());
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(tags.at(i), Json(boost::json::array{"Red\n6"})) << paths[i];

  // All carry Red now, so the next press takes it off every one.
  press(kRedKey);
  ASSERT_TRUE(answersProbe(Duration(120000)));
  tags = storedTags(paths);
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(tags.at(i), Json(boost::json::array())) << paths[i];
}

TEST_F(FaultsTest, SelectionOfADirectoryAFifoALineFeedAndAMissingPath) {
  std::string folder = files_.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string fifo = files_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string lineFeed = files_.write("line\nfeed", "");
  std::string missing = files_.file("gone");
  std::string plain = files_.write("plain", "");
  selectFiles(osascript_, {folder, fifo, lineFeed, missing, plain});

  // The FIFO and the missing path have no tags to read, so there are no
  // common tags; the press writes Red alone to every item that takes it.
  press(kRedKey);
  ASSERT_TRUE(answersProbe());
  EXPECT_EQ(storedTags({folder, fifo, lineFeed, missing, plain}),
            boost::json::parse(R"([["Red\n6"], null, ["Red\n6"], null, ["Red\n6"]])"));
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_NE(lstat(missing.c_str(), &info), 0) << "a press made " << missing;
}

// Each selection program runs against one file tagged Work; the press of the
// red key then either writes the list it asks for, or changes nothing.
struct ProgramCase {
  const char* name;
  // The stand-in's body; $FILE is the file's path.
  std::string body;
  bool scriptError;  // whether it leaves "AppleScript ERROR"
  Json want;         // the file's tags afterwards
};
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

const Json kWorkOnly = Json{"Work\n0"};

const ProgramCase kProgramCases[] = {
    {"crashes", "cat >/dev/null\nkill -SEGV $$\n", true, kWorkOnly},
    {"fails_after_printing_a_selection", "cat >/dev/null\nprintf '{\"%s\"}' \"$FILE\"\nexit 1\n",
     true, kWorkOnly},
    {"prints_10_MB_of_garbage", "cat >/dev/null\nhead -c 10000000 /dev/zero | tr '\\0' x\n", false,
     kWorkOnly},
    {"prints_past_the_output_cap",
     "cat >/dev/null\nprintf '{\"%s\", \"' \"$FILE\"\nhead -c 17000000 /dev/zero | tr '\\0' a\n"
     "printf '\"}'\n",
     true, kWorkOnly},
    // The 10 MB path has no tags to read, so there are no common tags.
    {"prints_a_10_MB_selection",
     "cat >/dev/null\nprintf '{\"%s\", \"/' \"$FILE\"\nhead -c 10000000 /dev/zero | tr '\\0' a\n"
     "printf '\"}'\n",
     false, Json{"Red\n6"}},
};

class SelectionProgramTest : public FaultsTest,
                             public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(SelectionProgramTest, PressDoesWhatTheOutputAllows) {
  const ProgramCase& c = GetParam();
  std::string file = taggedFile("file", {"Work\n0"});
  osascript_.shell("FILE='" + file + "'\n" + c.body);

  press(kRedKey);
  ASSERT_TRUE(answersProbe(Duration(60000)));
  ASSERT_TRUE(logCaughtUp());
  EXPECT_EQ(logged(kScriptError), c.scriptError ? 1u : 0u)
      << process().standardError().substr(0, 2000);
  EXPECT_EQ(storedTags(file), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionProgramTest, ::testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that never ends is killed, with all it started, after the
// time-out of 120 s; the events that came meanwhile are handled after it.
struct HangCase {
  const char* name;
  std::string body;  // writes the pid of the process that must end to $DIR/pid
};
void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

class HangingProgramTest : public FaultsTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangingProgramTest, IsKilledAfterTheTimeOutAndThePressDoesNothing) {
  std::string file = taggedFile("file", {"Work\n0"});
  osascript_.shell(GetParam().body);

  press(kRedKey);
  ASSERT_TRUE(process().waitForStandardError(kScriptError, Duration(200000)))
      << process().standardError();
  ASSERT_TRUE(answersProbe());
  EXPECT_EQ(storedTags(file), kWorkOnly);

  std::ifstream pidFile(osascript_.folder().file("pid"));
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid);
  // Killed, though maybe not yet reaped by whoever inherited it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    EXPECT_NE(line.find(") Z "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangingProgramTest,
    ::testing::Values(HangCase{"with_its_output_open",
                               "cat >/dev/null\nsleep 100000 &\necho $! >\"$DIR/pid\"\nwait\n"},
                      HangCase{"after_closing_its_output",
                               "cat >/dev/null\nexec >/dev/null\necho $$ >\"$DIR/pid\"\n"
                               "exec sleep 100000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The files

struct AttributeCase {
  const char* name;
  std::string attribute;  // the file's attribute before the press
  Json settings;          // of the custom-tag key; the red key when null
  Json want;              // the file's tags afterwards; the old bytes when null
};
void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

std::string xmlTags(const std::string& strings) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
)" + strings +
         "</array>\n</plist>\n";
}

const AttributeCase kAttributeCases[] = {
    // Garbage holds no tags: the press writes Red alone.
    {"garbage", "\x01\x02 not a property list \xff", nullptr, Json{"Red\n6"}},
    {"truncated_binary_list", std::string("bplist00\xa1\x01", 10), nullptr, Json{"Red\n6"}},
    {"xml_list", xmlTags("\t<string>Work\n0</string>\n"), nullptr, Json{"Work\n0", "Red\n6"}},
    {"xml_list_holding_red", xmlTags("\t<string>Red\n6</string>\n\t<string>Work\n0</string>\n"),
     nullptr, Json{"Work\n0"}},
    // Names holding U+0000 are read whole and written back as they were.
    {"ascii_name_holding_nul",
     std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xa1\x01\x57\x57\x6f\x00\x72\x6b\x0a\x30\x08\x0a"
                 "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00"
                 "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12",
                 52),
     nullptr, Json{std::string("Wo\0rk\n0", 7), "Red\n6"}},
    {"utf16_name_holding_nul",
     std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xa1\x01\x67\x00\x57\x00\xf6\x00\x00\x00\x72\x00"
                 "\x6b\x00\x0a\x00\x30\x08\x0a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00"
                 "\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x19",
                 59),
     nullptr, Json{std::string("W\xC3\xB6\0rk\n0", 8), "Red\n6"}},
    // Past the 64 KiB that any Linux file system takes for one value.
    {"list_too_large_to_store", "", Json{{"tag", std::string(70000, 'x')}, {"color", "Blue"}},
     nullptr},
};

class AttributeTest : public FaultsTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, PressReplacesWhatItCanReadAndKeepsWhatItCannotWrite) {
  const AttributeCase& c = GetParam();
  std::string file = files_.write("file", "");
  std::string other = taggedFile("other", {"Work\n0"});
  if (c.attribute.empty()) {
    setStoredTags(file, {"Work\n0"});
  } else {
    ASSERT_TRUE(writeExtendedAttribute(file, kTagsAttribute, c.attribute));
  }
  auto before = attributeBytes(file);
  auto otherBefore = attributeBytes(other);
  selectFiles(osascript_, {file});

  if (c.settings.is_null()) {
    press(kRedKey);
  } else {
    press(kCustomKey, c.settings);
  }
  ASSERT_TRUE(answersProbe());
  if (c.want.is_null()) {
    EXPECT_EQ(attributeBytes(file), before);
  } else {
    EXPECT_EQ(storedTags(file), c.want);
  }
  EXPECT_EQ(attributeBytes(other), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttributeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An immutable file: not even root may write it.
class ImmutableFileTest : public FaultsTest {
 protected:
  void TearDown() override {
    if (!immutable_.empty()) {
      (void)std::system(("chattr -i '" + immutable_ + "' 2>/dev/null").c_str());
    }
  }
  std::string immutable_;
};

TEST_F(ImmutableFileTest, KeepsItsTagsWhileTheOthersChange) {
  std::string locked = taggedFile("locked", {"Work\n0"});
  std::string open = taggedFile("open", {"Work\n0"});
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  immutable_ = locked;
  ASSERT_FALSE(writeExtendedAttribute(locked, kTagsAttribute, "x"));
  auto before = attributeBytes(locked);
  selectFiles(osascript_, {locked, open});

  press(kRedKey);
  ASSERT_TRUE(answersProbe());
  EXPECT_EQ(attributeBytes(locked), before);
  EXPECT_EQ(storedTags(open), Json({"Work\n0", "Red\n6"}));
}

// The same file twice: both reads come before the writes, so the press
// toggles once, and the second write repeats the first.
TEST_F(FaultsTest, SameFileTwiceInTheSelectionIsToggledOnce) {
  std::string file = taggedFile("file", {"Work\n0"});
  selectFiles(osascript_, {file, file});
  press(kRedKey);
  ASSERT_TRUE(answersProbe());
  EXPECT_EQ(storedTags(file), Json({"Work\n0", "Red\n6"}));
}

}  // namespace
