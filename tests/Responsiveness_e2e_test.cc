// End-to-end tests of how the bundled executable answers while a key press
// runs: the connection reads, answers pings and writes on its own, and bounds
// what it holds when the host floods it or stops reading.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Json.h"
#include "support/PluginSession.h"
#include "support/StandInOsascript.h"
#include "support/TestHost.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kRedKey[] = "vornwick.corlavaine.tag-red";
constexpr char kCustomTag[] = "vornwick.corlavaine.custom-tag";

// Sanitizers keep freed memory and shadow every byte: sizes say nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSizesMeaningful = false;
#else
constexpr bool kSizesMeaningful = true;
#endif

std::string keyEvent(const char* event, const char* action, const Json& context,
                     const Json& payload = boost::json::object()) {
  return TestHost::encodeFrame(kText, boost::json::serialize(Json{{"event", event},
                                                                  {"action", action},
                                                                  {"context", context},
                                                                  {"payload", payload},
                                                                  {"device", "device"}}));
}

// A field of /proc/PID/status in kilobytes (VmHWM: the peak resident size).
long statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The command's "event" and "context" as text, for comparing with what was sent.
std::pair<std::string, std::string> eventAndContext(const Frame& frame) {
  auto command = parseJson(frame.payload);
  if (!command || !command->is_object()) return {"<not a JSON object>", frame.payload};
  auto text = [&](const char* key) {
    const Json* found = command->as_object().if_contains(key);
    return found ? boost::json::serialize(*found) : std::string("<absent>");
  };
  return {text("event"), text("context")};
}

// The plug-in registered on a loopback host, with a stand-in selection
// program that takes its time, so that each press runs that long.
class ResponsivenessTest : public ::testing::Test {
 protected:
  void start(int pressSeconds) {
    osascript.shell("cat >/dev/null; sleep " + std::to_string(pressSeconds) + "; echo '{}'\n");
    auto started = startRegisteredPlugin(host);
    ASSERT_TRUE(started) << started.error().description;
    session = std::move(started.value());
    idlePeak = statusKilobytes(session.process->pid(), "VmHWM");
  }

  // The next frame that is not a pong, or nothing in time.
  std::optional<Frame> nextCommand(TestHost::Duration timeout = TestHost::kWait) {
    while (auto frame = host.receiveFrame(timeout)) {
      if (frame->opcode != kPong) return frame;
    }
    return std::nullopt;
  }

  StandInOsascript osascript;
  TestHost host;
  PluginSession session;
  long idlePeak = 0;
};

// Each case sends its messages in one write; the answer of the first must
// come within 1 s of its handling, while the 3 s press behind it still runs.
TEST_F(ResponsivenessTest, AnswersAndPongsLeaveWhileAPressRuns) {
  struct Case {
    const char* name;
    std::string write;
    std::pair<std::string, std::string> want;  // "event" and "context" of the first command
    std::chrono::seconds handled;              // when the first message has been handled
  } cases[] = {
      {"title of a key appearing before a press",
       keyEvent("willAppear", kRedKey, "title") + keyEvent("keyDown", kRedKey, "press"),
       {"\"setTitle\"", "\"title\""},
       0s},
      // The custom-tag key reads the selection (3 s) before it checks its settings.
      {"alert of a custom-tag key without settings, then a press",
       keyEvent("keyDown", kCustomTag, "alert", Json{{"settings", boost::json::object()}}) +
           keyEvent("keyDown", kRedKey, "press"),
       {"\"showAlert\"", "\"alert\""},
       3s},
  };
  start(3);
  for (const auto& c : cases) {
    auto sent = Clock::now();
    ASSERT_TRUE(host.sendRaw(c.write)) << c.name;
    auto frame = nextCommand(c.handled + 1s);
    ASSERT_TRUE(frame) << c.name << ": nothing in time";
    EXPECT_LT(frame->received - sent, c.handled + 1s) << c.name;
    EXPECT_EQ(eventAndContext(*frame), c.want) << c.name;

    // A ping while the press still runs gets its pong at once.
    std::this_thread::sleep_for(200ms);
    auto pinged = Clock::now();
    ASSERT_TRUE(host.sendPing(c.name)) << c.name;
    auto pong = host.receiveFrame(1s);
    ASSERT_TRUE(pong) << c.name << ": no pong within 1 s";
    EXPECT_EQ(pong->opcode, kPong) << c.name;
    EXPECT_EQ(pong->payload, c.name);
    EXPECT_LT(pong->received - pinged, 1s) << c.name;

    // The press ends; the next case starts on an idle plug-in.
    ASSERT_TRUE(host.sendRaw(keyEvent("willAppear", kRedKey, "after")));
    auto after = nextCommand();
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(eventAndContext(*after),
              std::make_pair(std::string("\"setTitle\""), std::string("\"after\"")))
        << c.name;
    EXPECT_GT(after->received - sent, 2s) << c.name << ": the press did not run";
  }
  EXPECT_TRUE(session.process->isAlive()) << session.process->standardError();
}

