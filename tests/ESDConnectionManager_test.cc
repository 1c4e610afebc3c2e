/*
 * Drives an ESDConnectionManager from both sides, with a recording delegate above it and a
 * recording socket below. Incoming messages are handed straight to socketReceivedMessage and show
 * up as entries in the delegate's calls; outgoing commands show up as texts in the socket's sent
 * list. The fixture builds a fresh pair for each test and clears the calls made during
 * construction. Tests that check the log create a StderrCapture before the action, as silence and
 * a single log line are both part of the expected behaviour.
 */
#include "Common/ESDConnectionManager.h"

#include <gtest/gtest.h>

#include <set>

#include "support/RecordingSocket.h"
#include "support/StderrCapture.h"

namespace {

// One call the manager made on its delegate, with the values as handed over.
struct Call {
  std::string operation;
  // The values stand in the order of the handler's parameters, and a missing one keeps its place
  // as an empty optional.
  std::vector<OptionalJson> values;
};

// Keeps three cases apart: a missing value prints as absent, a JSON null as null, and the JSON
// string "absent" with its quotes.
std::string show(const OptionalJson& value) {
  return value ? boost::json::serialize(*value) : "absent";
}

// A delegate that records every call and implements only what it is told to.
class RecordingDelegate : public ESDEventsProtocol {
 public:
  explicit RecordingDelegate(std::set<ESDEventOperation> implemented = all())
      : implemented_(std::move(implemented)) {}

  // Counts from 0 up to didReceiveSettings, so it covers the whole enumeration only while that is
  // the last enumerator and the values have no gaps. An operation added after it would be left out
  // of the default set.
  static std::set<ESDEventOperation> all() {
    std::set<ESDEventOperation> every;
    for (int i = 0; i <= static_cast<int>(ESDEventOperation::didReceiveSettings); ++i) {
      every.insert(static_cast<ESDEventOperation>(i));
    }
    return every;
  }

  void setConnectionManager(std::shared_ptr<ESDConnectionManager> manager) override {
    // Takes the socket at the moment of the call, since looking at the manager later could not
    // show which came first.
    managerSocketWhenSet = manager->socket();
    calls.push_back({"setConnectionManager", {}});
  }
  bool implements(ESDEventOperation operation) const override {
    return implemented_.count(operation) > 0;
  }
  void keyDownForAction(const OptionalJson& a, const OptionalJson& c, const OptionalJson& p,
                        const OptionalJson& d) override {
    // The call is recorded before either exception is thrown, so a failing handler still leaves
    // its entry in calls.
    calls.push_back({"keyDown", {a, c, p, d}});
    if (throwOnKeyDown) throw std::runtime_error("handler failed");
    if (outOfMemoryOnKeyDown) throw std::bad_alloc();
  }
  void keyUpForAction(const OptionalJson& a, const OptionalJson& c, const OptionalJson& p,
                      const OptionalJson& d) override {
    calls.push_back({"keyUp", {a, c, p, d}});
  }
  void willAppearForAction(const OptionalJson& a, const OptionalJson& c, const OptionalJson& p,
                           const OptionalJson& d) override {
    calls.push_back({"willAppear", {a, c, p, d}});
  }
  void willDisappearForAction(const OptionalJson& a, const OptionalJson& c, const OptionalJson& p,
                              const OptionalJson& d) override {
    calls.push_back({"willDisappear", {a, c, p, d}});
  }
  void deviceDidConnect(const OptionalJson& d, const OptionalJson& info) override {
    calls.push_back({"deviceDidConnect", {d, info}});
  }
  void deviceDidDisconnect(const OptionalJson& d) override {
    calls.push_back({"deviceDidDisconnect", {d}});
  }
  void applicationDidLaunch(const OptionalJson& p) override {
    calls.push_back({"applicationDidLaunch", {p}});
  }
  void applicationDidTerminate(const OptionalJson& p) override {
    calls.push_back({"applicationDidTerminate", {p}});
  }
  void didReceiveSettingsForAction(const OptionalJson& a, const OptionalJson& c,
                                   const OptionalJson& p, const OptionalJson& d) override {
    calls.push_back({"didReceiveSettings", {a, c, p, d}});
  }

  std::vector<Call> calls;
  // Starts as a pointer that is neither null nor ever dereferenced, so a null found later proves
  // that setConnectionManager ran and saw no socket.
  WebSocketClient* managerSocketWhenSet = reinterpret_cast<WebSocketClient*>(1);
  bool throwOnKeyDown = false;
  bool outOfMemoryOnKeyDown = false;

