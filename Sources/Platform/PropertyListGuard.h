#pragma once

#include <optional>
#include <string>
#include <string_view>

// Checks that hostile bytes cannot make the property-list parser run out of
// stack or memory before it sees them (the parser recurses once per level and
// copies every shared object of a binary list once per reference to it), nor
// make it give text other than the text stored.

// A binary list is refused when its trailer or offset table lies outside the
// bytes, an object reached from the root lies outside the object area, a
// reference is out of range or loops, the nesting passes kMaxPropertyListDepth,
// the tree expanded from its shared objects passes the bounds below, or an
// ASCII string reached holds a NUL byte.
// Gives the reason of a refusal, or nothing.
std::optional<std::string> checkBinaryPropertyList(std::string_view bytes);

// An XML list is refused when its array and dict elements nest past
// kMaxPropertyListDepth or it holds a NUL byte. Gives the reason of a
// refusal, or nothing.
std::optional<std::string> checkXmlPropertyList(std::string_view bytes);

// The expanded tree of a binary list: objects, and bytes of their contents.
inline constexpr uint64_t kMaxExpandedObjects = uint64_t{1} << 18;
inline constexpr uint64_t kMaxExpandedBytes = uint64_t{32} << 20;
