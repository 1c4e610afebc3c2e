#include "Platform/Bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::optional<std::string> executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> mainBundlePath() {
  auto executable = executablePath();
  if (!executable) return std::nullopt;
  auto slash = executable->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : executable->substr(0, slash);
}

std::optional<std::string> pathForResource(std::string_view name, std::string_view type) {
  auto bundle = mainBundlePath();
  if (!bundle) return std::nullopt;
  return pathForResource(*bundle, name, type);
}

std::optional<std::string> pathForResource(const std::string& bundle, std::string_view name,
                                           std::string_view type) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      type.find('\0') != std::string_view::npos || type.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(name);
  if (!type.empty()) relative.append(".").append(type);

  std::string folder = bundle;
  auto slash = relative.rfind('/');
  if (slash != std::string::npos) folder += "/" + relative.substr(0, slash);
  auto realFolder = resolved(folder);
  auto realFile = resolved(bundle + "/" + relative);
  if (!realFolder || !realFile) return std::nullopt;
  if (realFile->compare(0, realFolder->size() + 1, *realFolder + "/") != 0) return std::nullopt;

  struct stat info;
  if (stat(realFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return bundle + "/" + relative;
}

Result<std::string> readWholeFile(const std::string& path) {
  // Non-blocking, so that a FIFO in the file's place cannot hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{std::strerror(errno), errno};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Error{"not a regular file", EINVAL};
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      return Error{std::strerror(saved), saved};
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}