 private:
  std::set<ESDEventOperation> implemented_;
};

// Each value is followed by a comma and each call by a blank, so the wanted texts end in ",) ". No
// calls at all give an empty string.
std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const auto& call : calls) {
    out += call.operation + "(";
    for (const auto& value : call.values) out += show(value) + ",";
    out += ") ";
  }
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate = std::make_shared<RecordingDelegate>();
    recorded = makeRecordedManager(delegate);
    // Construction already calls setConnectionManager on the delegate; without this the entry
    // would stand in front of what each test expects.
    delegate->calls.clear();
  }
  void receive(const std::string& text, bool binary = false) {
    recorded.manager->socketReceivedMessage({binary, text});
  }

  // Held by the fixture so that the delegate outlives the manager's work in the test;
  // AGoneDelegateIsNotCalled covers the other case.
  std::shared_ptr<RecordingDelegate> delegate;
  RecordedManager recorded;
};

TEST(ManagerStartTest, HandsItselfToTheDelegateBeforeTheSocketExists) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto recorded = makeRecordedManager(delegate);
  ASSERT_FALSE(delegate->calls.empty());
  EXPECT_EQ(delegate->calls.front().operation, "setConnectionManager");
  EXPECT_EQ(delegate->managerSocketWhenSet, nullptr);
}

// Values are passed on with whatever JSON type they have, so version 7 stays a number and devices
// may be a string. A null is kept as null, but a part that is missing, or that sits in something
// other than an object, is absent.
TEST(ManagerStartTest, HostDescription) {
  struct Case {
    std::optional<std::string> info;
    const char* version;
    const char* platform;
    const char* language;
    const char* devices;
  } cases[] = {
      {R"({"application":{"version":"6.1","platform":"mac","language":"de"},"devices":[{"id":"A"}]})",
       R"("6.1")", R"("mac")", R"("de")", R"([{"id":"A"}])"},
      {R"({"application":{"version":7},"devices":"x"})", "7", "absent", "absent", R"("x")"},
      {R"({"devices":[]})", "absent", "absent", "absent", "[]"},
      {R"({"application":[1],"devices":null})", "absent", "absent", "absent", "null"},
      {R"([{"application":{"version":"6.1"}}])", "absent", "absent", "absent", "absent"},
      {"not json", "absent", "absent", "absent", "absent"},
      {"\"bare\"", "absent", "absent", "absent", "absent"},
      {std::nullopt, "absent", "absent", "absent", "absent"},
  };
  for (const auto& c : cases) {
    StderrCapture log;
    auto delegate = std::make_shared<RecordingDelegate>();
    // The description goes in when the manager is made, so each case needs a manager of its own.
    auto recorded = makeRecordedManager(delegate, c.info);
    auto& m = *recorded.manager;
    std::string info = c.info.value_or("(absent)");
    EXPECT_EQ(show(m.applicationVersion()), c.version) << info;
    EXPECT_EQ(show(m.applicationPlatform()), c.platform) << info;
    EXPECT_EQ(show(m.applicationLanguage()), c.language) << info;
    EXPECT_EQ(show(m.devicesInfo()), c.devices) << info;
    EXPECT_EQ(log.text(), "") << info;
  }
}

