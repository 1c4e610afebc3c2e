/*
 * Turns the bytes of an XML property list into a PropertyListValue in two passes. A flat scan of
 * the raw tags first bounds how deep containers nest, without recursing itself. Only then does the
 * plist library build its own tree, which convert copies node by node into the result while a
 * Budget charges each node and key to the caller's cost. A refusal at any stage comes back as an
 * Error with its reason, and the half-built value is dropped.
 */
#include "Platform/PropertyListXml.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Text.h"

namespace {

using Kind = PropertyListValue::Kind;

// Frees a parser tree on every path out.
struct TreeOwner {
  plist_t node = nullptr;
  ~TreeOwner() {
    if (node) plist_free(node);
  }
};

// Iterators of the parser are plain malloc'ed cursors.
struct IteratorOwner {
  void* iterator = nullptr;
  ~IteratorOwner() { std::free(iterator); }
};

// Counts what the conversion builds against the limits, keys included.
struct Budget {
  const PropertyListLimits& limits;
  PropertyListCost& cost;

  // Adds before comparing, so a refused step stays in the totals, and whatever the caller's cost
  // already holds counts towards the limits. A dictionary mapping "ab" to "xyz" takes 3 objects
  // (dictionary, key, value) and 5 bytes.
  bool take(uint64_t objects, uint64_t bytes) {
    cost.objects += objects;
    cost.bytes += bytes;
    return cost.objects <= limits.objects && cost.bytes <= limits.bytes;
  }
};

// Gives the reason when the tree cannot be taken. Recursion is safe: the check
// has bounded the nesting, and depth is checked again here. Text must be UTF-8,
// as it is for the platform's own reader.
const char* convert(plist_t node, int depth, Budget& budget, PropertyListValue& out) {
  if (!node) return "unreadable";
  // The root is at depth 1 and scalars count as a level too, while the tag scan counts only
  // containers. A value inside a container at the very limit passes the scan and is refused here.
  if (depth > kMaxPropertyListDepth) return "nested too deeply";
  if (!budget.take(1, 0)) return "expands too far";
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
      // The same 64 bits read as signed: 0xFFFFFFFFFFFFFFFF becomes -1.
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
      if (!budget.take(0, length)) return "expands too far";
      return isValidUtf8(out.string) ? nullptr : "text is not UTF-8";
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      out.kind = Kind::Data;
      if (bytes) out.string.assign(bytes, static_cast<size_t>(length));
      return budget.take(0, length) ? nullptr : "expands too far";
    }
    case PLIST_ARRAY: {
      out.kind = Kind::Array;
      IteratorOwner it;
      plist_array_new_iter(node, reinterpret_cast<plist_array_iter*>(&it.iterator));
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it.iterator, &item);
        if (!item) break;
        // The slot is filled in place. The reference to it holds during the recursion because the
        // nested call grows only the child's own vectors.
        out.array.emplace_back();
        if (auto failure = convert(item, depth + 1, budget, out.array.back())) return failure;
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
        // The key is the caller's to free. Owning it at once covers the break and the early
        // returns below; the entry keeps its own copy.
        std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        if (!item) break;
        out.dictionary.push_back({key ? key : "", {}});
        if (!budget.take(1, out.dictionary.back().key.size())) return "expands too far";
        if (!isValidUtf8(out.dictionary.back().key)) return "text is not UTF-8";
        if (auto failure = convert(item, depth + 1, budget, out.dictionary.back().value))
          return failure;
      }
      out = PropertyListValue::makeDictionary(std::move(out.dictionary));
      return nullptr;
    }
    default:
      // Not a failure: the node is kept as a value without content, and writeBinaryPropertyList
      // refuses such a value later.
      out.kind = Kind::Other;
      return nullptr;
  }
}

}  // namespace

Result<PropertyListValue> readXmlPropertyList(std::string_view bytes,
                                              const PropertyListLimits& limits,
                                              PropertyListCost& cost) {
  auto refused = [](std::string why) { return Error{"not a property list: " + why, 0}; };
  // The parser takes a 32-bit length. Without this test the cast below would wrap, and a list of
  // 2^32 + 10 bytes would be read as 10.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return refused("too large");
  if (auto refusal = checkXmlPropertyList(bytes)) return refused(*refusal);
  TreeOwner tree;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &tree.node);
  if (!tree.node) return refused("unreadable");
  Budget budget{limits, cost};
  PropertyListValue root;
  if (auto failure = convert(tree.node, 1, budget, root)) return refused(failure);
  return root;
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
  // The first match wins, so "<!" must stay last: it is a prefix of the comment and CDATA openers.
  // Tried earlier, it would end "<!-- > <array> -->" at the first ">" and count the array inside.
  static constexpr Skip kSkips[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
  std::vector<bool> openIsArray;  // the open containers, innermost last
  size_t i = 0;
  while ((i = bytes.find('<', i)) != std::string_view::npos) {
    std::string_view rest = bytes.substr(i);
    bool skipped = false;
    for (const auto& skip : kSkips) {
      if (rest.starts_with(skip.open)) {
        // Searching past the opener keeps the two from sharing characters: "<!-->" does not close
        // itself.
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
      // The kinds must match as well as the number: "<array></dict>" is refused, as is a closing
      // tag with nothing open.
      if (openIsArray.empty() || openIsArray.back() != isArray) return "mismatched tags";
      openIsArray.pop_back();
    } else if (!selfClosing) {
      openIsArray.push_back(isArray);
      if (openIsArray.size() > static_cast<size_t>(kMaxPropertyListDepth)) {
        return "nested too deeply";
      }
    }
  }
  // Containers still open at the end are not refused here; that text goes on to the parser.
  return std::nullopt;
}
