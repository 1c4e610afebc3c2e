#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Json.h"

// Where a title or an image is shown, as the host protocol numbers it.
enum class ESDSDKTarget : int32_t { HardwareAndSoftware = 0, HardwareOnly = 1, SoftwareOnly = 2 };

// The kind of device, as the host protocol numbers it.
enum class ESDSDKDeviceType : int32_t {
  StreamDeck = 0,
  StreamDeckMini = 1,
  StreamDeckXL = 2,
  StreamDeckMobile = 3
};

// The case of a raw value; no value for any integer outside the cases.
std::optional<ESDSDKTarget> makeESDSDKTarget(int32_t rawValue);
std::optional<ESDSDKDeviceType> makeESDSDKDeviceType(int32_t rawValue);

inline int32_t rawValue(ESDSDKTarget target) { return static_cast<int32_t>(target); }
inline int32_t rawValue(ESDSDKDeviceType type) { return static_cast<int32_t>(type); }

// True when both contexts are strings holding canonically equal text.
bool isEqualContext(const OptionalJson& a, const OptionalJson& b);

template <>
struct std::hash<ESDSDKTarget> {
  size_t operator()(ESDSDKTarget v) const noexcept { return std::hash<int32_t>()(rawValue(v)); }
};

template <>
struct std::hash<ESDSDKDeviceType> {
  size_t operator()(ESDSDKDeviceType v) const noexcept { return std::hash<int32_t>()(rawValue(v)); }
};
