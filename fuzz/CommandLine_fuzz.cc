// The command line through main's parsing: the input is split at NUL bytes
// into the argument vector. A command line that is taken has the count and
// the values the start needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Common/CommandLine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"corlavaine"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  auto parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (auto* options = std::get_if<CommandLineOptions>(&parsed)) {
    if (argv.size() != 9 || options->port == 0 || !options->pluginUUID ||
        options->pluginUUID->empty() || !options->registerEvent ||
        options->registerEvent->empty()) {
      invariantBroken("a command line taken without what the start needs");
    }
  }
  return 0;
}
