#include "Common/utils.h"

#include "Platform/Text.h"

std::optional<ESDSDKTarget> makeESDSDKTarget(int32_t rawValue) {
  // Compared unsigned, so every negative value falls outside too.
  if (static_cast<uint32_t>(rawValue) > 2) return std::nullopt;
  return static_cast<ESDSDKTarget>(rawValue);
}

std::optional<ESDSDKDeviceType> makeESDSDKDeviceType(int32_t rawValue) {
  if (static_cast<uint32_t>(rawValue) > 3) return std::nullopt;
  return static_cast<ESDSDKDeviceType>(rawValue);
}

bool isEqualContext(const OptionalJson& a, const OptionalJson& b) {
  if (!a || !b || !a->is_string() || !b->is_string()) return false;
  return canonicallyEqual(a->get_string(), b->get_string());
}
