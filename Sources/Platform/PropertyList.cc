/*
 * Turns the bytes of a property list into a tree of PropertyListValue. Input that
 * readBinaryStringArray can take becomes an array of strings without the parser. Anything else
 * must first pass the guard for its format; then the library parses it and convert copies the
 * library's tree, node by node, into our own values. Dictionaries leave both convert and
 * makeDictionary sorted and without repeated keys, which the binary search in find depends on.
 */
#include "Platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Platform/PropertyListGuard.h"
#include "Platform/Text.h"

namespace {

using Kind = PropertyListValue::Kind;

Error notAPropertyList(std::string why) { return Error{"not a property list: " + why, 0}; }

// Frees a parser tree on every path out.
struct TreeOwner {
  plist_t node = nullptr;
  ~TreeOwner() {
    if (node) plist_free(node);
  }
};

// Iterators of the parser are plain malloc'ed cursors.
struct IteratorOwner {
  // Untyped so that one owner serves both array and dictionary iterators, which the library
  // declares as separate types.
  void* iterator = nullptr;
  ~IteratorOwner() { std::free(iterator); }
};

// Keys sorted for look-up; of a repeated key the last one read is kept.
void sortAndDropRepeatedKeys(std::vector<PropertyListValue::Entry>& entries) {
  // Stable sorting leaves equal keys in reading order, so the later entry overwrites the earlier:
  // b=1, a=2, b=3 becomes a=2, b=3.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  std::vector<PropertyListValue::Entry> unique;
  unique.reserve(entries.size());
  for (auto& entry : entries) {
    if (!unique.empty() && unique.back().key == entry.key) {
      unique.back() = std::move(entry);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  entries = std::move(unique);
}

// Gives the reason when the tree cannot be taken. Recursion is safe: the guard
// has bounded the nesting, and depth is checked again here. Text must be UTF-8,
// as it is for the platform's own reader.
const char* convert(plist_t node, int depth, PropertyListValue& out) {
  // Expects out to be freshly made, since items are appended to it. After a failure it stays
  // partly filled and must be dropped, as readPropertyList does.
  if (!node) return "unreadable";
  if (depth > kMaxPropertyListDepth) return "nested too deeply";
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out.kind = Kind::Boolean;
      out.boolean = value != 0;
      return nullptr;
    }
    case PLIST_UINT: {
      // The parser keeps only the 64 bits; the formats store signed integers.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      out.kind = Kind::Integer;
      // The bits are taken over unchanged: 0xFFFFFFFFFFFFFFFF becomes -1.
      out.integer = static_cast<int64_t>(value);
      return nullptr;
    }
    case PLIST_REAL:
      out.kind = Kind::Real;
      plist_get_real_val(node, &out.real);
      return nullptr;
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      out.kind = Kind::String;
      if (text) out.string.assign(text, static_cast<size_t>(length));
      return isValidUtf8(out.string) ? nullptr : "text is not UTF-8";
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      out.kind = Kind::Data;
      // Data shares the string field with text but skips the UTF-8 check, as its bytes may be
      // anything.
      if (bytes) out.string.assign(bytes, static_cast<size_t>(length));
      return nullptr;
    }
    case PLIST_ARRAY: {
      out.kind = Kind::Array;
      IteratorOwner it;
      plist_array_new_iter(node, reinterpret_cast<plist_array_iter*>(&it.iterator));
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it.iterator, &item);
        if (!item) break;
        // The slot is made first and filled in place, which saves moving a finished subtree. The
        // recursion grows only the slot's own members, so the reference to it stays valid.
        out.array.emplace_back();
        if (auto failure = convert(item, depth + 1, out.array.back())) return failure;
      }
      return nullptr;
    }
    case PLIST_DICT: {
      out.kind = Kind::Dictionary;
      IteratorOwner it;
      plist_dict_new_iter(node, reinterpret_cast<plist_dict_iter*>(&it.iterator));
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it.iterator, &key, &item);
        // The key is a malloc'ed copy that belongs to the caller; owning it at once frees it on
        // each way out of this round.
        std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        if (!item) break;
        out.dictionary.push_back({key ? key : "", {}});
        if (!isValidUtf8(out.dictionary.back().key)) return "text is not UTF-8";
        if (auto failure = convert(item, depth + 1, out.dictionary.back().value)) return failure;
      }
      // Sorting waits until the last entry is in, because the loop fills the value at the back of
      // the vector.
      sortAndDropRepeatedKeys(out.dictionary);
      return nullptr;
    }
    default:
      // A node type without a case above does not fail the whole list; it is kept as Other,
      // without its content.
      out.kind = Kind::Other;
      return nullptr;
  }
}

}  // namespace

PropertyListValue PropertyListValue::makeString(std::string text) {
  PropertyListValue v;
  v.kind = Kind::String;
  v.string = std::move(text);
  return v;
}

PropertyListValue PropertyListValue::makeInteger(int64_t value) {
  PropertyListValue v;
  v.kind = Kind::Integer;
  v.integer = value;
  return v;
}

PropertyListValue PropertyListValue::makeArray(std::vector<PropertyListValue> items) {
  PropertyListValue v;
  v.kind = Kind::Array;
  v.array = std::move(items);
  return v;
}

PropertyListValue PropertyListValue::makeDictionary(std::vector<Entry> entries) {
  PropertyListValue v;
  v.kind = Kind::Dictionary;
  v.dictionary = std::move(entries);
  sortAndDropRepeatedKeys(v.dictionary);
  return v;
}

const PropertyListValue* PropertyListValue::find(std::string_view key) const {
  if (kind != Kind::Dictionary) return nullptr;
  auto it = std::lower_bound(dictionary.begin(), dictionary.end(), key,
                             [](const Entry& entry, std::string_view k) { return entry.key < k; });
  // lower_bound gives the first key not less than the one sought: with "a" and "c" stored, "b"
  // lands on "c", so equality must still be tested.
  if (it == dictionary.end() || it->key != key) return nullptr;
  // Points into this value, so it holds only while the dictionary lives unchanged.
  return &it->value;
}

Result<PropertyListValue> readPropertyList(std::string_view bytes) {
  // A file's tags, read for every selected file, mostly take this road.
  if (auto strings = readBinaryStringArray(bytes)) {
    std::vector<PropertyListValue> items;
    items.reserve(strings->size());
    for (auto& text : *strings) items.push_back(PropertyListValue::makeString(std::move(text)));
    return PropertyListValue::makeArray(std::move(items));
  }
  // The library takes a 32-bit length. Without this test the cast below would wrap, and 2^32 + 10
  // bytes would be read as 10.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return notAPropertyList("too large");
  auto length = static_cast<uint32_t>(bytes.size());
  // The parser picks its format by this same test; guard the path it takes.
  bool binary = plist_is_binary(bytes.data(), length) != 0;
  if (auto refusal = binary ? checkBinaryPropertyList(bytes) : checkXmlPropertyList(bytes)) {
    return notAPropertyList(*refusal);
  }
  TreeOwner tree;
  plist_from_memory(bytes.data(), length, &tree.node);
  if (!tree.node) return notAPropertyList("unreadable");
  PropertyListValue root;
  // The root counts as depth 1, so a list of exactly kMaxPropertyListDepth levels still passes.
  if (auto failure = convert(tree.node, 1, root)) return notAPropertyList(failure);
  return root;
}
