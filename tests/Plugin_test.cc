/*
 * Checks how messages from the socket reach the plug-in through its connection manager, and how
 * the two objects hold each other. A JSON message ends in a refreshImage and a refreshTitle call,
 * is dropped with a log line because a value has the wrong type, or passes without effect.
 * RecordingPlugin overrides both refreshes and notes their arguments as text, so the tests compare
 * strings. The lifecycle test uses objects whose destructors write to a shared list, which shows
 * the order in which a plug-in lets go of them.
 */
#include "Plugin.h"

#include <gtest/gtest.h>

#include "Common/ESDConnectionManager.h"
#include "support/RecordingSocket.h"
#include "support/StderrCapture.h"

namespace {

// Records what reaches the image and title operations after conversion.
class RecordingPlugin : public Plugin {
 public:
  // The base version is not called, so no image command goes out.
  void refreshImage(std::string_view action, const Json& context, const Json& payload,
                    std::string_view device) override {
    calls.push_back(describe("image", action, context, payload, device));
  }
  void refreshTitle(std::string_view action, const Json& context, const Json& payload,
                    std::string_view device) override {
    calls.push_back(describe("title", action, context, payload, device));
  }
  // Context and payload are written as JSON, action and device as they are. A string context
  // therefore shows its quotes and an absent one reads null, while an absent action leaves nothing
  // before the comma: "image(,null,{},)".
  static std::string describe(const char* operation, std::string_view action, const Json& context,
                              const Json& payload, std::string_view device) {
    return std::string(operation) + "(" + std::string(action) + "," +
           boost::json::serialize(context) + "," + boost::json::serialize(payload) + "," +
           std::string(device) + ")";
  }
  std::vector<std::string> calls;
};

// A blank follows each call, the last one too, and the expected strings in the tables end with it.
std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const auto& call : calls) out += call + " ";
  return out;
}

class PluginWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = std::make_shared<RecordingPlugin>();
    recorded = makeRecordedManager(plugin);
  }
  void receive(const std::string& text) { recorded.manager->socketReceivedMessage({false, text}); }

  std::shared_ptr<RecordingPlugin> plugin;
  RecordedManager recorded;
};

TEST_F(PluginWiringTest, HoldsTheManagerFromTheStart) {
  EXPECT_EQ(plugin->connectionManager(), recorded.manager);
  // Making a second manager for the same plug-in replaces the one it holds, although recorded
  // still keeps the first alive.
  auto other = makeRecordedManager(plugin);
  EXPECT_EQ(plugin->connectionManager(), other.manager);
}

// Fields that are absent get defaults: an empty action and device, a null context and an empty
// object as payload. The context may be any JSON value and is passed on as it came.
TEST_F(PluginWiringTest, ImageThenTitleWithConvertedValues) {
  struct Case {
    const char* message;
    const char* calls;
  } cases[] = {
      {R"({"event":"willAppear","action":"a","context":"c","payload":{"settings":{}},"device":"d"})",
       R"(image(a,"c",{"settings":{}},d) title(a,"c",{"settings":{}},d) )"},
      {R"({"event":"willAppear"})", "image(,null,{},) title(,null,{},) "},
      {R"({"event":"didReceiveSettings","action":"a","context":null,"payload":{}})",
       "image(a,null,{},) title(a,null,{},) "},
      {R"({"event":"didReceiveSettings","context":{"deep":[1]}})",
       R"(image(,{"deep":[1]},{},) title(,{"deep":[1]},{},) )"},
  };
  for (const auto& c : cases) {
    plugin->calls.clear();
    StderrCapture log;
    receive(c.message);
    EXPECT_EQ(joined(plugin->calls), c.calls) << c.message;
    EXPECT_EQ(log.text(), "") << c.message;
  }
}

