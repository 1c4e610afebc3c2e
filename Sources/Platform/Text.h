#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text is UTF-8. Names read from other programs may hold UTF-16 code units
// that UTF-8 cannot carry, surrogates without their partners; those are kept
// in the generalized form (WTF-8: each lone surrogate as its 3-byte sequence),
// so that such a name is written back with the code units it was read with.
// Every function below takes such text, and works on the rest of it.

// The locale-independent capitalized form: the first character of every word in
// title case, every other character in lower case; words are separated by white
// space. Bytes that are not UTF-8 are kept as they are.
std::string capitalized(std::string_view text);

// Equality in capitalized form: both capitalized, then compared canonically.
bool equalInCapitalizedForm(std::string_view a, std::string_view b);

// The form in which capitalized comparison compares: two texts are equal in
// capitalized form exactly when their keys are equal.
std::string capitalizedKey(std::string_view text);

// Whether text's capitalized key is key, without making it for ASCII text.
bool hasCapitalizedKey(std::string_view text, std::string_view key);

// Exact string equality up to Unicode canonical equivalence, letter case counting.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of the text; bytes that are not UTF-8 stay as they are, and the
// UTF-8 between them is normalized.
std::string canonicalForm(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Whether every byte is below 0x80: such text is its own canonical form.
bool isAscii(std::string_view text);

// Whether form is capitalized(text), for ASCII text, without making the form.
bool isCapitalizedFormOfAscii(std::string_view form, std::string_view text);

// The text's UTF-16 code units; none when it is neither UTF-8 nor WTF-8.
std::optional<std::u16string> utf16FromText(std::string_view text);

// Appends UTF-16 code units as text: pairs as one character, lone surrogates
// in the generalized form.
void appendUtf16AsText(std::string& out, std::u16string_view units);
