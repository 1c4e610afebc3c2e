#include "Common/ESDUtilities.h"

#include <filesystem>

#include "Platform/Bundle.h"

namespace {

std::optional<std::string>& cachedPluginPath() {
  static std::optional<std::string> sPluginPath;
  return sPluginPath;
}

}  // namespace

std::optional<std::string> findPluginFolder(const std::string& executablePath) {
  std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
  // The root has no file name; ".." would walk above the start.
  while (folder.has_filename() && folder.filename() != "..") {
    if (folder.extension().native() == ".sdPlugin") return folder.native();
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<std::string> ESDUtilities::pluginPath() {
  auto& sPluginPath = cachedPluginPath();
  if (sPluginPath) return sPluginPath;
  auto executable = executablePath();
  if (!executable) return std::nullopt;
  sPluginPath = findPluginFolder(*executable);
  return sPluginPath;
}
