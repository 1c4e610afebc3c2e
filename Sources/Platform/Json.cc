#include "Platform/Json.h"

namespace {

// Nesting depth of the text, counted without parsing so that a deep document
// is refused before any value is built.
bool withinDepth(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parseJson(std::string_view bytes) {
  if (!withinDepth(bytes, kMaxJsonDepth)) return std::nullopt;
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
  return value;
}

std::optional<std::string> writeJson(const Json& value, JsonForm form) {
  try {
    return value.dump(form == JsonForm::Pretty ? 2 : -1);
  } catch (const Json::exception&) {
    // Strings that are not valid UTF-8 cannot be written.
    return std::nullopt;
  }
}
