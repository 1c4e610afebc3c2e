#include "Platform/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

std::optional<std::string>& mainBundleOverride() {
  static std::optional<std::string> folder;
  return folder;
}

std::optional<std::string> resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter. It
  // fails for a path that does not exist, so a missing file ends here as none.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether the resolved path lies below the resolved folder (or is it, when allowed).
bool isInside(const std::string& path, const std::string& folder, bool orSame) {
  if (path == folder) return orSame;
  // The closing slash keeps "/a/bc" from passing as inside "/a/b"; the root folder already ends in
  // one.
  std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.starts_with(prefix);
}

// "." and ".." would let a name walk out of the folder that it names.
bool hasDotComponent(std::string_view name) {
  size_t start = 0;
  for (;;) {
    auto end = name.find('/', start);
    auto component = name.substr(start, end == std::string_view::npos ? end : end - start);
    // Only whole components count, so "a..b" is allowed while "a/../b" is not.
    if (component == "." || component == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no NUL and cuts a long path silently, so a result that fills the buffer is
  // refused as possibly incomplete.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> mainBundlePath() {
  if (mainBundleOverride()) return mainBundleOverride();
  auto executable = executablePath();
  if (!executable) return std::nullopt;
  auto slash = executable->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : executable->substr(0, slash);
}

void overrideMainBundlePath(std::optional<std::string> folder) {
  mainBundleOverride() = std::move(folder);
}

std::optional<std::string> pathForResource(std::string_view name, std::string_view type) {
  auto bundle = mainBundlePath();
  if (!bundle) return std::nullopt;
  return pathForResource(*bundle, name, type);
}

std::optional<std::string> pathForResource(const std::string& bundle, std::string_view name,
                                           std::string_view type) {
  // A NUL would end the path early at c_str(), and a slash in the type would add a folder after
  // the name was checked.
  if (name.empty() || name.find('\0') != std::string_view::npos || hasDotComponent(name) ||
      type.find('\0') != std::string_view::npos || type.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(name);
  if (!type.empty()) relative.append(".").append(type);

  std::string folder = bundle;
  auto slash = relative.rfind('/');
  // For "images/a" and "png" the file must lie below bundle/images, not merely somewhere in the
  // bundle.
  if (slash != std::string::npos) folder.append("/").append(relative, 0, slash);
  // Symbolic links are followed, but only to places inside the folders named.
  auto realBundle = resolved(bundle);
  auto realFolder = resolved(folder);
  auto realFile = resolved(bundle + "/" + relative);
  if (!realBundle || !realFolder || !realFile) return std::nullopt;
  if (!isInside(*realFolder, *realBundle, true) || !isInside(*realFile, *realFolder, false)) {
    return std::nullopt;
  }

  struct stat info;
  if (stat(realFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return bundle + "/" + relative;
}
