#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 of RFC 4648 with "=" padding. With a line length other than 0 the
// text is broken into lines of that many characters, separated by CR LF; no
// break follows the last line, however long it is.
std::string base64EncodedString(std::string_view bytes, size_t lineLength = 0);
