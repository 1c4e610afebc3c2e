#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"

// The reader and the writer refuse values nested deeper than this (the root is
// depth 1), so that neither the parser nor our conversion can run out of stack.
inline constexpr int kMaxPropertyListDepth = 512;

// A property-list value of our own, so that no parser type leaks out. Owns its
// children by value. Dates, UIDs and the like read as Other.
struct PropertyListValue {
  enum class Kind { String, Integer, Real, Boolean, Array, Dictionary, Data, Other };
  struct Entry;

  Kind kind = Kind::Other;
  // The UTF-8 text of a String, the bytes of Data.
  std::string string;
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<PropertyListValue> array;
  // Sorted by key, keys unique; a key repeated in the input keeps its last value.
  std::vector<Entry> dictionary;

  static PropertyListValue makeString(std::string text);
  static PropertyListValue makeInteger(int64_t value);
  static PropertyListValue makeArray(std::vector<PropertyListValue> items);
  static PropertyListValue makeDictionary(std::vector<Entry> entries);

  bool is(Kind k) const { return kind == k; }
  // The value under key in a Dictionary; null when absent or not a Dictionary.
  const PropertyListValue* find(std::string_view key) const;
};

// One key and its value in a Dictionary.
struct PropertyListValue::Entry {
  std::string key;
  PropertyListValue value;
};

// Parses a property list in any format the parser reads (binary, XML).
// Fails on bytes that are no property list and on nesting past the bound.
Result<PropertyListValue> readPropertyList(std::string_view bytes);

// The strings of a binary list whose root is an array of nothing but
// strings, each reached once, laid out as the writers lay such lists out; read
// without the parser, as readPropertyList reads it first. None for any other
// bytes, which are left to the parser; for the lists it takes it gives what
// the parser gives.
std::optional<std::vector<std::string>> readBinaryStringArray(std::string_view bytes);

// An array of strings, byte for byte as writeBinaryPropertyList writes it,
// without building the values first.
Result<std::string> writeBinaryStringArray(const std::vector<std::string>& strings);

// The binary format, version 1.0. Fails on a value the format cannot carry
// as given: text that is not UTF-8 or holds U+0000, Other, nesting too deep.
Result<std::string> writeBinaryPropertyList(const PropertyListValue& value);
