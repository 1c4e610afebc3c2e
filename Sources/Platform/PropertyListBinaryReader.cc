#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/PropertyListBinary.h"
#include "Platform/Text.h"

namespace {

using Kind = PropertyListValue::Kind;

constexpr size_t kHeaderSize = kBinaryPropertyListMagic.size();

// The common sizes in one load each: this runs for every offset and reference.
uint64_t bigEndian(const uint8_t* at, unsigned size) {
  switch (size) {
    case 1:
      return at[0];
    case 2: {
      uint16_t value;
      std::memcpy(&value, at, sizeof value);
      return __builtin_bswap16(value);
    }
    case 4: {
      uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return __builtin_bswap32(value);
    }
    case 8: {
      uint64_t value;
      std::memcpy(&value, at, sizeof value);
      return __builtin_bswap64(value);
    }
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value = value << 8 | at[i];
  return value;
}

// The trailer's fields, checked to lie within the bytes.
struct Layout {
  const uint8_t* bytes = nullptr;
  unsigned offsetSize = 0;
  unsigned refSize = 0;
  uint64_t objectCount = 0;
  uint64_t root = 0;
  uint64_t tableOffset = 0;
};

// One object: its marker's two halves, its count (or the low half), where its
// content begins and how many bytes of it there are, all before the table.
struct Object {
  unsigned type = 0;
  unsigned low = 0;
  uint64_t count = 0;
  uint64_t contentAt = 0;
  uint64_t contentBytes = 0;

  bool isContainer() const { return type == 0xA || type == 0xD; }
};

const char* readLayout(std::string_view text, Layout& layout) {
  if (text.size() < kHeaderSize + kBinaryTrailerSize) return "too short";
  if (!text.starts_with(kBinaryPropertyListMagic)) return "not version 1.0";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const uint64_t trailer = text.size() - kBinaryTrailerSize;
  layout.bytes = bytes;
  layout.offsetSize = bytes[trailer + 6];
  layout.refSize = bytes[trailer + 7];
  layout.objectCount = bigEndian(bytes + trailer + 8, 8);
  layout.root = bigEndian(bytes + trailer + 16, 8);
  layout.tableOffset = bigEndian(bytes + trailer + 24, 8);
  if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8) {
    return "bad integer sizes";
  }
  if (layout.objectCount == 0 || layout.root >= layout.objectCount) return "bad object count";
  if (layout.tableOffset < kHeaderSize || layout.tableOffset > trailer) return "bad offset table";
  if (layout.objectCount > (trailer - layout.tableOffset) / layout.offsetSize) {
    return "offset table outside the bytes";
  }
  return nullptr;
}

const char* locate(const Layout& layout, uint64_t index, Object& object) {
  const uint64_t at =
      bigEndian(layout.bytes + layout.tableOffset + index * layout.offsetSize, layout.offsetSize);
  if (at < kHeaderSize || at >= layout.tableOffset) return "object outside the object area";
  const uint64_t room = layout.tableOffset - at;  // from the marker to the offset table
  const uint8_t marker = layout.bytes[at];
  object.type = marker >> 4;
  object.low = marker & 0x0F;
  object.count = object.low;
  uint64_t header = 1;
  const unsigned type = object.type;
  const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || (type >= 0xA && type <= 0xD);
  if (counted && object.low == 0x0F) {
    if (room < 2) return "object outside the object area";
    const uint8_t intMarker = layout.bytes[at + 1];
    if (intMarker >> 4 != 0x1 || (intMarker & 0x0F) > 3) return "bad length";
    const unsigned size = 1u << (intMarker & 0x0F);
    header = 2 + size;
    if (room < header) return "object outside the object area";
    object.count = bigEndian(layout.bytes + at + 2, size);
  }
  // A count larger than the bytes left cannot be real; it also keeps the products below small.
  if (counted && object.count > room) return "object outside the object area";
  uint64_t payload = 0;
  switch (type) {
    case 0x0:
      if (object.low != 0x0 && object.low != 0x8 && object.low != 0x9 && object.low != 0xF) {
        return "unknown object";
      }
      break;
    case 0x1:  // integers of 1, 2, 4, 8 and 16 bytes
      if (object.low > 4) return "bad integer";
      payload = uint64_t{1} << object.low;
      break;
    case 0x2:  // reals of 4 and 8 bytes
      if (object.low != 2 && object.low != 3) return "bad real";
      payload = uint64_t{1} << object.low;
      break;
    case 0x3:  // a date
      if (object.low != 3) return "bad date";
      payload = 8;
      break;
    case 0x4:
    case 0x5:
      payload = object.count;
      break;
    case 0x6:
      payload = object.count * 2;
      break;
    case 0x8:  // a UID
      payload = object.low + 1;
      break;
    case 0xA:
    case 0xB:
    case 0xC:
      payload = object.count * layout.refSize;
      break;
    case 0xD:
      payload = object.count * 2 * layout.refSize;
      break;
    default:
      return "unknown object";
  }
  if (payload > room - header) return "object outside the object area";
  object.contentAt = at + header;
  object.contentBytes = payload;
  return nullptr;
}

// Why a string object cannot be read as text, or nothing. ASCII strings may
// hold U+0000; other writers' bytes past ASCII are taken when they are UTF-8.
const char* checkText(const Layout& layout, const Object& object) {
  if (object.type == 0x6) return nullptr;
  if (object.type != 0x5) return "not a string";
  const std::string_view stored(reinterpret_cast<const char*>(layout.bytes + object.contentAt),
                                static_cast<size_t>(object.count));
  if (!isAscii(stored) && !isValidUtf8(stored)) return "text is not UTF-8";
  return nullptr;
}

// The text of a string object that checkText let through. UTF-16 keeps every
// code unit (see Text.h).
void readText(const Layout& layout, const Object& object, std::string& text) {
  const uint8_t* content = layout.bytes + object.contentAt;
  if (object.type == 0x5) {
    text.assign(reinterpret_cast<const char*>(content), static_cast<size_t>(object.count));
    return;
  }
  std::u16string units(static_cast<size_t>(object.count), u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bigEndian(content + 2 * i, 2));
  }
  appendUtf16AsText(text, units);
}

