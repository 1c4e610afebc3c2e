#include "Platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

void secureRandomBytes(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::random_device device;
      for (; filled < size; ++filled) bytes[filled] = static_cast<std::uint8_t>(device());
      return;
    }
    filled += static_cast<std::size_t>(got);
  }
}
