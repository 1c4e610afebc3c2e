#include "Platform/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

Error tooLarge() { return errnoError(EFBIG); }

}  // namespace

Result<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  // Non-blocking, so that a FIFO in the file's place cannot hang the open.
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return errnoError(errno);
  struct stat info;
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Error{"not a regular file", EINVAL};
  }
  if (static_cast<uint64_t>(info.st_size) > maxBytes) return tooLarge();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // The size can change after fstat, and some files report none.
    ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    if (static_cast<size_t>(n) > maxBytes - bytes.size()) return tooLarge();
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}
