/*
 * Builds a small binary property list byte by byte from given code units, and reads a file's tags
 * attribute back as code units through the platform's own reader.
 */
#include "support/CodeUnitList.h"

#include "Platform/ExtendedAttributes.h"
#include "Platform/PropertyList.h"
#include "Platform/Text.h"

std::string attributeWith(const std::vector<StoredString>& strings) {
  std::string out = "bplist00";
  std::vector<size_t> offsets = {out.size()};
  out += static_cast<char>(0xA0 | strings.size());
  // Object 0 is the array and the strings follow as objects 1 onward, so two strings give the
  // bytes A2 01 02.
  for (size_t i = 1; i <= strings.size(); ++i) out += static_cast<char>(i);
  for (const auto& s : strings) {
    offsets.push_back(out.size());
    out += static_cast<char>((s.utf16 ? 0x60 : 0x50) | s.units.size());
    for (char16_t unit : s.units) {
      if (s.utf16) out += static_cast<char>(unit >> 8);
      // High byte first for UTF-16; an ASCII string keeps the low byte alone.
      out += static_cast<char>(unit & 0xFF);
    }
  }
  const size_t table = out.size();
  for (size_t offset : offsets) out += static_cast<char>(offset);
  out += std::string(6, '\0') + "\x01\x01";
  out += std::string(7, '\0') + static_cast<char>(offsets.size());
  out += std::string(8, '\0');
  out += std::string(7, '\0') + static_cast<char>(table);
  return out;
}

std::vector<std::u16string> storedCodeUnits(const std::string& path) {
  std::vector<std::u16string> units;
  auto bytes = readExtendedAttribute(path, "com.apple.metadata:_kMDItemUserTags");
  if (!bytes) return units;
  auto list = readPropertyList(bytes.value());
  if (!list) return units;
  for (const auto& item : list.value().array) {
    // A placeholder keeps the later strings at their positions.
    units.push_back(utf16FromText(item.string).value_or(u"(not text)"));
  }
  return units;
}
