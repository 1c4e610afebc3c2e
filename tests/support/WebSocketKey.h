#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Sec-WebSocket-Accept value that answers a Sec-WebSocket-Key, worked out
// here on its own so that the tests do not lean on the client's library.
std::string webSocketAccept(std::string_view key);

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);
// The bytes of padded standard Base64; nothing when the text is not that.
std::optional<std::string> base64Decode(std::string_view text);

// The 20-byte SHA-1 digest.
std::string sha1(std::string_view bytes);
