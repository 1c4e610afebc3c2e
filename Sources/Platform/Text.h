#pragma once

#include <string>
#include <string_view>

// The locale-independent capitalized form: the first character of every word in
// title case, every other character in lower case; words are separated by white
// space. Bytes that are not UTF-8 are kept as they are.
std::string capitalized(std::string_view text);

// Exact string equality up to Unicode canonical equivalence, letter case counting.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of UTF-8 text; text that is not UTF-8 comes back unchanged.
std::string canonicalForm(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Whether every byte is below 0x80: such text is its own canonical form.
bool isAscii(std::string_view text);

// Whether form is capitalized(text), for ASCII text, without making the form.
bool isCapitalizedFormOfAscii(std::string_view form, std::string_view text);