bool isString(const Object& object) { return object.type == 0x5 || object.type == 0x6; }

// A value that holds no references, checked by the walk.
void readLeaf(const Layout& layout, const Object& object, PropertyListValue& value) {
  const uint8_t* content = layout.bytes + object.contentAt;
  switch (object.type) {
    case 0x0:
      if (object.low == 0x8 || object.low == 0x9) {
        value.kind = Kind::Boolean;
        value.boolean = object.low == 0x9;
      }
      return;
    case 0x1:
      // Eight bytes hold a signed integer; of sixteen, the low eight are kept.
      value.kind = Kind::Integer;
      value.integer = static_cast<int64_t>(
          object.low == 4 ? bigEndian(content + 8, 8)
                          : bigEndian(content, static_cast<unsigned>(object.contentBytes)));
      return;
    case 0x2: {
      value.kind = Kind::Real;
      const uint64_t bits = bigEndian(content, static_cast<unsigned>(object.contentBytes));
      if (object.low == 2) {
        float single;
        const auto narrow = static_cast<uint32_t>(bits);
        std::memcpy(&single, &narrow, sizeof single);
        value.real = single;
      } else {
        std::memcpy(&value.real, &bits, sizeof value.real);
      }
      return;
    }
    case 0x4:
      value.kind = Kind::Data;
      value.string.assign(reinterpret_cast<const char*>(content),
                          static_cast<size_t>(object.contentBytes));
      return;
    case 0x5:
    case 0x6:
      value.kind = Kind::String;
      readText(layout, object, value.string);
      return;
    default:
      return;  // dates, UIDs and sets
  }
}

// Builds the general value of a list from the walk's objects. Owns the
// containers being built and, at the end, the root.
class ValueBuilder {
 public:
  using Built = PropertyListValue;

  explicit ValueBuilder(const Layout& layout) : layout_(layout) {}

