// The command line through main's parsing: the input is split at NUL bytes
// into the argument vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/CommandLine.h"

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
  parseCommandLine(static_cast<int>(argv.size()), argv.data());
  return 0;
}
