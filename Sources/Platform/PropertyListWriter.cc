// The binary property-list format, version 1.0 ("bplist00"), written here
// rather than through the parser library, whose writer sets up tables of
// several kilobytes for every list: tags are written for every selected file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/PropertyList.h"
#include "Platform/Text.h"

namespace {

using Kind = PropertyListValue::Kind;

// One object of the list: a value, or the text of a dictionary key; with
// where its references to other objects lie in the list's one table of them.
struct Object {
  const PropertyListValue* value = nullptr;
  const std::string* key = nullptr;
  size_t firstRef = 0;
  size_t refCount = 0;
  uint64_t offset = 0;  // once written
};

// The objects in the order they are written, and their references.
struct Objects {
  std::vector<Object> list;
  std::vector<uint64_t> refs;
  size_t textBytes = 0;  // of strings, keys and data, to size the output once
};

// The format's strings cannot hold U+0000 as the parser library reads them.
bool isWritableText(const std::string& text) {
  return text.find('\0') == std::string::npos && isValidUtf8(text);
}

// Numbers the value and everything below it, depth first, the value first.
// A container's references take their places in the table before its children
// are numbered, so that each container's lie together.
Status collect(const PropertyListValue& value, int depth, Objects& objects) {
  if (depth > kMaxPropertyListDepth) return Error{"property list nested too deeply", 0};
  const size_t index = objects.list.size();
  objects.list.push_back({&value, nullptr, objects.refs.size(), 0});
  switch (value.kind) {
    case Kind::String:
      if (!isWritableText(value.string)) return Error{"string is not writable UTF-8", 0};
      objects.textBytes += value.string.size();
      break;
    case Kind::Data:
      objects.textBytes += value.string.size();
      break;
    case Kind::Array: {
      const size_t first = objects.refs.size();
      objects.list[index].refCount = value.array.size();
      objects.refs.resize(first + value.array.size());
      for (size_t i = 0; i < value.array.size(); ++i) {
        objects.refs[first + i] = objects.list.size();
        if (Status s = collect(value.array[i], depth + 1, objects); !s) return s;
      }
      break;
    }
    case Kind::Dictionary: {
      // All keys, then all values, as the format lays a dictionary out.
      const size_t count = value.dictionary.size();
      const size_t first = objects.refs.size();
      objects.list[index].refCount = 2 * count;
      objects.refs.resize(first + 2 * count);
      for (size_t i = 0; i < count; ++i) {
        const std::string& key = value.dictionary[i].key;
        if (!isWritableText(key)) return Error{"key is not writable UTF-8", 0};
        objects.refs[first + i] = objects.list.size();
        objects.list.push_back({nullptr, &key, 0, 0});
        objects.textBytes += key.size();
      }
      for (size_t i = 0; i < count; ++i) {
        objects.refs[first + count + i] = objects.list.size();
        if (Status s = collect(value.dictionary[i].value, depth + 1, objects); !s) return s;
      }
      break;
    }
    case Kind::Other:
      return Error{"value has no property-list form", 0};
    default:
      break;
  }
  return {};
}

void appendBigEndian(std::string& out, uint64_t value, unsigned size) {
  char bytes[8];
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * (size - 1 - i)));
  out.append(bytes, size);
}

// The fewest of 1, 2, 4 or 8 bytes that hold the value.
unsigned bytesFor(uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

void appendInteger(std::string& out, int64_t value) {
  // Negative numbers take all eight bytes, which the readers take as signed.
  unsigned size = value < 0 ? 8 : bytesFor(static_cast<uint64_t>(value));
  out.push_back(static_cast<char>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
  appendBigEndian(out, static_cast<uint64_t>(value), size);
}

// A marker with its count: in the low four bits, or after it as an integer.
void appendMarker(std::string& out, unsigned type, uint64_t count) {
  if (count < 15) {
    out.push_back(static_cast<char>(type << 4 | count));
  } else {
    out.push_back(static_cast<char>(type << 4 | 0x0F));
    appendInteger(out, static_cast<int64_t>(count));
  }
}

// Text that is all ASCII as it is, any other as UTF-16 in big-endian order.
void appendString(std::string& out, const std::string& text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    appendMarker(out, 0x5, text.size());
    out += text;
    return;
  }
  std::vector<uint16_t> units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Well formed: the writer has checked.
    uint32_t c = *p;
    int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (more) c &= 0x3F >> more;
    for (int i = 1; i <= more; ++i) c = c << 6 | (p[i] & 0x3F);
    p += more + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 | c >> 10));
      units.push_back(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  appendMarker(out, 0x6, units.size());
  for (uint16_t unit : units) appendBigEndian(out, unit, 2);
}

