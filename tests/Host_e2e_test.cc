// End-to-end tests of the host connection: the bundled executable against a
// loopback host.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "Platform/Json.h"
#include "support/PluginProcess.h"
#include "support/PluginSession.h"
#include "support/TestHost.h"
#include "support/WebSocketKey.h"

namespace {

using namespace std::chrono_literals;

// The messages of the system log lines in the plug-in's standard error,
// without the time stamp and process name in front.
std::vector<std::string> logMessages(const std::string& text) {
  // A line "T corlavaine[7] ready" gives "ready". A line without that prefix is kept whole, so
  // stray output shows up in the tests that compare the entire list.
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then becomes size + 1 and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    auto name = line.find(" corlavaine[");
    // The search starts at the process name, so a "] " earlier in the line is not taken for the
    // end of the prefix, and a later one stays in the message.
    auto after = name == std::string::npos ? std::string::npos : line.find("] ", name);
    messages.push_back(after == std::string::npos ? line : line.substr(after + 2));
    start = end + 1;
  }
  return messages;
}

class HostTest : public ::testing::Test {
 protected:
  // Starts the plug-in against the host and waits for its registration.
  void startRegistered(PluginProcess::Options options = {}) {
    auto started = startRegisteredPlugin(host, std::move(options));
    // A fatal assertion returns from this helper alone; the test that called it runs on.
    ASSERT_TRUE(started) << started.error().description;
    session = std::move(started.value());
  }

  PluginProcess& plugin() { return *session.process; }
  std::vector<std::string> log() { return logMessages(plugin().standardError()); }

  // Ends the connection with a closing handshake and expects the plug-in to
  // exit with status 0 and the close line.
  void expectCleanExitOnClose() {
    // Checked first, so that a process that had already ended is not taken for one that this close
    // ended.
    ASSERT_TRUE(plugin().isAlive()) << plugin().standardError();
    ASSERT_TRUE(host.sendClose(1000, "test over"));
    EXPECT_EQ(plugin().waitForExit(), 0) << plugin().standardError();
    EXPECT_TRUE(plugin().waitForStandardError("Websocket closed with reason: test over"))
        << plugin().standardError();
  }

  // Members are destroyed in reverse order, so the session goes before the host it is connected
  // to.
  TestHost host;
  PluginSession session;
};

// The count in the message includes the program's own name: no arguments give 1, seven give 8, ten
// give 11. The case with port "abc" and an empty UUID expects the port message, which fixes the
// order of the checks: the port comes before the UUID. "-PORT" shows that option names are
// case-sensitive, since the port then counts as not given.
TEST_F(HostTest, BadCommandLinesExitWithTheirMessage) {
  std::string port = std::to_string(host.port());
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "Invalid number of parameters 1 instead of 9"},
      {{"-port", port, "-pluginUUID", "u", "-registerEvent", "r", "-info"},
       "Invalid number of parameters 8 instead of 9"},
      {{"-port", port, "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}", "x", "y"},
       "Invalid number of parameters 11 instead of 9"},
      {{"-port", "0", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"-port", "abc", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"-PORT", port, "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"-port", port, "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
       "Invalid plugin UUID"},
      {{"-port", port, "-pluginUUID", "u", "-registerEvent", "", "-info", "{}"},
       "Invalid registerEvent"},
  };
  for (const auto& c : cases) {
    PluginProcess::Options options;
    options.arguments = c.arguments;
    auto launched = launchPlugin(options);
    ASSERT_TRUE(launched.process->started()) << c.message;
    EXPECT_EQ(launched.process->waitForExit(), 1) << c.message;
    // The whole of standard error is compared: the message stands there without a time stamp, a
    // process name or a line feed at its end.
    EXPECT_EQ(launched.process->standardError(), c.message);
    EXPECT_EQ(launched.process->standardOutput(), "") << c.message;
    // Nothing was attempted.
    EXPECT_FALSE(host.connectionPending()) << c.message;
  }
}

