/*
 * Checks the host's command line and turns it into options or into a message that says why it was
 * refused. Arguments are read as name and value pairs, and the required values are checked after
 * the last pair, so the pairs may come in any order.
 */
#include "Common/CommandLine.h"

#include <cctype>
#include <limits>

#include "Platform/Text.h"

namespace {

std::optional<std::string> utf8Argument(const char* argument) {
  if (!argument) return std::nullopt;
  std::string text(argument);
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace

int32_t readPort(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t magnitude = 0;
  // One above the largest int32_t, so that -2147483648 can still be reached. Clamping after each
  // digit keeps the next multiplication by ten far inside 64 bits, however long the input.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  int64_t number = negative ? -magnitude : magnitude;
  // Only a clamped positive value gets here: "2147483648" gives 2147483647.
  if (number > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(number);
}

std::variant<CommandLineOptions, std::string> parseCommandLine(int argc, const char* const* argv) {
  // The program name plus four pairs.
  if (argc != 9) {
    return "Invalid number of parameters " + std::to_string(argc) + " instead of 9";
  }
  CommandLineOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    auto option = utf8Argument(argv[i]);
    auto value = utf8Argument(argv[i + 1]);
    if (!option) continue;
    if (*option == "-port") {
      options.port = value ? readPort(*value) : 0;
    } else if (*option == "-pluginUUID") {
      options.pluginUUID = value;
    } else if (*option == "-registerEvent") {
      options.registerEvent = value;
    } else if (*option == "-info") {
      options.info = value;
    }
  }
  // Zero stands for a missing option, a value without digits and one that is not valid UTF-8
  // alike.
  if (options.port == 0) return std::string("Invalid port number");
  if (!options.pluginUUID || options.pluginUUID->empty()) return std::string("Invalid plugin UUID");
  if (!options.registerEvent || options.registerEvent->empty()) {
    return std::string("Invalid registerEvent");
  }
  return options;
}
