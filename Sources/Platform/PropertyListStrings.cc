// Reading the root array of strings of a binary list without the parser: the
// parser, with the guard it needs, costs several times the attribute reads
// that bring the bytes in.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PropertyList.h"

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t bigEndian(const uint8_t* at, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value = value << 8 | at[i];
  return value;
}

// The bytes of a list with its trailer's fields, checked to lie within them.
struct Layout {
  const uint8_t* bytes = nullptr;
  unsigned offsetSize = 0;
  unsigned refSize = 0;
  uint64_t objectCount = 0;
  uint64_t root = 0;
  uint64_t tableOffset = 0;
};

// An object's marker type, its count and where its content begins.
struct Shape {
  unsigned type = 0;
  uint64_t count = 0;
  uint64_t contentAt = 0;
};

bool readLayout(std::string_view text, Layout& layout) {
  if (text.size() < kHeaderSize + kTrailerSize || text.substr(0, kHeaderSize) != "bplist00") {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const uint64_t trailer = text.size() - kTrailerSize;
  layout.bytes = bytes;
  layout.offsetSize = bytes[trailer + 6];
  layout.refSize = bytes[trailer + 7];
  layout.objectCount = bigEndian(bytes + trailer + 8, 8);
  layout.root = bigEndian(bytes + trailer + 16, 8);
  layout.tableOffset = bigEndian(bytes + trailer + 24, 8);
  // One- and two-byte references: at most 65,536 objects.
  if (layout.offsetSize != 1 && layout.offsetSize != 2 && layout.offsetSize != 4) return false;
  if (layout.refSize != 1 && layout.refSize != 2) return false;
  if (layout.objectCount == 0 || layout.objectCount > 65536) return false;
  if (layout.root >= layout.objectCount) return false;
  // The offset table lies right before the trailer.
  return layout.tableOffset >= kHeaderSize && layout.tableOffset <= trailer &&
         trailer - layout.tableOffset == layout.objectCount * layout.offsetSize;
}

bool readShape(const Layout& layout, uint64_t index, Shape& shape) {
  const uint64_t at =
      bigEndian(layout.bytes + layout.tableOffset + index * layout.offsetSize, layout.offsetSize);
  if (at < kHeaderSize || at >= layout.tableOffset) return false;
  const uint8_t marker = layout.bytes[at];
  shape.type = marker >> 4;
  shape.count = marker & 0x0F;
  shape.contentAt = at + 1;
  if (shape.count == 0x0F) {
    // The count follows as an integer of 1, 2, 4 or 8 bytes.
    if (layout.tableOffset - at < 2) return false;
    const uint8_t intMarker = layout.bytes[at + 1];
    if (intMarker >> 4 != 0x1 || (intMarker & 0x0F) > 3) return false;
    const unsigned size = 1u << (intMarker & 0x0F);
    if (layout.tableOffset - at < 2 + size) return false;
    shape.count = bigEndian(layout.bytes + at + 2, size);
    shape.contentAt = at + 2 + size;
  }
  return true;
}

// ASCII without U+0000, as it is.
bool readAscii(const uint8_t* at, uint64_t count, std::string& text) {
  for (uint64_t i = 0; i < count; ++i) {
    if (at[i] == 0 || at[i] >= 0x80) return false;
  }
  text.assign(reinterpret_cast<const char*>(at), static_cast<size_t>(count));
  return true;
}

void appendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | c >> 6));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | c >> 12));
    text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | c >> 18));
    text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 in big-endian order as UTF-8; refused with U+0000 or a surrogate
// without its partner.
bool readUtf16(const uint8_t* at, uint64_t count, std::string& text) {
  text.reserve(static_cast<size_t>(count) * 3);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t c = bigEndian(at + 2 * i, 2);
    if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == count) return false;
      uint32_t low = bigEndian(at + 2 * (i + 1), 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    appendUtf8(text, c);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> readBinaryStringArray(std::string_view bytes) {
  Layout layout;
  if (!readLayout(bytes, layout)) return std::nullopt;
  Shape array;
  if (!readShape(layout, layout.root, array) || array.type != 0xA) return std::nullopt;
  if (array.count > (layout.tableOffset - array.contentAt) / layout.refSize) return std::nullopt;

  // A string reached twice is left to the parser, which copies it each time.
  // Lists of up to 64 objects, as tags make them, keep the marks in a word.
  uint64_t reachedWord = 0;
  std::vector<bool> reachedList(layout.objectCount > 64 ? static_cast<size_t>(layout.objectCount)
                                                        : 0);
  auto reach = [&](uint64_t index) {
    if (layout.objectCount <= 64) {
      bool was = reachedWord >> index & 1;
      reachedWord |= uint64_t{1} << index;
      return was;
    }
    bool was = reachedList[static_cast<size_t>(index)];
    reachedList[static_cast<size_t>(index)] = true;
    return was;
  };
  reach(layout.root);
  std::vector<std::string> strings;
  strings.reserve(static_cast<size_t>(array.count));
  for (uint64_t i = 0; i < array.count; ++i) {
    uint64_t ref = bigEndian(layout.bytes + array.contentAt + i * layout.refSize, layout.refSize);
    if (ref >= layout.objectCount || reach(ref)) return std::nullopt;
    Shape item;
    if (!readShape(layout, ref, item)) return std::nullopt;
    const uint64_t room = layout.tableOffset - item.contentAt;
    const uint8_t* content = layout.bytes + item.contentAt;
    std::string text;
    if (item.type == 0x5) {
      if (item.count > room || !readAscii(content, item.count, text)) return std::nullopt;
    } else if (item.type == 0x6) {
      // The parser refuses an empty string in this form.
      if (item.count == 0 || item.count > room / 2) return std::nullopt;
      if (!readUtf16(content, item.count, text)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    strings.push_back(std::move(text));
  }
  return strings;
}
