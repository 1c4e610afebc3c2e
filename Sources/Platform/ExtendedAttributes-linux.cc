#include "Platform/ExtendedAttributes.h"

#include <errno.h>
#include <linux/limits.h>
#include <sys/xattr.h>

namespace {

// The name in the user namespace, the only one unprivileged programs may use.
// Names as long as the system allows are made without allocating: an
// attribute is read and written for every selected file.
class PlatformName {
 public:
  explicit PlatformName(std::string_view name) {
    constexpr std::string_view kPrefix = "user.";
    if (kPrefix.size() + name.size() < sizeof small_) {
      kPrefix.copy(small_, kPrefix.size());
      name.copy(small_ + kPrefix.size(), name.size());
      small_[kPrefix.size() + name.size()] = '\0';
    } else {
      large_.append(kPrefix).append(name);
    }
  }

  const char* c_str() const { return large_.empty() ? small_ : large_.c_str(); }

 private:
  char small_[XATTR_NAME_MAX + 1];
  std::string large_;
};

// The value can change between asking for its size and reading it.
constexpr int kReadAttempts = 8;

}  // namespace

const int kNoSuchAttribute = ENODATA;

Result<std::string> readExtendedAttribute(const std::string& path, std::string_view name) {
  if (name.empty()) return errnoError(EINVAL);
  PlatformName attribute(name);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    ssize_t size = lgetxattr(path.c_str(), attribute.c_str(), nullptr, 0);
    if (size < 0) return errnoError(errno);
    std::string bytes(static_cast<size_t>(size), '\0');
    // With a buffer of size 0 the call only reports the size again.
    ssize_t read = lgetxattr(path.c_str(), attribute.c_str(), bytes.data(), bytes.size());
    if (read < 0) {
      if (errno == ERANGE) continue;  // grew in between
      return errnoError(errno);
    }
    if (static_cast<size_t>(read) > bytes.size()) continue;
    bytes.resize(static_cast<size_t>(read));
    return bytes;
  }
  return errnoError(ERANGE);
}

Status writeExtendedAttribute(const std::string& path, std::string_view name,
                              std::string_view bytes) {
  if (name.empty()) return errnoError(EINVAL);
  PlatformName attribute(name);
  if (lsetxattr(path.c_str(), attribute.c_str(), bytes.data(), bytes.size(), 0) != 0) {
    return errnoError(errno);
  }
  return {};
}
