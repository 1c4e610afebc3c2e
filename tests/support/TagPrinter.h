#pragma once

#include <ostream>

#include "Tags.h"

// Failing cases print a tag as {colour number, "name"}. Found by GoogleTest
// through the tag's namespace; plain C++, so the support library needs no GoogleTest.
inline void PrintTo(const Tag& tag, std::ostream* out) {
  *out << "{" << rawValue(tag.color) << ", \"" << tag.name << "\"}";
}
