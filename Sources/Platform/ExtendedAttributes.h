#pragma once

#include <string>
#include <string_view>

#include "Platform/Error.h"

// Extended attributes of a file, named as the system names them; each platform
// carries a name over into its own namespace. A symbolic link is never
// followed: the link's own attribute is meant. Failures carry the errno.

// The error number of an attribute that the file does not have.
extern const int kNoSuchAttribute;

// The attribute's whole value.
Result<std::string> readExtendedAttribute(const std::string& path, std::string_view name);

// Sets the attribute's whole value, creating it when absent.
Status writeExtendedAttribute(const std::string& path, std::string_view name,
                              std::string_view bytes);
