// Lists are written here rather than through the parser library, whose writer
// sets up tables of several kilobytes for every list: tags are written for
// every selected file.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PropertyListBinary.h"
#include "Platform/Text.h"

unsigned bytesFor(uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

void appendBigEndian(std::string& out, uint64_t value, unsigned size) {
  char bytes[8];
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * (size - 1 - i)));
  out.append(bytes, size);
}

void appendInteger(std::string& out, int64_t value) {
  // Negative numbers take all eight bytes, which the readers take as signed.
  unsigned size = value < 0 ? 8 : bytesFor(static_cast<uint64_t>(value));
  out.push_back(static_cast<char>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
  appendBigEndian(out, static_cast<uint64_t>(value), size);
}

void appendMarker(std::string& out, unsigned type, uint64_t count) {
  if (count < 15) {
    out.push_back(static_cast<char>(type << 4 | count));
  } else {
    out.push_back(static_cast<char>(type << 4 | 0x0F));
    appendInteger(out, static_cast<int64_t>(count));
  }
}

bool appendString(std::string& out, std::string_view text) {
  if (isAscii(text)) {
    appendMarker(out, 0x5, text.size());
    out += text;
    return true;
  }
  auto units = utf16FromText(text);
  if (!units) return false;
  appendMarker(out, 0x6, units->size());
  for (char16_t unit : *units) appendBigEndian(out, unit, 2);
  return true;
}

void appendTrailer(std::string& out, unsigned offsetSize, unsigned refSize, uint64_t count,
                   uint64_t tableOffset) {
  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetSize));
  out.push_back(static_cast<char>(refSize));
  appendBigEndian(out, count, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
}

Result<std::string> writeBinaryStringArray(const std::vector<std::string>& strings) {
  size_t textBytes = 0;
  for (const auto& text : strings) textBytes += text.size();
  // The array is object 0 and refers to the strings, objects 1 to n, in order.
  const uint64_t count = strings.size() + 1;
  const unsigned refSize = bytesFor(count - 1);
  std::string out;
  // Header, trailer, markers, counts, references and offsets, and the text
  // twice over for UTF-16.
  out.reserve(40 + 2 * textBytes + 20 * count);
  out = kBinaryPropertyListMagic;
  std::vector<uint64_t> offsets;
  offsets.reserve(count);
  offsets.push_back(out.size());
  appendMarker(out, 0xA, strings.size());
  for (uint64_t ref = 1; ref < count; ++ref) appendBigEndian(out, ref, refSize);
  for (const auto& text : strings) {
    offsets.push_back(out.size());
    if (!appendString(out, text)) return Error{"string is not writable text", 0};
  }
  const uint64_t tableOffset = out.size();
  const unsigned offsetSize = bytesFor(offsets.back());
  for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
  appendTrailer(out, offsetSize, refSize, count, tableOffset);
  return out;
}
