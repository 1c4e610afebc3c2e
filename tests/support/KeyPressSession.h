#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Json.h"
#include "support/PluginProcess.h"
#include "support/PluginSession.h"
#include "support/TestHost.h"

// A key event as the host sends it; the context and payload are left out when absent.
Json keyEvent(std::string_view event, std::string_view action, const OptionalJson& context,
              const OptionalJson& payload, std::string_view device = "D1");

// The next command the plug-in sends on host, parsed; control frames are
// passed over. Nothing when none comes in time or the next one is not JSON.
std::optional<Json> nextCommand(TestHost& host, TestHost::Duration wait = TestHost::kWait);

// The bundled plug-in on a loopback host of its own, for sending key events
// and knowing when each was handled. A press sends nothing back, so every
// event is followed by a "willAppear" for the red colour key (the probe),
// whose "setTitle" reply shows that the events before it have been handled, in
// order. Owns the host and the plug-in process.
class KeyPressSession {
 public:
  static constexpr const char* kProbeAction = "vornwick.corlavaine.tag-red";

  // What came back up to the probe's answer: the commands before it (a frame
  // that is not JSON as its text) and the answer itself.
  struct Settled {
    std::vector<Json> commands;
    Json answer;
  };

  KeyPressSession() = default;
  KeyPressSession(const KeyPressSession&) = delete;
  KeyPressSession& operator=(const KeyPressSession&) = delete;

  // Starts the plug-in and waits for its registration.
  Status start(PluginProcess::Options options = {});

  // A "keyDown" for the action, then the wait; the commands the plug-in sent
  // for the press, or nothing when it did not answer in time.
  std::optional<std::vector<Json>> press(std::string_view action, const Json& payload,
                                         const Json& context = "key");
  // Any host message as text, then the wait.
  std::optional<std::vector<Json>> sendAndSettle(std::string_view message);

  // Sends the probe and waits for its answer, each frame for at most wait.
  // The error says what went wrong, with the plug-in's standard error.
  Result<Settled> settle(TestHost::Duration wait = TestHost::kWait);

  // The next command, parsed; see the free function.
  std::optional<Json> nextCommand(TestHost::Duration wait = TestHost::kWait) {
    return ::nextCommand(host_, wait);
  }

  PluginProcess& process() { return *session_.process; }
  TestHost& host() { return host_; }
  const PluginSession& session() const { return session_; }

 private:
  TestHost host_;
  PluginSession session_;
  int settled_ = 0;
};