// Missing keys reach the handler as absent and null as null, without any check of types. The
// exception is deviceDidConnect, which is not called without a device but is called without
// deviceInfo. Event names match by exact case, so KeyDown reaches no handler.
TEST_F(ManagerTest, DispatchTable) {
  struct Case {
    const char* message;
    const char* calls;
  } cases[] = {
      {R"({"event":"keyDown","action":"a","context":"c","payload":{"k":1},"device":"d"})",
       R"(keyDown("a","c",{"k":1},"d",) )"},
      {R"({"event":"keyDown"})", "keyDown(absent,absent,absent,absent,) "},
      {R"({"event":"keyUp","context":null})", "keyUp(absent,null,absent,absent,) "},
      {R"({"event":"willAppear","action":5,"payload":null})", "willAppear(5,absent,null,absent,) "},
      {R"({"event":"willDisappear","device":"d"})", R"(willDisappear(absent,absent,absent,"d",) )"},
      {R"({"event":"deviceDidConnect","device":"d","deviceInfo":{"t":0}})",
       R"(deviceDidConnect("d",{"t":0},) )"},
      {R"({"event":"deviceDidConnect","device":"d"})", R"(deviceDidConnect("d",absent,) )"},
      {R"({"event":"deviceDidConnect","deviceInfo":{}})", ""},
      {R"({"event":"deviceDidDisconnect"})", "deviceDidDisconnect(absent,) "},
      {R"({"event":"applicationDidLaunch","payload":{"application":"x"},"action":"a"})",
       R"(applicationDidLaunch({"application":"x"},) )"},
      {R"({"event":"applicationDidTerminate"})", "applicationDidTerminate(absent,) "},
      {R"({"event":"didReceiveSettings","action":"a","context":[1]})",
       R"(didReceiveSettings("a",[1],absent,absent,) )"},
      {R"({"event":"KeyDown"})", ""},
      {R"({"event":"titleParametersDidChange"})", ""},
      {R"({"action":"a"})", ""},
  };
  for (const auto& c : cases) {
    delegate->calls.clear();
    StderrCapture log;
    receive(c.message);
    EXPECT_EQ(describe(delegate->calls), c.calls) << c.message;
    EXPECT_EQ(log.text(), "") << c.message;
  }
}

TEST_F(ManagerTest, BinaryMessageIsHandledLikeText) {
  receive(R"({"event":"keyUp","action":"a"})", /*binary=*/true);
  EXPECT_EQ(describe(delegate->calls), R"(keyUp("a",absent,absent,absent,) )");
}

// Valid JSON that is a bare number, string or null is dropped as quietly as broken text. Arrays
// are treated differently: GuardLogsTheMessage expects a line for them.
TEST_F(ManagerTest, NotJsonIsIgnoredSilently) {
  for (const char* text :
       {"", "not json", "42", "\"text\"", "{", "{\"event\":\"keyDown\"", "\xff\xfe", "null"}) {
    StderrCapture log;
    receive(text);
    EXPECT_TRUE(delegate->calls.empty()) << text;
    EXPECT_EQ(log.text(), "") << text;
  }
}

TEST_F(ManagerTest, NestingBeyondTheReaderLimitIsNotJson) {
  // The brackets balance and the object is closed, so only the depth of a million arrays can make
  // the reader turn this down.
  std::string deep = R"({"event":"keyDown","context":)" + std::string(1000000, '[') +
                     std::string(1000000, ']') + "}";
  StderrCapture log;
  receive(deep);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_EQ(log.text(), "");
}

// These texts parse, but have an event that is no string or an array at the top. They end in the
// guard, which logs them instead of staying silent.
TEST_F(ManagerTest, GuardLogsTheMessage) {
  for (const char* text : {R"({"event":5})", R"([{"event":"keyDown"}])", R"([])"}) {
    StderrCapture log;
    receive(text);
    EXPECT_TRUE(delegate->calls.empty()) << text;
    EXPECT_NE(log.text().find(std::string("Failed to parse the JSON data: ") + text),
              std::string::npos)
        << log.text();
  }
}

TEST_F(ManagerTest, GuardCatchesTheDelegatesFailureAndGoesOn) {
  delegate->throwOnKeyDown = true;
  StderrCapture log;
  receive(R"({"event":"keyDown","action":"a"})");
  EXPECT_NE(log.text().find(R"(Failed to parse the JSON data: {"event":"keyDown","action":"a"})"),
            std::string::npos);
  // A second message shows that the exception ended only the handling of the first. The failed
  // keyDown is already in calls, so back() has an entry even if this one were not delivered.
  receive(R"({"event":"keyUp"})");
  EXPECT_EQ(delegate->calls.back().operation, "keyUp");
}

TEST_F(ManagerTest, GuardShowsTheBytesOfABinaryMessage) {
  StderrCapture log;
  receive("[1]", /*binary=*/true);
  // The three characters [, 1 and ] are the bytes 5b, 31 and 5d.
  EXPECT_NE(log.text().find("Failed to parse the JSON data: <5b315d>"), std::string::npos)
      << log.text();
}

