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

// The bundled plug-in on a loopback host of its own, for sending key events
// and knowing when each was handled. A press sends nothing back, so every
// event is followed by a "willAppear" for a colour key, whose "setTitle"
// reply shows that the events before it have been handled, in order.
// Owns the host and the plug-in process.
class KeyPressSession {
 public:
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

  PluginProcess& process() { return *session_.process; }
  TestHost& host() { return host_; }

 private:
  TestHost host_;
  PluginSession session_;
  int settled_ = 0;
};
