#include "Platform/Text.h"

#include <utf8proc.h>

#include <cstdint>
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

// Any code point up to U+10FFFF, surrogates included, in 1 to 4 bytes.
void appendCodepoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isLeadSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isTrailSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point of the sequence at text[at], surrogates included, and its
// length; a length of 0 for bytes that are no such sequence.
uint32_t decodeGeneralized(std::string_view text, size_t at, size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const size_t left = text.size() - at;
  length = 0;
  uint32_t c = p[0];
  if (c < 0x80) {
    length = 1;
    return c;
  }
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || left < n) return 0;
  c &= 0x7F >> n;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  // No overlong form, nothing past U+10FFFF.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
  length = n;
  return c;
}

}  // namespace

// ASCII text is its own canonical form and has no case mapping beyond A-Z, so
// the common names skip the Unicode tables.
bool isAscii(std::string_view text) {
  unsigned char any = 0;  // without a branch per byte, so that the loop vectorizes
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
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
      appendCodepoint(out, static_cast<uint32_t>(c));
      wordStart = true;
    } else {
      appendCodepoint(out,
                      static_cast<uint32_t>(wordStart ? utf8proc_totitle(c) : utf8proc_tolower(c)));
      wordStart = false;
    }
    p += n;
    left -= n;
  }
  return out;
}

namespace {

// Appends the NFC form of UTF-8 text.
void appendNormalized(std::string& out, std::string_view text) {
  if (isAscii(text)) {
    out.append(text);
    return;
  }
  utf8proc_uint8_t* normalized = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                        static_cast<utf8proc_ssize_t>(text.size()), &normalized,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    out.append(text);
    return;
  }
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(normalized, &std::free);
  out.append(reinterpret_cast<const char*>(normalized), static_cast<size_t>(n));
}

}  // namespace

std::string canonicalForm(std::string_view text) {
  std::string out;
  if (isValidUtf8(text)) {
    appendNormalized(out, text);
    return out;
  }
  // Each run of UTF-8 on its own; the bytes between the runs as they are.
  out.reserve(text.size());
  size_t runStart = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    uint32_t c = decodeGeneralized(text, at, length);
    if (length > 0 && !isSurrogate(c)) {
      at += length;
      continue;
    }
    appendNormalized(out, text.substr(runStart, at - runStart));
    size_t skipped = length > 0 ? length : 1;
    out.append(text.substr(at, skipped));
    at += skipped;
    runStart = at;
  }
  appendNormalized(out, text.substr(runStart));
  return out;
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

std::string capitalizedKey(std::string_view text) { return canonicalForm(capitalized(text)); }

bool hasCapitalizedKey(std::string_view text, std::string_view key) {
  if (isAscii(text)) return isCapitalizedFormOfAscii(key, text);
  return capitalizedKey(text) == key;
}

bool equalInCapitalizedForm(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    bool startA = true;
    bool startB = true;
    for (size_t i = 0; i < a.size(); ++i) {
      if (capitalizedAsciiChar(a[i], startA) != capitalizedAsciiChar(b[i], startB)) return false;
    }
    return true;
  }
  return canonicallyEqual(capitalized(a), capitalized(b));
}

std::optional<std::u16string> utf16FromText(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  bool afterLead = false;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    uint32_t c = decodeGeneralized(text, at, length);
    if (length == 0) return std::nullopt;
    // A pair written as two sequences has one form only, the 4-byte one.
    if (afterLead && isTrailSurrogate(c)) return std::nullopt;
    afterLead = isLeadSurrogate(c);
    at += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 | c >> 10));
      units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

void appendUtf16AsText(std::string& out, std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (isLeadSurrogate(c) && i + 1 < units.size() && isTrailSurrogate(units[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendCodepoint(out, static_cast<uint32_t>(c));
  }
}