TEST_F(ManagerTest, MemoryRunningOutDropsTheMessageWithOneLine) {
  delegate->outOfMemoryOnKeyDown = true;
  StderrCapture log;
  receive(R"({"event":"keyDown","action":"a"})");
  // The first and last occurrence coincide when the text appears once, but also when it is
  // missing, as both searches then give npos. The next check rules that out.
  EXPECT_EQ(log.text().find("Failed to parse the JSON data: "),
            log.text().rfind("Failed to parse the JSON data: "))
      << log.text();
  EXPECT_NE(log.text().find(R"(Failed to parse the JSON data: {"event":"keyDown","action":"a"})"),
            std::string::npos)
      << log.text();
  receive(R"({"event":"keyUp"})");
  EXPECT_EQ(delegate->calls.back().operation, "keyUp");
}

// The guard's line shows a long message by its beginning and its length, so
// that the line stays short whatever the host sends.
TEST_F(ManagerTest, GuardShowsALongMessageByItsBeginning) {
  // Text is shown whole up to 2048 bytes: 1 + 2046 + 1 just fits. In the third text case the
  // beginning takes 2 + 2045 = 2047 bytes and the next character needs two, which would make 2049,
  // so the cut comes at 2047. The length given is always that of the full message, here 2047 + 2 +
  // 2 + 5000 = 7051.
  struct Case {
    const char* name;
    std::string message;
    bool binary;
    std::string shown;  // what the line holds after the log text
  } cases[] = {
      {"text of 2 KiB, whole", "[" + std::string(2046, ' ') + "]", false,
       "[" + std::string(2046, ' ') + "]\n"},
      {"text of 1 MiB", "[" + std::string(1 << 20, ' ') + "]", false,
       "[" + std::string(2047, ' ') + "... (length = 1048578)\n"},
      // Cut before the character that would pass the beginning's size, not inside it.
      {"text cut at a character",
       "[\"" + std::string(2045, 'a') + "\xc3\xa9\"]" + std::string(5000, ' '), false,
       "[\"" + std::string(2045, 'a') + "... (length = 7051)\n"},
      {"bytes of 1 KiB, whole", "[" + std::string(1022, ' ') + "]", true, "<5b202020 20202020 "},
      {"bytes of 16 MiB", "[" + std::string(16 << 20, ' ') + "]", true,
       "{length = 16777218, bytes = 0x5b202020 20202020 "},
  };
  for (const auto& c : cases) {
    StderrCapture log;
    receive(c.message, c.binary);
    std::string text = log.text();
    std::size_t at = text.find("Failed to parse the JSON data: ");
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_LT(text.size(), 4096u) << c.name;
    std::string line = text.substr(at + std::string_view("Failed to parse the JSON data: ").size());
    // Only the start is compared, because the shown text of the binary cases is just the beginning
    // of their line.
    EXPECT_EQ(line.substr(0, c.shown.size()), c.shown) << c.name;
    if (c.binary && c.message.size() <= 1024) {
      // Every 4 bytes print as 8 digits and a blank, 9 characters, with no blank after the last
      // group. For 1024 bytes that is 2304 - 1, plus 1 for the opening bracket and 2 for the
      // closing one and the newline: 2306.
      EXPECT_EQ(line.size(), 1 + c.message.size() * 9 / 4 - 1 + 2) << c.name;
      EXPECT_EQ(line.substr(line.size() - 10), "2020205d>\n") << c.name;
    }
  }
}

TEST_F(ManagerTest, CommandsPastTheMessageLimitAreNotSent) {
  auto& m = *recorded.manager;
  // The title that makes the pretty-printed command exactly as long as the limit.
  m.setTitle("", Json("ctx"), 0);
  ASSERT_EQ(recorded.socket->sent.size(), 1u);
  // The command sent with an empty title is pure frame. Each x adds one byte to it, so room is the
  // longest title that still fits.
  std::size_t room = kMaxCommandSize - recorded.socket->sent[0].size();
  recorded.socket->sent.clear();

  StderrCapture log;
  m.setTitle(std::string(room, 'x'), Json("ctx"), 0);
  ASSERT_EQ(recorded.socket->sent.size(), 1u);
  EXPECT_EQ(recorded.socket->sent[0].size(), kMaxCommandSize);
  recorded.socket->sent.clear();
  // One byte past the limit, against the command above that met it exactly and was sent.
  m.setTitle(std::string(room + 1, 'x'), Json("ctx"), 0);
  // The tag alone fills the limit, so the text around it takes the command past, even in the
  // compact form that setSettings uses.
  m.setSettings(Json({{"tag", std::string(kMaxCommandSize, 'x')}}), Json("ctx"));
  // A small context whose pretty-printed form passes the limit: 500 levels
  // with a few thousand leaves take 2 blanks a level before each leaf.
  Json deep = boost::json::array(20000, Json(0));
  // Every round wraps the value in one more array. Written compactly this is some 41 KB, but with
  // over 1000 blanks before each of the 20000 leaves it grows past 20 million characters, so the
  // limit has to be applied to the printed form.
  for (int i = 0; i < 500; ++i) deep = boost::json::array{std::move(deep)};
  m.setTitle("Red", deep, 0);
  m.showAlertForContext(deep);
  EXPECT_TRUE(recorded.socket->sent.empty());
  // Commands that are too long vanish without a line, unlike those refused by a closed connection.
  EXPECT_EQ(log.text(), "");
}

