/*
 * Builds the plug-in's command line, starts it as a child process and takes it through its opening
 * exchange with a TestHost. Both launch overloads end in the one taking Options, which fills in a
 * missing HOME. startRegisteredPlugin then answers the handshake and takes the first frame as the
 * registration, so later reads from the host give only what follows it.
 */
#include "support/PluginSession.h"

#include <algorithm>
#include <utility>

std::vector<std::string> pluginArguments(int port, const std::string& uuid,
                                         const std::string& registerEvent,
                                         const std::string& info) {
  return {"-port",          std::to_string(port), "-pluginUUID", uuid,
          "-registerEvent", registerEvent,        "-info",       info};
}

PluginSession launchPlugin(PluginProcess::Options options) {
  PluginSession session;
  bool homeSet = std::any_of(options.environment.begin(), options.environment.end(),
                             [](const auto& variable) { return variable.first == "HOME"; });
  if (!homeSet) {
    // home is declared before process in PluginSession, so on destruction the child is killed and
    // reaped before its folder is removed.
    session.home = std::make_unique<TempFolder>();
    options.environment.emplace_back("HOME", session.home->path());
  }
  session.process = std::make_unique<PluginProcess>(std::move(options));
  return session;
}

PluginSession launchPlugin(int port) {
  PluginProcess::Options options;
  options.arguments = pluginArguments(port);
  return launchPlugin(std::move(options));
}

Result<PluginSession> startRegisteredPlugin(TestHost& host, PluginProcess::Options options) {
  if (options.arguments.empty()) options.arguments = pluginArguments(host.port());
  PluginSession session = launchPlugin(std::move(options));
  // Reads standard error only when a step fails, so the message holds what was collected up to
  // then.
  auto failed = [&](const std::string& step) {
    return Error{step + "; standard error: " + session.process->standardError()};
  };
  if (!session.process->started()) return Error{"the plug-in did not start"};
  session.request = host.completeHandshake();
  if (!session.request) return failed("no handshake");
  session.registration = host.receiveFrame();
  if (!session.registration) return failed("no registration message");
  return session;
}