TEST_F(HostTest, OptionPairsInAnyOrder) {
  // PORT stands for the port of each case's host.
  std::vector<std::vector<std::string>> orders = {
      {"-info", "{}", "-registerEvent", "regEvent", "-pluginUUID", "the-uuid", "-port", "PORT"},
      {"-pluginUUID", "the-uuid", "-port", "PORT", "-info", "[]", "-registerEvent", "regEvent"},
      // A repeated option overrides; an unknown one is skipped with its value.
      {"-port", "1", "-pluginUUID", "the-uuid", "-registerEvent", "regEvent", "-port", "PORT"},
      {"-other", "-port", "-pluginUUID", "the-uuid", "-registerEvent", "regEvent", "-port", "PORT"},
  };
  // The list is copied, because PORT is replaced by a port that exists only once this round's host
  // does.
  for (auto arguments : orders) {
    TestHost orderHost;
    for (auto& argument : arguments) {
      if (argument == "PORT") argument = std::to_string(orderHost.port());
    }
    PluginProcess::Options options;
    options.arguments = arguments;
    auto started = startRegisteredPlugin(orderHost, options);
    ASSERT_TRUE(started) << arguments[0] << ": " << started.error().description;
    auto registration = parseJson(started.value().registration->payload);
    ASSERT_TRUE(registration) << arguments[0];
    EXPECT_EQ(*registration, Json({{"event", "regEvent"}, {"uuid", "the-uuid"}})) << arguments[0];
  }
}

TEST_F(HostTest, HandshakeCarriesExactlyTheFields) {
  startRegistered();
  const HandshakeRequest& request = *session.request;
  EXPECT_EQ(request.requestLine, "GET / HTTP/1.1");
  std::string port = std::to_string(host.port());
  // The key differs from run to run, so it is taken from the request itself and put into the
  // expected list; its form is checked separately below.
  std::string key = request.field("Sec-WebSocket-Key").value_or("");
  std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "127.0.0.1:" + port},   {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},       {"Sec-WebSocket-Key", key},
      {"Sec-WebSocket-Version", "13"}, {"Origin", "http://127.0.0.1:" + port},
  };
  // Comparing the whole list fixes the order and spelling of the fields and rules out additional
  // ones.
  EXPECT_EQ(request.fields, want);
  auto keyBytes = base64Decode(key);
  ASSERT_TRUE(keyBytes) << key;
  // RFC 6455 asks for a nonce of 16 bytes, sent in base64.
  EXPECT_EQ(keyBytes->size(), 16u) << key;
}

TEST_F(HostTest, RegistersWithAPrettyPrintedBinaryMessage) {
  startRegistered();
  const Frame& registration = *session.registration;
  EXPECT_EQ(registration.opcode, kBinary);
  EXPECT_TRUE(registration.complete());
  EXPECT_TRUE(registration.masked);
  // Two members laid out one per line need three line feeds: after the opening brace, between the
  // members and before the closing brace. The search for a line feed, two spaces and a quotation
  // mark then fixes the indent.
  auto parsed = parseJson(registration.payload);
  ASSERT_TRUE(parsed) << registration.payload;
  EXPECT_EQ(*parsed, Json({{"event", kTestRegisterEvent}, {"uuid", kTestPluginUUID}}));
  // Pretty-printed: one member per line, indented.
  EXPECT_GE(std::count(registration.payload.begin(), registration.payload.end(), '\n'), 3)
      << registration.payload;
  EXPECT_NE(registration.payload.find("\n  \""), std::string::npos) << registration.payload;
  // Nothing else is sent and nothing is logged.
  EXPECT_FALSE(host.receiveFrame(200ms));
  EXPECT_EQ(plugin().standardError(), "");
}

TEST_F(HostTest, ThePlugInHoldsNoInheritedDescriptors) {
  startRegistered();
  std::string folder = "/proc/" + std::to_string(plugin().pid()) + "/fd";
  // Each entry in this folder is a link named after the descriptor's number, and its target tells
  // the kind: "socket:[4242]" passes, while "pipe:[4242]" or a file's path fails.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    int fd = std::stoi(entry.path().filename().string());
    std::string target = std::filesystem::read_symlink(entry.path()).string();
    // Standard input, output and error are handed over on purpose, so their targets are not
    // checked.
    if (fd <= 2) continue;
    // Its own run loop's and its connection's, nothing from the test process.
    EXPECT_TRUE(target.rfind("anon_inode:", 0) == 0 || target.rfind("socket:", 0) == 0)
        << fd << " -> " << target;
  }
}

