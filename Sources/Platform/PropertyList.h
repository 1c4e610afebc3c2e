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
  // The text of a String (see Text.h for the form), the bytes of Data.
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

// What a read may cost: the bytes it takes, and the tree it builds, whose
// objects and bytes of text and data count once for every reference to a
// shared object (keys included).
struct PropertyListLimits {
  uint64_t inputBytes;
  uint64_t objects;
  uint64_t bytes;
};

// For documents of a few megabytes, such as preference files.
inline constexpr PropertyListLimits kDocumentLimits{uint64_t{4} << 20, uint64_t{1} << 18,
                                                    uint64_t{32} << 20};

// The tree a read built, or had built when it stopped.
struct PropertyListCost {
  uint64_t objects = 0;
  uint64_t bytes = 0;
};

// Reads a property list in the binary format, version 1.0, or in XML.
// Fails on bytes that are no property list, on nesting past the bound and on
// a list that would pass the limits; cost, when given, tells what was built.
Result<PropertyListValue> readPropertyList(std::string_view bytes,
                                           const PropertyListLimits& limits = kDocumentLimits,
                                           PropertyListCost* cost = nullptr);

// Receives the strings of an array of strings, in order, as a read takes
// them, so that a caller builds what it needs without the general value.
class StringArraySink {
 public:
  // How many strings the array holds, before the first.
  virtual void reserve(size_t count) = 0;
  // The text lasts for the call only.
  virtual void append(std::string_view text) = 0;

 protected:
  ~StringArraySink() = default;
};

// Reads, checks and limits as readPropertyList, handing the strings of a list
// whose root is an array of strings to the sink. False for a list of any other
// shape, whose strings the sink may have been given in part.
Result<bool> readStringArray(std::string_view bytes, const PropertyListLimits& limits,
                             StringArraySink& sink);

// An array of strings in the binary format, version 1.0. Fails on text that
// is neither UTF-8 nor its generalized form (see Text.h).
Result<std::string> writeBinaryStringArray(const std::vector<std::string>& strings);