  void openArray(uint64_t count) {
    Container& top = stack_.emplace_back();
    top.value.kind = Kind::Array;
    top.value.array.reserve(static_cast<size_t>(count));
  }
  void openDictionary(uint64_t count) {
    Container& top = stack_.emplace_back();
    top.value.kind = Kind::Dictionary;
    top.value.dictionary.resize(static_cast<size_t>(count));
  }
  void key(uint64_t position, const Object& key) {
    readText(layout_, key, stack_.back().value.dictionary[static_cast<size_t>(position)].key);
  }
  void leaf(const Object& object) { readLeaf(layout_, object, slot()); }
  void close() {
    PropertyListValue& value = stack_.back().value;
    if (value.is(Kind::Dictionary)) {
      value = PropertyListValue::makeDictionary(std::move(value.dictionary));
    }
    if (stack_.size() == 1) {
      root_ = std::move(value);
    } else {
      slotIn(stack_[stack_.size() - 2]) = std::move(value);
    }
    stack_.pop_back();
  }
  PropertyListValue result() { return std::move(root_); }

 private:
  // A container and how many of its dictionary's values are in place.
  struct Container {
    PropertyListValue value;
    size_t filled = 0;
  };

  // Where the next value goes: its container, or the root.
  PropertyListValue& slot() { return stack_.empty() ? root_ : slotIn(stack_.back()); }
  static PropertyListValue& slotIn(Container& container) {
    if (container.value.is(Kind::Array)) return container.value.array.emplace_back();
    return container.value.dictionary[container.filled++].value;
  }

  const Layout& layout_;
  // Most lists nest one or two levels: their containers need no allocation.
  boost::container::small_vector<Container, 2> stack_;
  PropertyListValue root_;
};

// Hands the strings of a list whose root is an array of strings to a sink,
// and tells a list of any other shape (which the walk still checks to the
// end). Owns the text of the UTF-16 string being handed over.
class StringArrayBuilder {
 public:
  using Built = bool;

  StringArrayBuilder(const Layout& layout, StringArraySink& sink) : layout_(layout), sink_(sink) {}

  void openArray(uint64_t count) {
    if (depth_++ == 0) {
      sink_.reserve(static_cast<size_t>(count));
    } else {
      fits_ = false;
    }
  }
  void openDictionary(uint64_t) {
    ++depth_;
    fits_ = false;
  }
  void key(uint64_t, const Object&) {}
  void leaf(const Object& object) {
    if (!fits_) return;
    if (depth_ != 1 || !isString(object)) {
      fits_ = false;
    } else if (object.type == 0x5) {
      sink_.append(std::string_view(reinterpret_cast<const char*>(layout_.bytes + object.contentAt),
                                    static_cast<size_t>(object.count)));
    } else {
      units_.clear();
      readText(layout_, object, units_);
      sink_.append(units_);
    }
  }
  void close() { --depth_; }
  bool result() const { return fits_; }

 private:
  const Layout& layout_;
  StringArraySink& sink_;
  unsigned depth_ = 0;
  bool fits_ = true;
  std::string units_;
};

// A container being walked: the next of its references to take.
struct Frame {
  uint64_t index;
  Object object;
  uint64_t next = 0;
};

// One walk of a list, depth first, from the root, that checks every object
// and reference and hands each object to the builder. Gives the reason of a
// refusal, or nothing.
template <class Builder>
class Reader {
 public:
  Reader(const Layout& layout, const PropertyListLimits& limits, PropertyListCost& cost,
         Builder& builder)
      : layout_(layout), limits_(limits), cost_(cost), builder_(builder) {}

