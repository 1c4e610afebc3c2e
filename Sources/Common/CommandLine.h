#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// The four values the host passes on the command line.
struct CommandLineOptions {
  int32_t port = 0;
  std::optional<std::string> pluginUUID;
  std::optional<std::string> registerEvent;
  std::optional<std::string> info;
};

// The options of argv, or the message for standard error when the command line
// is refused.
std::variant<CommandLineOptions, std::string> parseCommandLine(int argc, const char* const* argv);

// A port value read as a decimal integer: leading white space, an optional
// sign, digits up to the first other character; 0 without digits; clamped to
// the 32-bit range.
int32_t readPort(const std::string& value);