TEST_F(HostTest, ClosesWithStatusZeroWhenTheHostCloses) {
  startRegistered();
  ASSERT_TRUE(host.sendClose(1000, "Host is quitting"));
  EXPECT_EQ(plugin().waitForExit(), 0);
  EXPECT_EQ(log(), std::vector<std::string>{"Websocket closed with reason: Host is quitting"});
  // The echo can be read after the process has ended, since what it sent before that still waits
  // on the host's side.
  auto echo = host.receiveFrame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->closeCode(), 1000);
}

TEST_F(HostTest, StreamEndWithoutCloseFrameExitsWithStatusZero) {
  startRegistered();
  // The TCP stream ends in order but without a close frame, so the log line holds a reason from
  // the plug-in's side instead of one sent by the host.
  host.endTcp();
  EXPECT_EQ(plugin().waitForExit(), 0);
  EXPECT_EQ(log(),
            std::vector<std::string>{"Websocket closed with reason: Stream end encountered"});
}

// Unlike an orderly end of the stream, these failures must not end the process: it logs one line
// and stays alive. Ports -1 and 70000 lie outside the TCP range, yet they get past the check of
// the arguments, which refuses 0 and "abc", and fail only when the connection is tried.
TEST_F(HostTest, FailuresLeaveOneLineAndTheProcessIdle) {
  struct Case {
    const char* name;
    // Plays the host's part; returns the port the plug-in is started with.
    std::function<int(TestHost&)> setUp;
    std::function<void(TestHost&)> act;
    std::string error;  // what follows "...due to the error "; empty: any
  };
  // Declared outside the cases, so the port stays reserved until the test is over.
  RefusingPort refusing;
  Case cases[] = {
      {"refused", [&](TestHost&) { return refusing.port(); }, [](TestHost&) {}, ""},
      {"port -1", [](TestHost&) { return -1; }, [](TestHost&) {}, ""},
      {"port 70000", [](TestHost&) { return 70000; }, [](TestHost&) {}, ""},
      {"status 400", [](TestHost& h) { return h.port(); },
       [](TestHost& h) {
         h.acceptConnection();
         h.answerWithStatus(400);
       },
       "Received bad response code from server: 400."},
      {"wrong accept", [](TestHost& h) { return h.port(); },
       [](TestHost& h) {
         h.acceptConnection();
         h.answerWithWrongAccept();
       },
       "Invalid Sec-WebSocket-Accept response."},
      {"reset before the answer", [](TestHost& h) { return h.port(); },
       [](TestHost& h) {
         h.acceptConnection();
         // Waiting for the request places the reset between the request and its answer.
         h.waitForRequest();
         h.resetTcp();
       },
       ""},
      {"reset after registration", [](TestHost& h) { return h.port(); },
       [](TestHost& h) {
         h.completeHandshake();
         // Takes the registration off the connection, so the reset comes after the plug-in has
         // registered.
         h.receiveFrame();
         h.resetTcp();
       },
       ""},
  };
  const std::string kLine = "The socket could not be opened due to the error ";
  for (const auto& c : cases) {
    // Each case resets or spoils its connection, so it gets a host of its own.
    TestHost caseHost;
    int port = c.setUp(caseHost);
    PluginProcess::Options options;
    options.arguments = pluginArguments(port);
    auto launched = launchPlugin(options);
    PluginProcess& process = *launched.process;
    c.act(caseHost);
    // The line shows that the failure has been handled; only from then on does the CPU time say
    // anything about idling.
    ASSERT_TRUE(process.waitForStandardError(kLine)) << c.name << ": " << process.standardError();
    // A loop that spins would use about 1 s of CPU time between the two readings; the bound of 0.3
    // s leaves room for slow machines.
    auto before = process.cpuSeconds();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(process.isAlive()) << c.name;
    auto after = process.cpuSeconds();
    ASSERT_TRUE(before && after) << c.name;
    // Idle: waiting, not spinning.
    EXPECT_LT(*after - *before, 0.3) << c.name;
    // Read after the second of waiting, so a repeated attempt that logged again in that time would
    // be counted too.
    auto messages = logMessages(process.standardError());
    ASSERT_EQ(messages.size(), 1u) << c.name << ": " << process.standardError();
    EXPECT_EQ(messages[0].rfind(kLine, 0), 0u) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(messages[0], kLine + c.error) << c.name;
    }
  }
}

