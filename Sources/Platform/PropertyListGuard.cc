#include "Platform/PropertyListGuard.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Platform/PropertyList.h"

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// The layout of a binary list, from its trailer.
struct BinaryLayout {
  std::string_view bytes;
  unsigned offsetSize = 0;
  unsigned refSize = 0;
  uint64_t objectCount = 0;
  uint64_t root = 0;
  uint64_t tableOffset = 0;
};

uint64_t readBigEndian(std::string_view bytes, uint64_t at, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(at + i)]);
  }
  return value;
}

std::optional<std::string> readLayout(std::string_view bytes, BinaryLayout& layout) {
  if (bytes.size() < kHeaderSize + kTrailerSize) return "too short";
  uint64_t trailer = bytes.size() - kTrailerSize;
  layout.bytes = bytes;
  layout.offsetSize = static_cast<uint8_t>(bytes[static_cast<size_t>(trailer + 6)]);
  layout.refSize = static_cast<uint8_t>(bytes[static_cast<size_t>(trailer + 7)]);
  layout.objectCount = readBigEndian(bytes, trailer + 8, 8);
  layout.root = readBigEndian(bytes, trailer + 16, 8);
  layout.tableOffset = readBigEndian(bytes, trailer + 24, 8);
  if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8) {
    return "bad integer sizes";
  }
  if (layout.objectCount == 0 || layout.root >= layout.objectCount) return "bad object count";
  if (layout.tableOffset < kHeaderSize || layout.tableOffset > trailer) return "bad offset table";
  if (layout.objectCount > (trailer - layout.tableOffset) / layout.offsetSize) {
    return "offset table outside the bytes";
  }
  return std::nullopt;
}

// One object as far as the check needs it.
struct ObjectShape {
  unsigned type = 0;  // the marker's upper four bits
  bool container = false;
  uint64_t children = 0;  // references that follow, keys and values both for a dict
  uint64_t refsAt = 0;    // where they start
  uint64_t contentAt = 0;
  uint64_t contentBytes = 0;
};

std::optional<std::string> readObject(const BinaryLayout& layout, uint64_t index,
                                      ObjectShape& shape) {
  uint64_t at = readBigEndian(layout.bytes, layout.tableOffset + index * layout.offsetSize,
                              layout.offsetSize);
  if (at < kHeaderSize || at >= layout.tableOffset) return "object outside the object area";
  uint64_t room = layout.tableOffset - at;  // bytes from the marker to the offset table
  uint8_t marker = static_cast<uint8_t>(layout.bytes[static_cast<size_t>(at)]);
  unsigned type = marker >> 4;
  unsigned low = marker & 0x0F;
  uint64_t header = 1;
  uint64_t count = low;
  bool counted = type == 0x4 || type == 0x5 || type == 0x6 || (type >= 0xA && type <= 0xD);
  if (counted && low == 0x0F) {
    // The count follows as an integer object of 1, 2, 4 or 8 bytes.
    if (room < 2) return "object outside the object area";
    uint8_t intMarker = static_cast<uint8_t>(layout.bytes[static_cast<size_t>(at + 1)]);
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return "bad length";
    unsigned size = 1u << (intMarker & 0x0F);
    header = 2 + size;
    if (room < header) return "object outside the object area";
    count = readBigEndian(layout.bytes, at + 2, size);
  }
  // A count larger than the bytes left cannot be real; it also keeps the products below small.
  if (counted && count > room) return "object outside the object area";
  uint64_t payload = 0;
  switch (type) {
    case 0x1:
    case 0x2:
    case 0x3:
      payload = uint64_t{1} << low;
      break;
    case 0x4:
    case 0x5:
      payload = count;
      break;
    case 0x6:
      payload = count * 2;
      break;
    case 0x8:
      payload = low + 1;
      break;
    case 0xA:
    case 0xB:
    case 0xC:
      payload = count * layout.refSize;
      break;
    case 0xD:
      payload = count * 2 * layout.refSize;
      break;
    default:
      break;
  }
  if (payload > room - header) return "object outside the object area";
  shape.type = type;
  shape.container = type >= 0xA && type <= 0xD;
  shape.children = type == 0xD ? count * 2 : (shape.container ? count : 0);
  shape.refsAt = at + header;
  shape.contentAt = at + header;
  shape.contentBytes = shape.container ? 0 : payload;
  return std::nullopt;
}

// The parser aborts on a key that holds U+0000, and takes only strings as keys.
std::optional<std::string> checkKey(const BinaryLayout& layout, uint64_t index) {
  ObjectShape key;
  if (auto refusal = readObject(layout, index, key)) return refusal;
  std::string_view text = layout.bytes.substr(static_cast<size_t>(key.contentAt),
                                              static_cast<size_t>(key.contentBytes));
  if (key.type == 0x5) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
  } else if (key.type == 0x6) {
    bool hasZero = false;
    for (size_t i = 0; i + 1 < text.size(); i += 2) hasZero |= text[i] == 0 && text[i + 1] == 0;
    if (!hasZero) return std::nullopt;
  }
  return "bad key";
}

// The parser ends an ASCII string at its first NUL byte, so the text it
// gives would differ from the text stored. Its UTF-16 strings keep U+0000.
std::optional<std::string> checkText(const BinaryLayout& layout, const ObjectShape& shape) {
  if (shape.type != 0x5) return std::nullopt;
  std::string_view text = layout.bytes.substr(static_cast<size_t>(shape.contentAt),
                                              static_cast<size_t>(shape.contentBytes));
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return "text holding U+0000";
}

