/*
 * Finds the plug-in folder by walking up from the executable's path, one parent at a time, and
 * remembers the result for the life of the process. The walk works on the text of the path alone
 * and doesn't look at the disk.
 */
#include "Common/ESDUtilities.h"

#include "Platform/Bundle.h"

namespace {

// Text after the last dot of a name, or none.
std::optional<std::string> pathExtension(const std::string& name) {
  auto dot = name.rfind('.');
  // Neither "name." nor a name whose only dot comes first, such as ".sdPlugin", has an extension.
  if (dot == std::string::npos || dot + 1 == name.size() || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The folder holding a path: "/a/b" gives "/a", "/a" gives "/"; none for "/".
std::optional<std::string> parentFolder(const std::string& path) {
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string>& cachedPluginPath() {
  static std::optional<std::string> sPluginPath;
  return sPluginPath;
}

}  // namespace

std::optional<std::string> findPluginFolder(const std::string& executablePath) {
  std::optional<std::string> folder = parentFolder(executablePath);
  while (folder) {
    std::string name = lastComponent(*folder);
    // Ends the walk at the root, at an empty name left by a doubled slash, and at "..", whose real
    // parent the text can't tell.
    if (name.empty() || name == "/" || name == "..") break;
    // "/p/x.sdPlugin/bin/tool" tries "/p/x.sdPlugin/bin" first, then returns "/p/x.sdPlugin".
    if (pathExtension(name) == "sdPlugin") return folder;
    folder = parentFolder(*folder);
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