  const char* read() {
    Object root;
    if (auto refusal = locate(layout_, layout_.root, root)) return refusal;
    if (auto refusal = count(root)) return refusal;
    if (!root.isContainer()) return leaf(root);
    if (auto refusal = open(layout_.root, root)) return refusal;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.object.count) {
        if (stack_.size() > 1) opened_[static_cast<size_t>(top.index)] = false;
        builder_.close();
        stack_.pop_back();
        continue;
      }
      const uint64_t ref =
          reference(top, top.next + (top.object.type == 0xD ? top.object.count : 0));
      ++top.next;
      if (ref >= layout_.objectCount) return "reference out of range";
      if (stack_.size() + 1 > static_cast<size_t>(kMaxPropertyListDepth)) {
        return "nested too deeply";
      }
      Object child;
      if (auto refusal = locate(layout_, ref, child)) return refusal;
      if (auto refusal = count(child)) return refusal;
      if (child.isContainer()) {
        if (isOpen(ref)) return "reference loop";
        if (auto refusal = open(ref, child)) return refusal;  // top is not used past this
        continue;
      }
      if (auto refusal = leaf(child)) return refusal;
    }
    return nullptr;
  }

 private:
  uint64_t reference(const Frame& frame, uint64_t position) const {
    return bigEndian(layout_.bytes + frame.object.contentAt + position * layout_.refSize,
                     layout_.refSize);
  }

  // Every object built counts, once for each reference that reaches it.
  const char* count(const Object& object) {
    cost_.objects += 1;
    if (object.type == 0x4 || object.type == 0x5 || object.type == 0x6) {
      cost_.bytes += object.contentBytes;
    }
    if (cost_.objects > limits_.objects || cost_.bytes > limits_.bytes) return "expands too far";
    return nullptr;
  }

  const char* leaf(const Object& object) {
    if (isString(object)) {
      if (auto refusal = checkText(layout_, object)) return refusal;
    }
    builder_.leaf(object);
    return nullptr;
  }

  bool isOpen(uint64_t index) const {
    return index == layout_.root || (!opened_.empty() && opened_[static_cast<size_t>(index)]);
  }

  // Starts a container; a dictionary's keys, all strings, are read at once.
  const char* open(uint64_t index, const Object& object) {
    // Each reference adds an object (a dictionary's keys and values both), so
    // more than the limits have left cannot be read; nor is room made for them.
    const uint64_t children = object.type == 0xD ? 2 * object.count : object.count;
    if (children > limits_.objects - cost_.objects) return "expands too far";
    Frame& frame = stack_.emplace_back(Frame{index, object, 0});
    if (object.type == 0xA) {
      builder_.openArray(object.count);
    } else {
      builder_.openDictionary(object.count);
      if (object.count > 0 && stack_.size() + 1 > static_cast<size_t>(kMaxPropertyListDepth)) {
        return "nested too deeply";
      }
      for (uint64_t i = 0; i < object.count; ++i) {
        const uint64_t ref = reference(frame, i);
        if (ref >= layout_.objectCount) return "reference out of range";
        Object key;
        if (auto refusal = locate(layout_, ref, key)) return refusal;
        if (auto refusal = count(key)) return refusal;
        if (checkText(layout_, key)) return "bad key";
        builder_.key(i, key);
      }
    }
    // The root is told by its index; other open containers are marked.
    if (index != layout_.root) {
      if (opened_.empty()) opened_.resize(static_cast<size_t>(layout_.objectCount));
      opened_[static_cast<size_t>(index)] = true;
    }
    return nullptr;
  }

  const Layout& layout_;
  const PropertyListLimits& limits_;
  PropertyListCost& cost_;
  Builder& builder_;
  // Most lists nest one or two levels: their frames need no allocation.
  boost::container::small_vector<Frame, 2> stack_;
  std::vector<bool> opened_;
};

// Walks the list with the builder and gives what it built.
template <class Builder, class... Arguments>
Result<typename Builder::Built> readWith(std::string_view bytes, const PropertyListLimits& limits,
                                         PropertyListCost& cost, Arguments&... arguments) {
  Layout layout;
  const char* refusal = readLayout(bytes, layout);
  Builder builder(layout, arguments...);
  if (!refusal) refusal = Reader<Builder>(layout, limits, cost, builder).read();
  if (refusal) return Error{std::string("not a property list: ") + refusal, 0};
  return builder.result();
}

}  // namespace

Result<PropertyListValue> readBinaryPropertyList(std::string_view bytes,
                                                 const PropertyListLimits& limits,
                                                 PropertyListCost& cost) {
  return readWith<ValueBuilder>(bytes, limits, cost);
}

Result<bool> readBinaryStringArray(std::string_view bytes, const PropertyListLimits& limits,
                                   PropertyListCost& cost, StringArraySink& sink) {
  return readWith<StringArrayBuilder>(bytes, limits, cost, sink);
}
