#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/PropertyList.h"

// What reading a file's tags attribute may cost: no file system here stores a
// value past 64 KiB, and one of that size holds fewer than 13,200 objects
// when none is shared (past 256 objects each takes a marker, a 2-byte offset
// and a 2-byte reference); so any read costs a few milliseconds and a few
// megabytes.
inline constexpr PropertyListLimits kTagAttributeLimits{uint64_t{64} << 10, uint64_t{1} << 14,
                                                        uint64_t{256} << 10};

// Finder's synced preferences are read once, at start-up, and are larger.
inline constexpr PropertyListLimits kSyncedPreferencesLimits = kDocumentLimits;

// A tag's colour; the raw values are Finder's label numbers.
enum class Color : uint8_t { Custom = 0, Gray, Green, Purple, Blue, Yellow, Red, Orange };

// The colour of a raw value from 0 to 7; no value for any other integer.
std::optional<Color> makeColor(int64_t rawValue);
inline int64_t rawValue(Color color) { return static_cast<int64_t>(color); }

// A tag: a colour and a name; Custom is a name without colour.
struct Tag {
  Color color = Color::Custom;
  std::string name;

  bool operator==(const Tag&) const = default;
};

// Tags in the order they were built; never sorted or de-duplicated unless asked.
using TagList = std::vector<Tag>;

// A file or folder given by its absolute path.
using FileURL = std::string;

// The seven colour tags with their English names, Red first and Gray last.
// Built on first use, never changed.
const TagList& colorTags();

// The tag store: reads and writes a file's tags and maps colour names between
// English and the user's language. Owns the localized names, read once.
class Tagger {
 public:
  // Reads Finder's synced preferences under the home folder for the names.
  Tagger();
  // With the names given, for tests and tools.
  explicit Tagger(TagList localizedColorTags);
  virtual ~Tagger() = default;
  Tagger(const Tagger&) = delete;
  Tagger& operator=(const Tagger&) = delete;

  // Finder's colour tags in the user's language, sorted by colour number.
  const TagList& localizedColorTags() const { return localizedColorTags_; }

  virtual Tag localize(const Tag& tag) const;
  virtual Tag delocalize(const Tag& tag) const;
  // The attribute's value for a tag list: a binary property list of strings.
  virtual Result<std::string> propertyListData(const TagList& tags) const;
  // The tags of an attribute's value; an error only when it is no property list.
  virtual Result<TagList> propertyList(std::string_view data) const;
  // Replaces the file's tags with the list; a failed write leaves the old ones.
  virtual Status set(const TagList& tags, const FileURL& url, bool localization = true) const;
  // The file's tags; the empty list on any failure.
  virtual TagList getTags(const FileURL& url, bool delocalization = true) const;

  // The localized names from Finder's synced preferences; empty on any failure.
  static TagList loadLocalizedColorTags();
  static TagList loadLocalizedColorTags(const std::string& syncedPreferencesPath);
  // Orders tags by colour number; used with a stable sort.
  static bool byColorNumber(const Tag& a, const Tag& b);

 private:
  const TagList localizedColorTags_;
  // Their names in the form that capitalized comparison compares.
  const std::vector<std::string> localizedKeys_;
};
