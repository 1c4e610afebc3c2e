#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON values as the host protocol carries them; object members keep no order.
using Json = nlohmann::json;

// A value that may be missing altogether: absent and JSON null stay distinct.
using OptionalJson = std::optional<Json>;

// The reader refuses documents nested deeper than this, as the platform's does.
inline constexpr int kMaxJsonDepth = 512;

// Parses UTF-8 JSON text whose top level is an object or an array; anything
// else (a bare value, invalid text, nesting past kMaxJsonDepth) is not JSON.
std::optional<Json> parseJson(std::string_view bytes);

enum class JsonForm { Pretty, Compact };

// Writes UTF-8 JSON text; no value when the value cannot be written.
std::optional<std::string> writeJson(const Json& value, JsonForm form);
