#include "support/BinaryPropertyListWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/PropertyListBinary.h"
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

bool isWritableText(const std::string& text) { return utf16FromText(text).has_value(); }

// Numbers the value and everything below it, depth first, the value first.
// A container's references take their places in the table before its children
// are numbered, so that each container's lie together.
Status collect(const PropertyListValue& value, int depth, Objects& objects) {
  if (depth > kMaxPropertyListDepth) return Error{"property list nested too deeply", 0};
  const size_t index = objects.list.size();
  objects.list.push_back({&value, nullptr, objects.refs.size(), 0});
  switch (value.kind) {
    case Kind::String:
      if (!isWritableText(value.string)) return Error{"string is not writable text", 0};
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
        if (!isWritableText(key)) return Error{"key is not writable text", 0};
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

}  // namespace

Result<std::string> writeBinaryPropertyList(const PropertyListValue& value,
                                            BinaryLayoutSizes sizes) {
  Objects objects;
  // Enough for a flat array, the list a file's tags are.
  const size_t flatCount = value.is(Kind::Array) ? value.array.size() : 0;
  objects.list.reserve(1 + flatCount);
  objects.refs.reserve(flatCount);
  if (Status s = collect(value, 1, objects); !s) return s.error();
  const unsigned refSize = sizes.refSize ? sizes.refSize : bytesFor(objects.list.size() - 1);

  std::string out;
  // Header, trailer, markers, counts, references and offsets, and the text
  // twice over for UTF-16.
  out.reserve(40 + 2 * objects.textBytes + 20 * objects.list.size() + objects.refs.size() * 2);
  out = kBinaryPropertyListMagic;
  for (Object& object : objects.list) {
    object.offset = out.size();
    appendObject(out, object, objects.refs, refSize);
  }
  const uint64_t tableOffset = out.size();
  const unsigned offsetSize =
      sizes.offsetSize ? sizes.offsetSize : bytesFor(objects.list.back().offset);
  for (const Object& object : objects.list) appendBigEndian(out, object.offset, offsetSize);
  appendTrailer(out, offsetSize, refSize, objects.list.size(), tableOffset);
  return out;
}