// The host ends the stream in order at three points before the handshake is complete. The plug-in
// treats each like the end of an open connection and exits with 0, whereas a reset at the same
// stage leaves it idle.
TEST_F(HostTest, HostEndingTheConnectionDuringTheHandshakeEndsTheProcess) {
  struct Case {
    const char* name;
    std::function<void(TestHost&)> act;
  } cases[] = {
      {"before reading the request",
       [](TestHost& h) {
         h.acceptConnection();
         h.endTcp();
       }},
      {"before answering",
       [](TestHost& h) {
         h.acceptConnection();
         h.waitForRequest();
         h.endTcp();
       }},
      {"in the middle of the answer",
       [](TestHost& h) {
         h.acceptConnection();
         h.waitForRequest();
         // Only the status line is sent. Without the blank line that ends the header, the answer
         // is still incomplete when the stream ends.
         h.sendRaw("HTTP/1.1 101 Switching Protocols\r\n");
         h.endTcp();
       }},
  };
  for (const auto& c : cases) {
    TestHost caseHost;
    auto launched = launchPlugin(caseHost.port());
    c.act(caseHost);
    EXPECT_EQ(launched.process->waitForExit(), 0) << c.name;
    EXPECT_EQ(logMessages(launched.process->standardError()),
              std::vector<std::string>{"Websocket closed with reason: Stream end encountered"})
        << c.name;
  }
}

// The codes are those of RFC 6455: 1007 for text that is not valid UTF-8, 1002 for a protocol
// error, 1009 for a message too big. The byte 0xff cannot occur in UTF-8, and 16 * 1024 * 1024 + 1
// is one byte past the 16 MiB limit.
TEST_F(HostTest, ProtocolViolationsEndTheProcessThroughTheCloseHandler) {
  struct Case {
    const char* name;
    std::string frame;
    std::uint16_t code;
  } cases[] = {
      {"text not UTF-8", TestHost::encodeFrame(kText, "{\"event\": \"keyDown\xff\"}"), 1007},
      {"reserved bit", TestHost::encodeFrame(kText, "{}", true, 2), 1002},
      {"over-large message", TestHost::encodeFrame(kBinary, std::string(16 * 1024 * 1024 + 1, ' ')),
       1009},
  };
  for (const auto& c : cases) {
    TestHost caseHost;
    auto started = startRegisteredPlugin(caseHost);
    ASSERT_TRUE(started) << c.name << ": " << started.error().description;
    PluginProcess& process = *started.value().process;
    // The plug-in may close before it has taken all of an over-large message.
    caseHost.sendRaw(c.frame);
    EXPECT_EQ(process.waitForExit(), 0) << c.name;
    auto messages = logMessages(process.standardError());
    ASSERT_EQ(messages.size(), 1u) << c.name << ": " << process.standardError();
    // Only the start of the line is compared; which violation was seen is checked through the code
    // in the close frame.
    EXPECT_EQ(messages[0].rfind("Websocket closed with reason: ", 0), 0u) << c.name;
    // The registration was already received while the plug-in was started, so the next frame must
    // be the close.
    auto frame = caseHost.receiveFrame();
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->closeCode(), c.code) << c.name;
  }
}

