#pragma once

#include <optional>
#include <string>

// Finds the plug-in's bundle folder on disk.
class ESDUtilities {
 public:
  // The nearest folder named *.sdPlugin, from the running executable's folder
  // upward; cached once found, searched again while not found.
  static std::optional<std::string> pluginPath();
};

// The walk of pluginPath from a given executable path.
std::optional<std::string> findPluginFolder(const std::string& executablePath);