// An absent field is fine, but one that is present with the wrong type, null included, costs the
// whole message. That holds even for events such as keyUp, which would have done nothing with it.
// The log line must repeat the message as it was received.
TEST_F(PluginWiringTest, ValuesOfTheWrongTypeDropTheEventWithTheLogLine) {
  const char* messages[] = {
      R"({"event":"willAppear","payload":null})",
      R"({"event":"willAppear","payload":[]})",
      R"({"event":"willAppear","payload":"s"})",
      R"({"event":"didReceiveSettings","payload":3})",
      R"({"event":"willAppear","action":null})",
      R"({"event":"willAppear","action":5})",
      R"({"event":"willAppear","device":true})",
      R"({"event":"keyDown","payload":null})",
      R"({"event":"keyDown","action":["a"]})",
      R"({"event":"keyUp","payload":null})",
      R"({"event":"willDisappear","payload":[]})",
      R"({"event":"applicationDidLaunch","payload":"x"})",
      R"({"event":"applicationDidTerminate","payload":null})",
      R"({"event":"deviceDidConnect","device":"d","deviceInfo":null})",
      R"({"event":"deviceDidConnect","device":1})",
      R"({"event":"deviceDidDisconnect","device":1})",
  };
  for (const char* message : messages) {
    plugin->calls.clear();
    StderrCapture log;
    receive(message);
    EXPECT_TRUE(plugin->calls.empty()) << message;
    EXPECT_NE(log.text().find(std::string("Failed to parse the JSON data: ") + message),
              std::string::npos)
        << message << " / " << log.text();
  }
}

TEST_F(PluginWiringTest, EventsThatActOnNothingAreSilent) {
  const char* messages[] = {
      R"({"event":"keyUp","action":"a","payload":{}})",
      R"({"event":"willDisappear"})",
      R"({"event":"deviceDidConnect","device":"d"})",
      R"({"event":"deviceDidDisconnect"})",
      R"({"event":"applicationDidLaunch","payload":{"application":"x"}})",
      R"({"event":"applicationDidTerminate"})",
  };
  // The calls are not cleared between messages, since they have to stay empty throughout.
  for (const char* message : messages) {
    StderrCapture log;
    receive(message);
    EXPECT_TRUE(plugin->calls.empty()) << message;
    EXPECT_EQ(log.text(), "") << message;
    EXPECT_TRUE(recorded.socket->sent.empty()) << message;
  }
}

// What a plug-in object releases, in the order it releases it.
struct Releases {
  // The destructors of WatchedTagger and WatchedSocket write here through a reference, so this
  // object has to outlive both.
  std::vector<std::string> order;
};

class WatchedTagger : public Tagger {
 public:
  explicit WatchedTagger(Releases& releases) : Tagger(TagList{}), releases_(releases) {}
  ~WatchedTagger() override { releases_.order.push_back("tag store"); }

 private:
  Releases& releases_;
};

// The manager owns its client, so the client goes when the manager goes.
class WatchedSocket : public RecordingSocket {
 public:
  explicit WatchedSocket(Releases& releases) : releases_(releases) {}
  ~WatchedSocket() override { releases_.order.push_back("connection manager"); }

 private:
  Releases& releases_;
};

class WatchedPlugin : public Plugin {
 public:
  // No other reference to the tagger is kept, so it goes as soon as the plug-in lets go of it.
  explicit WatchedPlugin(Releases& releases) : Plugin(std::make_shared<WatchedTagger>(releases)) {}
};

TEST(PluginLifecycleTest, DestructionReleasesTheManagerThenTheTagStore) {
  Releases releases;
  auto plugin = std::make_shared<WatchedPlugin>(releases);
  {
    auto recorded = makeRecordedManager(plugin);
    // The manager owns this socket, so the socket's destructor marks the end of the manager.
    recorded.manager->setSocket(std::make_unique<WatchedSocket>(releases));
  }
  // The plug-in object holds the manager alone now.
  ASSERT_TRUE(releases.order.empty());
  // Both releases must happen within this statement. If the manager held the plug-in by a strong
  // reference, the two would keep each other alive and the list would stay empty.
  plugin.reset();
  EXPECT_EQ(releases.order, (std::vector<std::string>{"connection manager", "tag store"}));
}

}  // namespace