enum class Visit : uint8_t { Open, Done };

// What an object expands to in the parser's tree.
struct Expansion {
  uint64_t objects = 0;
  uint64_t bytes = 0;
  uint32_t height = 0;  // 1 for a leaf
};

// An object reached from the root.
struct Reached {
  Visit visit = Visit::Open;
  bool goodKey = false;
  Expansion expansion;
};

struct Frame {
  uint64_t index;
  ObjectShape shape;
  uint64_t next = 0;
  Expansion sum{1, 0, 0};
};

// Adds a finished child to its parent; refuses as soon as a bound is passed,
// since the whole tree holds every part of it.
std::optional<std::string> addChild(Frame& parent, const Expansion& child, size_t parentDepth) {
  if (parentDepth + child.height > static_cast<size_t>(kMaxPropertyListDepth)) {
    return "nested too deeply";
  }
  parent.sum.objects += child.objects;
  parent.sum.bytes += child.bytes;
  parent.sum.height = std::max(parent.sum.height, child.height);
  if (parent.sum.objects > kMaxExpandedObjects || parent.sum.bytes > kMaxExpandedBytes) {
    return "expands too far";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkBinaryPropertyList(std::string_view bytes) {
  BinaryLayout layout;
  if (auto refusal = readLayout(bytes, layout)) return refusal;

  ObjectShape rootShape;
  if (auto refusal = readObject(layout, layout.root, rootShape)) return refusal;
  if (!rootShape.container) return checkText(layout, rootShape);

  // Only the objects reached are kept, and each of them is one of the
  // expanded tree's, so the bound on that tree bounds this table too.
  std::unordered_map<uint64_t, Reached> reached;
  reached[layout.root] = Reached{};

  // Depth-first without recursion; each object is walked once and then reused.
  std::vector<Frame> stack;
  stack.push_back(Frame{layout.root, rootShape});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.shape.children) {
      Expansion finished = top.sum;
      finished.height += 1;
      Reached& object = reached[top.index];
      object.visit = Visit::Done;
      object.expansion = finished;
      stack.pop_back();
      if (!stack.empty()) {
        if (auto refusal = addChild(stack.back(), finished, stack.size())) return refusal;
      }
      continue;
    }
    uint64_t ref =
        readBigEndian(bytes, top.shape.refsAt + top.next * layout.refSize, layout.refSize);
    ++top.next;
    if (ref >= layout.objectCount) return "reference out of range";
    bool isKey = top.shape.type == 0xD && top.next <= top.shape.children / 2;
    auto [it, isNew] = reached.try_emplace(ref);
    Reached& object = it->second;
    if (isKey && !object.goodKey) {
      if (auto refusal = checkKey(layout, ref)) return refusal;
      object.goodKey = true;
    }
    if (isNew) {
      if (reached.size() > kMaxExpandedObjects) return "expands too far";
      ObjectShape shape;
      if (auto refusal = readObject(layout, ref, shape)) return refusal;
      if (shape.container) {
        if (stack.size() >= static_cast<size_t>(kMaxPropertyListDepth)) {
          return "nested too deeply";
        }
        stack.push_back(Frame{ref, shape});  // top is not used past this point
        continue;
      }
      if (auto refusal = checkText(layout, shape)) return refusal;
      object.visit = Visit::Done;
      object.expansion = Expansion{1, shape.contentBytes, 1};
    }
    if (object.visit == Visit::Open) return "reference loop";
    if (auto refusal = addChild(top, object.expansion, stack.size())) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> checkXmlPropertyList(std::string_view bytes) {
  // No XML document holds one; the parser reads the text around it wrongly.
  if (bytes.find('\0') != std::string_view::npos) return "NUL byte";
  // Only array and dict nest. Comments, CDATA, declarations and processing
  // instructions are skipped as the parser skips them.
  struct Skip {
    std::string_view open;
    std::string_view close;
  };
  static constexpr Skip kSkips[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
  std::vector<bool> openIsArray;  // the open containers, innermost last
  size_t i = 0;
  while ((i = bytes.find('<', i)) != std::string_view::npos) {
    std::string_view rest = bytes.substr(i);
    bool skipped = false;
    for (const auto& skip : kSkips) {
      if (rest.starts_with(skip.open)) {
        size_t end = bytes.find(skip.close, i + skip.open.size());
        if (end == std::string_view::npos) return std::nullopt;  // the parser fails here
        i = end + skip.close.size();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    size_t end = bytes.find('>', i);
    if (end == std::string_view::npos) return std::nullopt;
    bool closing = rest.size() > 1 && rest[1] == '/';
    size_t nameStart = i + 1 + (closing ? 1 : 0);
    size_t nameEnd = bytes.find_first_of(" \t\r\n/>", nameStart);
    std::string_view name = bytes.substr(nameStart, nameEnd - nameStart);
    bool selfClosing = !closing && bytes[end - 1] == '/';
    i = end + 1;
    bool isArray = name == "array";
    if (!isArray && name != "dict") continue;
    if (closing) {
      if (openIsArray.empty() || openIsArray.back() != isArray) return "mismatched tags";
      openIsArray.pop_back();
    } else if (!selfClosing) {
      openIsArray.push_back(isArray);
      if (openIsArray.size() > static_cast<size_t>(kMaxPropertyListDepth)) {
        return "nested too deeply";
      }
    }
  }
  return std::nullopt;
}
