#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AppleEventDescriptor.h"

// The script that lists the POSIX paths of the items selected in Finder, in
// Finder's order; the same text on every call.
std::string_view scriptForGettingSelectedFiles();

// Runs AppleScript source and gives its result. When the script cannot be run
// it logs "AppleScript ERROR" and gives none.
std::optional<AppleEventDescriptor> executeAppleScript(std::string_view source);

// The descriptor's items that have a string value, in order; the empty list
// when it is no list. A string holding a NUL byte names no file and is
// skipped, as items without a string value are.
std::vector<std::string> toStringArray(const AppleEventDescriptor& descriptor);
