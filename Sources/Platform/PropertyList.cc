#include "Platform/PropertyList.h"

#include <algorithm>

#include "Platform/PropertyListBinary.h"
#include "Platform/PropertyListXml.h"

namespace {

using Kind = PropertyListValue::Kind;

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

Error tooLarge() { return Error{"not a property list: too large", 0}; }

// "bplist" begins every binary list, of any version; everything else is XML.
bool isBinary(std::string_view bytes) {
  return bytes.starts_with(kBinaryPropertyListMagic.substr(0, 6));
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

Result<PropertyListValue> readPropertyList(std::string_view bytes, const PropertyListLimits& limits,
                                           PropertyListCost* cost) {
  if (bytes.size() > limits.inputBytes) return tooLarge();
  PropertyListCost spent;
  PropertyListCost& counted = cost ? *cost : spent;
  counted = {};
  if (isBinary(bytes)) return readBinaryPropertyList(bytes, limits, counted);
  return readXmlPropertyList(bytes, limits, counted);
}

Result<bool> readStringArray(std::string_view bytes, const PropertyListLimits& limits,
                             StringArraySink& sink) {
  if (bytes.size() > limits.inputBytes) return tooLarge();
  PropertyListCost cost;
  if (isBinary(bytes)) return readBinaryStringArray(bytes, limits, cost, sink);
  auto root = readXmlPropertyList(bytes, limits, cost);
  if (!root) return root.error();
  const PropertyListValue& value = root.value();
  if (!value.is(Kind::Array)) return false;
  sink.reserve(value.array.size());
  for (const PropertyListValue& item : value.array) {
    if (!item.is(Kind::String)) return false;
    sink.append(item.string);
  }
  return true;
}
