#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A descriptor type as a four-character code, the way the platform writes them ('list').
using DescType = uint32_t;

constexpr DescType fourCharCode(const char (&code)[5]) {
  return (DescType{static_cast<unsigned char>(code[0])} << 24) |
         (DescType{static_cast<unsigned char>(code[1])} << 16) |
         (DescType{static_cast<unsigned char>(code[2])} << 8) |
         DescType{static_cast<unsigned char>(code[3])};
}

inline constexpr DescType kTypeAEList = fourCharCode("list");

// A script's result: a string, a list of items, or a value of any other kind,
// which has no string value. Copies share one immutable store.
class AppleEventDescriptor {
 public:
  // The descriptor of a value in AppleScript source form, as `osascript -s s`
  // prints it. Only strings and lists are read: every other value, a nested
  // list and text that is no value at all give descriptors of the other kind.
  static AppleEventDescriptor fromSource(std::string_view source);

  // Itself for a list and the list type; none for anything else.
  std::optional<AppleEventDescriptor> coerceToDescriptorType(DescType type) const;
  // A list's count of items; 0 for anything that is no list.
  int64_t numberOfItems() const;
  // A list's item, counting from 1; none outside 1 to numberOfItems().
  std::optional<AppleEventDescriptor> descriptorAtIndex(int64_t index) const;
  // A string's text; none for every other kind.
  std::optional<std::string> stringValue() const;

 private:
  enum class Kind { Other, String, List };
  // Where a list item's string value lies in the store's text.
  struct Item {
    size_t offset = 0;
    size_t length = kNoString;
  };
  static constexpr size_t kNoString = static_cast<size_t>(-1);
  // A string's text, or a list's string values one after another, so that a
  // long list costs one small entry per item.
  struct Store {
    Kind kind = Kind::Other;
    std::string text;
    std::vector<Item> items;
  };

  explicit AppleEventDescriptor(std::shared_ptr<const Store> store) : store_(std::move(store)) {}
  // Reads a list literal into store; false when the text is no list.
  static bool parseList(std::string_view source, Store& store);

  std::shared_ptr<const Store> store_;
};