// A message the plug-in must not act on or log, then one it logs, so the test
// knows the first was handled.
TEST_F(HostTest, MessagesThatAreNotJsonOrNotForThePlugInLeaveNoTrace) {
  startRegistered();
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::string noise(4096, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  // One million nested arrays, and below a tenth as many nested objects: a reader that recursed
  // without a limit could run out of stack here.
  const int kDepth = 1000000;
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string deepObjects;
  for (int i = 0; i < kDepth / 10; ++i) deepObjects += "{\"a\":";
  deepObjects.append("1").append(kDepth / 10, '}');

  // The first texts are not JSON or not objects. Others lack an event or name an unknown one:
  // "KeyDown" differs from "keyDown" by case, so its payload of 5 draws no complaint. The rest
  // name known events that call for neither a log line nor an answer.
  std::vector<std::string> texts = {
      "hello",
      "",
      "{",
      "42",
      "\"a string\"",
      "true",
      "null",
      "{\"event\": \"keyDown\"",
      deep,
      deepObjects,
      "{\"event\": \"noSuchEvent\", \"payload\": null}",
      "{\"event\": \"KeyDown\", \"payload\": 5}",
      "{\"action\": 5}",
      "{}",
      "{\"event\": \"deviceDidConnect\", \"deviceInfo\": 5}",
      "{\"event\": \"deviceDidDisconnect\"}",
      "{\"event\": \"applicationDidLaunch\", \"payload\": {\"application\": \"x\"}}",
      "{\"event\": \"keyUp\", \"action\": \"a\", \"context\": [1, {}], \"payload\": {}, "
      "\"device\": \"d\"}",
      "{\"event\": \"willAppear\", \"payload\": {\"settings\": {\"x\": "
      "\"" +
          std::string(1 << 20, 'y') + "\"}}}",
  };
  for (const auto& text : texts) ASSERT_TRUE(host.sendText(text));
  ASSERT_TRUE(host.sendBinary(noise));
  ASSERT_TRUE(host.sendBinary(deep));
  // The pong must be the first frame the host receives afterwards, which shows that none of the
  // messages before it made the plug-in send anything.
  ASSERT_TRUE(host.sendPing("still there?"));

  // Messages are handled in the order they were sent, so once this one's line is in the log, a
  // line from an earlier message would stand before it and the comparison would fail.
  const std::string kSentinel = "{\"event\": 5}";
  ASSERT_TRUE(host.sendText(kSentinel));
  ASSERT_TRUE(plugin().waitForStandardError(kSentinel)) << plugin().standardError();
  EXPECT_EQ(log(), std::vector<std::string>{"Failed to parse the JSON data: " + kSentinel});
  auto pong = host.receiveFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, kPong);
  EXPECT_FALSE(host.receiveFrame(100ms));
  expectCleanExitOnClose();
}

// An event that is not a string, a message that is an array, and a member of the wrong type are
// each refused. A null counts as a wrong type, whereas a missing member can pass: the test above
// sends a willAppear without an action and it leaves no trace.
TEST_F(HostTest, MessagesTheGuardRefusesAreLogged) {
  startRegistered();
  std::vector<std::string> refused = {
      "{\"event\": 5}",
      "{\"event\": null}",
      "[{\"event\": \"keyDown\"}]",
      "[]",
      "{\"event\": \"keyDown\", \"payload\": null}",
      "{\"event\": \"keyDown\", \"payload\": []}",
      "{\"event\": \"keyDown\", \"payload\": \"text\"}",
      "{\"event\": \"keyDown\", \"payload\": 3}",
      "{\"event\": \"keyUp\", \"payload\": true}",
      "{\"event\": \"willAppear\", \"action\": 5}",
      "{\"event\": \"willDisappear\", \"device\": {}}",
      "{\"event\": \"didReceiveSettings\", \"action\": null}",
      "{\"event\": \"deviceDidConnect\", \"device\": \"d\", \"deviceInfo\": []}",
      "{\"event\": \"applicationDidTerminate\", \"payload\": \"x\"}",
  };
  std::vector<std::string> want;
  for (const auto& message : refused) {
    ASSERT_TRUE(host.sendText(message));
    want.push_back("Failed to parse the JSON data: " + message);
  }
  // The lines come in the order of the messages, so the last one's arrival means that the earlier
  // ones are there too.
  ASSERT_TRUE(plugin().waitForStandardError(want.back())) << plugin().standardError();
  EXPECT_EQ(log(), want);

  // A binary message is logged as its bytes.
  ASSERT_TRUE(host.sendBinary("{\"event\":7}"));
  // The earlier lines go on with "{" or "[" after the colon, so the "<" matches only the binary
  // message's line.
  ASSERT_TRUE(plugin().waitForStandardError("Failed to parse the JSON data: <"));
  auto messages = log();
  // The 11 bytes are written in hexadecimal in groups of four: 7b226576 is {"ev, 656e7422 is ent"
  // and 3a377d is :7}.
  EXPECT_EQ(messages.back(), "Failed to parse the JSON data: <7b226576 656e7422 3a377d>");
  // Refused messages must leave the connection open, so the plug-in still has to take part in a
  // normal close.
  expectCleanExitOnClose();
}

}  // namespace
