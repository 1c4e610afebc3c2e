#pragma once

#include <string>

#include "Platform/Error.h"
#include "Platform/PropertyList.h"

// Sizes of the offsets and references a list is laid out with; 0 for the
// fewest bytes that hold them, as writers choose.
struct BinaryLayoutSizes {
  unsigned offsetSize = 0;
  unsigned refSize = 0;
};

// Any value in the binary format, version 1.0, laid out as the string-array
// writer lays out arrays of strings. Fails on a value the format cannot carry
// as given: text that is not text (see Text.h), Other, nesting too deep.
Result<std::string> writeBinaryPropertyList(const PropertyListValue& value,
                                            BinaryLayoutSizes sizes = {});
