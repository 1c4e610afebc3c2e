#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// JSON values as the host protocol carries them; objects keep their members in
// the order they were read or added.
using Json = boost::json::value;

// A value that may be missing altogether: absent and JSON null stay distinct.
using OptionalJson = std::optional<Json>;

// The reader refuses documents nested deeper than this, as the platform's does.
inline constexpr int kMaxJsonDepth = 512;

// Parses UTF-8 JSON text whose top level is an object or an array; anything
// else (a bare value, invalid text or UTF-8, nesting past kMaxJsonDepth) is not
// JSON. Integers stay exact within 64 bits, signed or unsigned; other numbers
// are doubles, those past the range of a double infinite.
std::optional<Json> parseJson(std::string_view bytes);

enum class JsonForm { Pretty, Compact };

// Writes UTF-8 JSON text of at most maxSize bytes, stopping as soon as the text
// passes it. No value when the text would be longer, or when the value cannot be
// written: a string that is not UTF-8, or a number that is not finite.
std::optional<std::string> writeJson(const Json& value, JsonForm form,
                                     std::size_t maxSize = std::string::npos);