void appendObject(std::string& out, const Object& object, const std::vector<uint64_t>& refs,
                  unsigned refSize) {
  if (object.key) {
    appendString(out, *object.key);
    return;
  }
  const PropertyListValue& value = *object.value;
  switch (value.kind) {
    case Kind::String:
      appendString(out, value.string);
      break;
    case Kind::Integer:
      appendInteger(out, value.integer);
      break;
    case Kind::Real: {
      uint64_t bits;
      std::memcpy(&bits, &value.real, sizeof bits);
      out.push_back(static_cast<char>(0x23));
      appendBigEndian(out, bits, 8);
      break;
    }
    case Kind::Boolean:
      out.push_back(static_cast<char>(value.boolean ? 0x09 : 0x08));
      break;
    case Kind::Data:
      appendMarker(out, 0x4, value.string.size());
      out += value.string;
      break;
    case Kind::Array:
    case Kind::Dictionary:
      appendMarker(out, value.kind == Kind::Array ? 0xA : 0xD,
                   value.kind == Kind::Array ? object.refCount : object.refCount / 2);
      for (size_t i = 0; i < object.refCount; ++i) {
        appendBigEndian(out, refs[object.firstRef + i], refSize);
      }
      break;
    case Kind::Other:
      break;
  }
}

// Five unused bytes, the sort version, the two sizes, the object count, the
// root's index (always the first object) and where the offset table begins.
void appendTrailer(std::string& out, unsigned offsetSize, unsigned refSize, uint64_t count,
                   uint64_t tableOffset) {
  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetSize));
  out.push_back(static_cast<char>(refSize));
  appendBigEndian(out, count, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
}

}  // namespace

Result<std::string> writeBinaryPropertyList(const PropertyListValue& value) {
  Objects objects;
  // Enough for a flat array, the list a file's tags are.
  const size_t flatCount = value.is(Kind::Array) ? value.array.size() : 0;
  objects.list.reserve(1 + flatCount);
  objects.refs.reserve(flatCount);
  if (Status s = collect(value, 1, objects); !s) return s.error();
  const unsigned refSize = bytesFor(objects.list.size() - 1);

  std::string out;
  // Header, trailer, markers, counts, references and offsets, and the text
  // twice over for UTF-16.
  out.reserve(40 + 2 * objects.textBytes + 20 * objects.list.size() + objects.refs.size() * 2);
  out = "bplist00";
  for (Object& object : objects.list) {
    object.offset = out.size();
    appendObject(out, object, objects.refs, refSize);
  }
  const uint64_t tableOffset = out.size();
  const unsigned offsetSize = bytesFor(objects.list.back().offset);
  for (const Object& object : objects.list) appendBigEndian(out, object.offset, offsetSize);
  appendTrailer(out, offsetSize, refSize, objects.list.size(), tableOffset);
  return out;
}

Result<std::string> writeBinaryStringArray(const std::vector<std::string>& strings) {
  size_t textBytes = 0;
  for (const auto& text : strings) {
    if (!isWritableText(text)) return Error{"string is not writable UTF-8", 0};
    textBytes += text.size();
  }
  // The array is object 0 and refers to the strings, objects 1 to n, in order.
  const uint64_t count = strings.size() + 1;
  const unsigned refSize = bytesFor(count - 1);
  std::string out;
  out.reserve(40 + 2 * textBytes + 20 * count);
  out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.reserve(count);
  offsets.push_back(out.size());
  appendMarker(out, 0xA, strings.size());
  for (uint64_t ref = 1; ref < count; ++ref) appendBigEndian(out, ref, refSize);
  for (const auto& text : strings) {
    offsets.push_back(out.size());
    appendString(out, text);
  }
  const uint64_t tableOffset = out.size();
  const unsigned offsetSize = bytesFor(offsets.back());
  for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
  appendTrailer(out, offsetSize, refSize, count, tableOffset);
  return out;
}
