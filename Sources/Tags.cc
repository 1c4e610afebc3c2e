#include "Tags.h"

std::optional<Color> makeColor(int64_t rawValue) {
  if (static_cast<uint64_t>(rawValue) > static_cast<uint64_t>(Color::Orange)) return std::nullopt;
  return static_cast<Color>(rawValue);
}

const TagList& colorTags() {
  static const TagList table = {
      {Color::Red, "Red"},     {Color::Orange, "Orange"}, {Color::Yellow, "Yellow"},
      {Color::Green, "Green"}, {Color::Blue, "Blue"},     {Color::Purple, "Purple"},
      {Color::Gray, "Gray"},
  };
  return table;
}
