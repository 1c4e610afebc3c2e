#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "support/PluginProcess.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

inline constexpr const char* kTestPluginUUID = "5E0C7A62-1D3B-4F8E-A9C4-8B2F6D01E7A3";
inline constexpr const char* kTestRegisterEvent = "registerPlugin";

// The four options the host starts the plug-in with, for a host on port.
std::vector<std::string> pluginArguments(int port, const std::string& uuid = kTestPluginUUID,
                                         const std::string& registerEvent = kTestRegisterEvent,
                                         const std::string& info = "{}");

// A plug-in process under test, with the home folder it was given and, once
// it got that far, its opening request and registration message.
struct PluginSession {
  std::unique_ptr<TempFolder> home;  // when the options set no HOME
  std::unique_ptr<PluginProcess> process;
  std::optional<HandshakeRequest> request;
  std::optional<Frame> registration;
};

// Starts the plug-in with the options, giving it an empty home folder of its
// own unless they set HOME.
PluginSession launchPlugin(PluginProcess::Options options);
// The same with the usual four options for a host on port.
PluginSession launchPlugin(int port);

// Launches the plug-in against host (with the usual four options unless
// options.arguments holds some), completes its opening handshake and waits
// for its registration message. The error tells the step that failed and
// what the plug-in wrote to standard error.
Result<PluginSession> startRegisteredPlugin(TestHost& host, PluginProcess::Options options = {});