TEST(ManagerDelegateTest, OnlyImplementedOperationsAreCalled) {
  auto delegate =
      std::make_shared<RecordingDelegate>(std::set<ESDEventOperation>{ESDEventOperation::keyUp});
  auto recorded = makeRecordedManager(delegate);
  delegate->calls.clear();
  recorded.manager->socketReceivedMessage({false, R"({"event":"keyDown"})"});
  // The same manager does deliver keyUp, which shows that keyDown was held back by the delegate's
  // set and not by a broken setup.
  recorded.manager->socketReceivedMessage({false, R"({"event":"keyUp"})"});
  EXPECT_EQ(describe(delegate->calls), "keyUp(absent,absent,absent,absent,) ");
}

TEST(ManagerDelegateTest, AGoneDelegateIsNotCalled) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto recorded = makeRecordedManager(delegate);
  // Drops the test's own reference before the message arrives; a manager that used a plain pointer
  // would now call into a destroyed object.
  delegate.reset();
  StderrCapture log;
  recorded.manager->socketReceivedMessage({false, R"({"event":"keyDown"})"});
  EXPECT_EQ(log.text(), "");
}

TEST_F(ManagerTest, RegistrationIsPrettyPrintedWithEventAndUuid) {
  recorded.manager->socketOpened();
  ASSERT_EQ(recorded.socket->sent.size(), 1u);
  const auto& text = recorded.socket->sent[0];
  EXPECT_NE(text.find('\n'), std::string::npos);
  // Parsed values are compared, so the order of the keys does not matter. The extra parentheses
  // keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(parseJson(text), (Json{{"event", "registerPlugin"}, {"uuid", "uuid"}}));
}

TEST_F(ManagerTest, RegistrationFailureIsLogged) {
  recorded.socket->isOpen = false;
  StderrCapture log;
  recorded.manager->socketOpened();
  EXPECT_NE(
      log.text().find("Failed to register the plugin due to error The connection is not open"),
      std::string::npos)
      << log.text();
}

