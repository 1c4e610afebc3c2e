#pragma once

#include <cstddef>
#include <string>

#include "Platform/Error.h"

// The files read whole (preferences, key images) are small; one larger than
// this reads as unreadable, so that no file can take the process's memory.
inline constexpr size_t kMaxWholeFileBytes = size_t{4} << 20;

// All bytes of the regular file at path; an error when it cannot be read or
// holds more than maxBytes.
Result<std::string> readWholeFile(const std::string& path, size_t maxBytes = kMaxWholeFileBytes);
