#include "Tags.h"

#include <algorithm>
#include <charconv>

#include "Platform/ExtendedAttributes.h"
#include "Platform/FileRead.h"
#include "Platform/HomeFolder.h"
#include "Platform/Text.h"

std::optional<Color> makeColor(int64_t rawValue) {
  // The cast turns a negative number into a huge one, -1 into 2^64 - 1, so a single comparison
  // rejects both ends of the range.
  if (static_cast<uint64_t>(rawValue) > static_cast<uint64_t>(Color::Orange)) return std::nullopt;
  return static_cast<Color>(rawValue);
}

const TagList& colorTags() {
  // The order matters: a colour wheel key without its own settings steps through the tags in this
  // sequence.
  static const TagList table = {
      {Color::Red, "Red"},     {Color::Orange, "Orange"}, {Color::Yellow, "Yellow"},
      {Color::Green, "Green"}, {Color::Blue, "Blue"},     {Color::Purple, "Purple"},
      {Color::Gray, "Gray"},
  };
  return table;
}

namespace {

constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";
constexpr std::string_view kSyncedPreferences = "/Library/SyncedPreferences/com.apple.finder.plist";
constexpr std::string_view kFinderTagsPath[] = {"values", "FinderTagDict", "value", "FinderTags"};

using Kind = PropertyListValue::Kind;

std::vector<std::string> comparisonKeys(const TagList& tags) {
  std::vector<std::string> keys;
  keys.reserve(tags.size());
  for (const Tag& tag : tags) keys.push_back(capitalizedKey(tag.name));
  return keys;
}

const std::vector<std::string>& colorTagKeys() {
  static const std::vector<std::string> keys = comparisonKeys(colorTags());
  return keys;
}

// The result points into tags, so it must not outlive that list.
const Tag* firstOfColor(const TagList& tags, Color color) {
  auto it = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.color == color; });
  return it == tags.end() ? nullptr : &*it;
}

// The first of tags whose name equals name in capitalized comparison; keys are
// the tags' comparison keys.
const Tag* firstNamed(const TagList& tags, const std::vector<std::string>& keys,
                      std::string_view name) {
  auto it = std::find_if(keys.begin(), keys.end(),
                         [&](const std::string& key) { return hasCapitalizedKey(name, key); });
  return it == keys.end() ? nullptr : &tags[static_cast<size_t>(it - keys.begin())];
}

// An optional sign and one or more ASCII digits, nothing else, within 64 bits.
std::optional<int64_t> decimalNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // Parsing as unsigned accepts no further sign, so "+-5" fails here, and the check of end refuses
  // trailing text such as "6x".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic avoids
    // signed overflow for that smallest value.
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// The name up to the first line feed; the colour from the text up to the next one.
Tag tagFromString(std::string_view text) {
  size_t first = text.find('\n');
  if (first == std::string_view::npos) return Tag{Color::Custom, std::string(text)};
  std::string_view second = text.substr(first + 1);
  // Without a second line feed, find gives npos and substr keeps all the rest. "Work\n3\nx" is
  // read as the name "Work" and the number 3.
  second = second.substr(0, second.find('\n'));
  Color color = Color::Custom;
  if (auto number = decimalNumber(second)) color = makeColor(*number).value_or(Color::Custom);
  return Tag{color, std::string(text.substr(0, first))};
}

// Makes the tags of an attribute's strings as the reader takes them.
class TagListSink final : public StringArraySink {
 public:
  void reserve(size_t count) override { tags.reserve(count); }
  void append(std::string_view text) override { tags.push_back(tagFromString(text)); }

  TagList tags;
};

std::string tagString(const Tag& tag) {
  std::string text;
  text.reserve(tag.name.size() + 2);
  text.append(tag.name).push_back('\n');
  int64_t raw = rawValue(tag.color);
  if (raw >= 0 && raw <= 9) {
    text.push_back(static_cast<char>('0' + raw));
  } else {
    text.append(std::to_string(raw));
  }
  return text;
}

// An entry of Finder's list: exactly "n", a string, and "l", a label from 1 to 7.
std::optional<Tag> finderTag(const PropertyListValue& entry) {
  // With exactly two keys required and both looked up below, an entry carrying anything extra is
  // passed over.
  if (entry.dictionary.size() != 2) return std::nullopt;
  const PropertyListValue* name = entry.find("n");
  if (!name || !name->is(Kind::String)) return std::nullopt;
  const PropertyListValue* label = entry.find("l");
  if (!label || !label->is(Kind::Integer)) return std::nullopt;
  if (label->integer < 1 || label->integer > 7) return std::nullopt;
  return Tag{static_cast<Color>(label->integer), name->string};
}

}  // namespace

