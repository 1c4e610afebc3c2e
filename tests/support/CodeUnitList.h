#pragma once

#include <string>
#include <vector>

// A file's tags attribute laid out by hand, each string stored as ASCII bytes
// or as UTF-16 code units, as other writers may store them: names holding
// U+0000, empty UTF-16 strings, lone surrogates.
struct StoredString {
  bool utf16;
  std::u16string units;
};

// Fewer than 15 strings of fewer than 15 units each.
std::string attributeWith(const std::vector<StoredString>& strings);

// The code units of each string of the tags attribute of the file at path.
std::vector<std::u16string> storedCodeUnits(const std::string& path);
