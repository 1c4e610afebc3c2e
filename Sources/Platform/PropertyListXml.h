#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/PropertyList.h"

// Property lists in XML, read by the parser library behind a check of our own.

// Reads an XML list with the parser after checkXmlPropertyList let it through;
// its text must be UTF-8, and the tree it builds must stay within the limits.
Result<PropertyListValue> readXmlPropertyList(std::string_view bytes,
                                              const PropertyListLimits& limits,
                                              PropertyListCost& cost);

// The parser recurses once per level and reads the text around a NUL byte
// wrongly: an XML list is refused when its array and dict elements nest past
// kMaxPropertyListDepth or it holds a NUL byte. Gives the reason of a
// refusal, or nothing.
std::optional<std::string> checkXmlPropertyList(std::string_view bytes);