Tagger::Tagger() : Tagger(loadLocalizedColorTags()) {}

// The keys are built from the member, as the parameter has been moved from by then. Members
// initialize in declaration order, so localizedColorTags_ must stay declared before
// localizedKeys_.
Tagger::Tagger(TagList localizedColorTags)
    : localizedColorTags_(std::move(localizedColorTags)),
      localizedKeys_(comparisonKeys(localizedColorTags_)) {}

Tag Tagger::localize(const Tag& tag) const {
  // The name decides whether to translate, the colour which name comes back: with a Finder entry
  // "Rot" for Red, the tag Red "red" becomes "Rot". A tag named otherwise keeps its name whatever
  // its colour.
  if (!firstNamed(colorTags(), colorTagKeys(), tag.name)) return tag;
  const Tag* localized = firstOfColor(localizedColorTags_, tag.color);
  return localized ? Tag{tag.color, localized->name} : tag;
}

Tag Tagger::delocalize(const Tag& tag) const {
  if (!firstNamed(localizedColorTags_, localizedKeys_, tag.name)) return tag;
  // Color::Custom has no row in colorTags(), so such a tag comes back unchanged even when its name
  // is in Finder's list.
  const Tag* english = firstOfColor(colorTags(), tag.color);
  return english ? Tag{tag.color, english->name} : tag;
}

Result<std::string> Tagger::propertyListData(const TagList& tags) const {
  std::vector<std::string> strings;
  strings.reserve(tags.size());
  for (const Tag& tag : tags) strings.push_back(tagString(tag));
  return writeBinaryStringArray(strings);
}

Result<TagList> Tagger::propertyList(std::string_view data) const {
  TagListSink sink;
  auto isStringArray = readStringArray(data, kTagAttributeLimits, sink);
  if (!isStringArray) return isStringArray.error();
  // A list of another shape holds no tags.
  if (!isStringArray.value()) return TagList{};
  return std::move(sink.tags);
}

// The file's old tags are not cleared first: the write below replaces the
// whole value, and a failed write then leaves the old tags whole.
Status Tagger::set(const TagList& tags, const FileURL& url, bool localization) const {
  TagList stored;
  stored.reserve(tags.size());
  for (const Tag& tag : tags) stored.push_back(localization ? localize(tag) : tag);
  auto data = propertyListData(stored);
  // An encoding failure returns before the file is touched.
  if (!data) return data.error();
  return writeExtendedAttribute(url, kTagsAttribute, data.value());
}

TagList Tagger::getTags(const FileURL& url, bool delocalization) const {
  auto data = readExtendedAttribute(url, kTagsAttribute);
  // A missing attribute and a failed read look the same to the caller: no tags.
  if (!data) return {};
  auto tags = propertyList(data.value());
  if (!tags) return {};
  if (delocalization) {
    for (Tag& tag : tags.value()) tag = delocalize(tag);
  }
  return std::move(tags.value());
}

TagList Tagger::loadLocalizedColorTags() {
  auto home = homeFolder();
  // With an empty list, localize and delocalize return each tag unchanged.
  if (!home) return {};
  return loadLocalizedColorTags(*home + std::string(kSyncedPreferences));
}

TagList Tagger::loadLocalizedColorTags(const std::string& syncedPreferencesPath) {
  auto bytes = readWholeFile(syncedPreferencesPath, kSyncedPreferencesLimits.inputBytes);
  if (!bytes) return {};
  auto root = readPropertyList(bytes.value(), kSyncedPreferencesLimits);
  if (!root) return {};
  const PropertyListValue* value = &root.value();
  for (std::string_view key : kFinderTagsPath) {
    value = value->find(key);
    if (!value) return {};
  }
  if (!value->is(Kind::Array)) return {};
  TagList tags;
  for (const PropertyListValue& entry : value->array) {
    if (!entry.is(Kind::Dictionary)) return {};
    if (auto tag = finderTag(entry)) tags.push_back(std::move(*tag));
  }
  std::stable_sort(tags.begin(), tags.end(), byColorNumber);
  return tags;
}

bool Tagger::byColorNumber(const Tag& a, const Tag& b) {
  return rawValue(a.color) < rawValue(b.color);
}
