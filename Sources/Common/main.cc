/*
 * Starts the plug-in: checks the command line, connects a Plugin to the host through the manager
 * and then runs handlers on the main run loop. A refused command line prints its message and exits
 * with 1.
 */
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "Common/CommandLine.h"
#include "Common/ESDConnectionManager.h"
#include "Platform/RunLoop.h"
#include "Plugin.h"

int main(int argc, char* argv[]) {
  auto parsed = parseCommandLine(argc, argv);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    std::fputs(message->c_str(), stderr);
    return 1;
  }
  auto& options = std::get<CommandLineOptions>(parsed);

  // The manager keeps only a weak reference, so this pointer must outlive the loop.
  auto plugin = std::make_shared<Plugin>();
  auto manager = ESDConnectionManager::initWithPort(options.port, *options.pluginUUID,
                                                    *options.registerEvent, options.info, plugin);

  // One handler per run, for as long as the run loop has work.
  while (mainRunLoop().run_one() > 0) {
  }
  manager.reset();
  plugin.reset();
  return 0;
}
