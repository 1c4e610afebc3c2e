#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "Common/CommandLine.h"
#include "Common/ESDConnectionManager.h"
#include "Platform/RunLoop.h"
#include "Plugin.h"

namespace {

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// What the environment denied at start (descriptors, memory), as one line.
int startFailed(const char* reason) {
  std::fprintf(stderr, "Failed to start: %s\n", reason);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // An ignored SIGCHLD survives exec and would leave no child to wait for, so
  // every run of the selection program would fail.
  setDisposition(SIGCHLD, SIG_DFL);
  // A log line on a pipe whose reader has gone is dropped, not our end.
  setDisposition(SIGPIPE, SIG_IGN);

  auto parsed = parseCommandLine(argc, argv);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    std::fputs(message->c_str(), stderr);
    return 1;
  }
  auto& options = std::get<CommandLineOptions>(parsed);

  std::shared_ptr<Plugin> plugin;
  std::shared_ptr<ESDConnectionManager> manager;
  try {
    plugin = std::make_shared<Plugin>();
    manager = ESDConnectionManager::initWithPort(options.port, *options.pluginUUID,
                                                 *options.registerEvent, options.info, plugin);
  } catch (const std::exception& failure) {
    return startFailed(failure.what());
  } catch (...) {
    return startFailed("unknown error");
  }

  // One handler per run, for as long as the run loop has work.
  while (mainRunLoop().run_one() > 0) {
  }
  manager.reset();
  plugin.reset();
  return 0;
}
