#include "Platform/Text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace {

bool isWordSeparator(utf8proc_int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
  }
}

// The capitalized form of one ASCII character, as the Unicode path gives it:
// the word separators among ASCII are the blank and tab to carriage return.
char capitalizedAsciiChar(char c, bool& wordStart) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    wordStart = true;
    return c;
  }
  if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!wordStart && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  wordStart = false;
  return c;
}

std::string capitalizedAscii(std::string_view text) {
  std::string out(text);
  bool wordStart = true;
  for (char& c : out) c = capitalizedAsciiChar(c, wordStart);
  return out;
}

void appendCodepoint(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(c, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

}  // namespace

// ASCII text is its own canonical form and has no case mapping beyond A-Z, so
// the common names skip the Unicode tables.
bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isCapitalizedFormOfAscii(std::string_view form, std::string_view text) {
  if (form.size() != text.size()) return false;
  bool wordStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (form[i] != capitalizedAsciiChar(text[i], wordStart)) return false;
  }
  return true;
}

std::string capitalized(std::string_view text) {
  if (isAscii(text)) return capitalizedAscii(text);
  std::string out;
  out.reserve(text.size());
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  bool wordStart = true;
  while (left > 0) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      wordStart = false;
      continue;
    }
    if (isWordSeparator(c)) {
      appendCodepoint(out, c);
      wordStart = true;
    } else {
      appendCodepoint(out, wordStart ? utf8proc_totitle(c) : utf8proc_tolower(c));
      wordStart = false;
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string canonicalForm(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  utf8proc_uint8_t* normalized = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                        static_cast<utf8proc_ssize_t>(text.size()), &normalized,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::string(text);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(normalized, &std::free);
  return std::string(reinterpret_cast<const char*>(normalized), static_cast<size_t>(n));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two different ASCII texts are never equivalent; a non-ASCII one may be
  // equivalent to ASCII (the Kelvin sign is K), so both must be ASCII.
  if (isAscii(a) && isAscii(b)) return false;
  return canonicalForm(a) == canonicalForm(b);
}

bool isValidUtf8(std::string_view text) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}