// A missing context, state or settings value stops the command, whereas a null context is sent as
// null. A missing title or image only leaves its key out of the payload, and an empty title is
// still sent. For logMessage an empty text counts as nothing, but a single blank is sent.
TEST_F(ManagerTest, Commands) {
  auto& m = *recorded.manager;
  struct Case {
    std::function<void()> send;
    const char* json;  // "" when nothing may be sent
    // Marks the setSettings cases, whose text must match byte for byte, key order included; the
    // others are compared as parsed values and must be indented.
    bool compact;
  } cases[] = {
      {[&] { m.setTitle("Red", Json("ctx"), 0); },
       R"({"context":"ctx","event":"setTitle","payload":{"target":0,"title":"Red"}})", false},
      {[&] { m.setTitle(std::nullopt, Json("ctx"), 0); },
       R"({"context":"ctx","event":"setTitle","payload":{"target":0}})", false},
      {[&] { m.setTitle("", Json(nullptr), -1); },
       R"({"context":null,"event":"setTitle","payload":{"target":-1,"title":""}})", false},
      {[&] { m.setTitle("Red", std::nullopt, 0); }, "", false},
      {[&] { m.setImage("data:x", Json(7), 7); },
       R"({"context":7,"event":"setImage","payload":{"image":"data:x","target":7}})", false},
      {[&] { m.setImage(std::nullopt, Json("c"), 2); },
       R"({"context":"c","event":"setImage","payload":{"target":2}})", false},
      {[&] { m.setImage("x", std::nullopt, 0); }, "", false},
      {[&] { m.showAlertForContext(Json("c")); }, R"({"context":"c","event":"showAlert"})", false},
      {[&] { m.showAlertForContext(std::nullopt); }, "", false},
      {[&] {
         // The list of a name and a value makes an object, so this case shows that a context need
         // not be a string.
         m.showOKForContext(Json({{"a", 1}}));
       },
       R"({"context":{"a":1},"event":"showOk"})", false},
      {[&] { m.showOKForContext(std::nullopt); }, "", false},
      {[&] {
         // The wanted text has tag before color, so the settings must keep the order they were
         // given in and not be sorted.
         m.setSettings(Json({{"tag", "Work"}, {"color", "Red"}}), Json("c"));
       },
       R"({"event":"setSettings","context":"c","payload":{"tag":"Work","color":"Red"}})", true},
      {[&] { m.setSettings(boost::json::object(), Json("c")); },
       R"({"event":"setSettings","context":"c","payload":{}})", true},
      {[&] { m.setSettings(std::nullopt, Json("c")); }, "", true},
      {[&] { m.setSettings(boost::json::object(), std::nullopt); }, "", true},
      {[&] { m.setState(Json(1), Json("c")); },
       R"({"context":"c","event":"setState","payload":{"state":1}})", false},
      {[&] { m.setState(std::nullopt, Json("c")); }, "", false},
      {[&] { m.setState(Json(1), std::nullopt); }, "", false},
      {[&] { m.logMessage(" "); }, R"({"event":"logMessage","payload":{"message":" "}})", false},
      {[&] { m.logMessage(""); }, "", false},
      {[&] { m.logMessage(std::nullopt); }, "", false},
  };
  // Named in the failure messages because the send functions have nothing to print, and a case
  // that wants no command has an empty text.
  int index = 0;
  for (const auto& c : cases) {
    recorded.socket->sent.clear();
    c.send();
    if (*c.json == '\0') {
      EXPECT_TRUE(recorded.socket->sent.empty()) << "case " << index;
    } else {
      // Stops the test on a wrong count, as reading sent[0] from an empty list would be undefined.
      ASSERT_EQ(recorded.socket->sent.size(), 1u) << "case " << index;
      const auto& text = recorded.socket->sent[0];
      EXPECT_EQ(parseJson(text), parseJson(c.json)) << "case " << index << ": " << text;
      if (c.compact) {
        EXPECT_EQ(text, c.json) << "case " << index;
      } else {
        EXPECT_NE(text.find("\n  "), std::string::npos) << "case " << index << ": " << text;
      }
    }
    ++index;
  }
}

TEST_F(ManagerTest, RefusedCommandsLeaveOneLineEach) {
  auto& m = *recorded.manager;
  recorded.socket->isOpen = false;
  struct Case {
    std::function<void()> send;
    const char* line;
  } cases[] = {
      {[&] { m.setTitle("t", Json("c"), 0); }, "Failed to change the title due to error "},
      {[&] { m.setImage("i", Json("c"), 0); }, "Failed to change the image due to error "},
      {[&] { m.showAlertForContext(Json("c")); }, "Failed to show the alert due to error "},
      {[&] { m.showOKForContext(Json("c")); }, "Failed to show OK due to error "},
      {[&] { m.setSettings(boost::json::object(), Json("c")); },
       "Failed to change the settings due to error "},
      {[&] { m.setState(Json(0), Json("c")); }, "Failed to change the state due to error "},
  };
  for (const auto& c : cases) {
    // The second round shows that a repeated failure is logged again and not swallowed as a
    // duplicate.
    for (int repeat = 0; repeat < 2; ++repeat) {
      StderrCapture log;
      c.send();
      auto text = log.text();
      EXPECT_NE(text.find(std::string(c.line) + "The connection is not open"), std::string::npos)
          << c.line << " / " << text;
      // Counting newlines proves that one line was written in all, which the search above cannot
      // tell.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.line;
    }
  }
  EXPECT_TRUE(recorded.socket->sent.empty());
}

TEST_F(ManagerTest, UnwritableCommandIsDroppedSilently) {
  StderrCapture log;
  // Not UTF-8: the writer refuses it.
  recorded.manager->setTitle(std::string("\xff"), Json("c"), 0);
  EXPECT_TRUE(recorded.socket->sent.empty());
  // A command that cannot be written leaves no trace, in contrast to a refused one, which is
  // logged with its reason.
  EXPECT_EQ(log.text(), "");
}

}  // namespace