TEST_F(ResponsivenessTest, EventsSentDuringAPressAreAllAnsweredInOrderAfterIt) {
  constexpr int kEvents = 10000;
  start(5);
  ASSERT_TRUE(host.sendRaw(keyEvent("keyDown", kRedKey, "press")));
  std::string burst;
  for (int i = 0; i < kEvents; ++i) burst += keyEvent("willAppear", kRedKey, i);
  // Sent from a thread of its own: the plug-in stops reading while the press
  // holds back more than it keeps waiting.
  std::atomic<bool> sent{false};
  std::thread sender([&] { sent = host.sendRaw(burst); });
  for (int i = 0; i < kEvents; ++i) {
    auto frame = nextCommand();
    ASSERT_TRUE(frame) << "answer " << i << " missing";
    ASSERT_EQ(eventAndContext(*frame),
              std::make_pair(std::string("\"setTitle\""), std::to_string(i)));
  }
  sender.join();
  EXPECT_TRUE(sent);
  long peak = statusKilobytes(session.process->pid(), "VmHWM");
  if (kSizesMeaningful) {
    EXPECT_LE(peak - idlePeak, 4 * 1024) << "idle " << idlePeak << " kB, peak " << peak << " kB";
  }
  EXPECT_TRUE(session.process->isAlive()) << session.process->standardError();
}

TEST_F(ResponsivenessTest, AHostThatStopsReadingHoldsThePlugInBackNotItsMemory) {
  constexpr int kEvents = 60000;
  constexpr int kPerWrite = 100;
  start(0);
  host.pauseReading();
  const Json settings = {{"settings", {{"tag", "Work"}, {"color", "Red"}}}};
  std::atomic<int> written{0};
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    for (int i = 0; i < kEvents; i += kPerWrite) {
      std::string write;
      for (int j = i; j < i + kPerWrite; ++j)
        write += keyEvent("willAppear", kCustomTag, j, settings);
      if (!host.sendRaw(write)) {
        failed = true;
        return;
      }
      written += kPerWrite;
    }
  });
  // Until the plug-in has stopped taking more, or has taken everything.
  int seen = -1;
  while (written != seen && written < kEvents) {
    seen = written;
    std::this_thread::sleep_for(1s);
  }
  long peak = statusKilobytes(session.process->pid(), "VmHWM");
  if (kSizesMeaningful) {
    EXPECT_LT(peak, 16 * 1024) << "after " << written << " of " << kEvents << " events; idle "
                               << idlePeak << " kB";
  }
  host.resumeReading();

  // Each event gets its image, then its title.
  for (int i = 0; i < kEvents; ++i) {
    for (const char* event : {"\"setImage\"", "\"setTitle\""}) {
      auto frame = nextCommand();
      ASSERT_TRUE(frame) << event << " of " << i << " missing";
      ASSERT_EQ(eventAndContext(*frame), std::make_pair(std::string(event), std::to_string(i)));
    }
  }
  sender.join();
  EXPECT_FALSE(failed);
  EXPECT_TRUE(session.process->isAlive()) << session.process->standardError();
}

}  // namespace
