/*
 * Builds Finder's preferences as nested dictionaries in memory, encodes them as a binary property
 * list and writes the bytes to the place under home where the plug-in's colour names are loaded
 * from. A failure to encode or write is thrown as std::runtime_error.
 */
#include "support/FinderPreferences.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Platform/PropertyList.h"
#include "support/BinaryPropertyListWriter.h"

namespace {

using Entry = PropertyListValue::Entry;

PropertyListValue dictionary(std::vector<Entry> entries) {
  return PropertyListValue::makeDictionary(std::move(entries));
}

}  // namespace

void writeGermanFinderPreferences(const std::string& home) {
  const std::pair<const char*, int> names[] = {{"Grau", 1}, {"Grün", 2}, {"Lila", 3},  {"Blau", 4},
                                               {"Gelb", 5}, {"Rot", 6},  {"Orange", 7}};
  std::vector<PropertyListValue> tags;
  for (const auto& [name, label] : names) {
    tags.push_back(dictionary({{"l", PropertyListValue::makeInteger(label)},
                               {"n", PropertyListValue::makeString(name)}}));
  }
  // The names sit four keys deep: values, FinderTagDict, value, FinderTags. The tags vector is
  // moved in and not used again.
  auto root = dictionary(
      {{"values",
        dictionary(
            {{"FinderTagDict",
              dictionary({{"value", dictionary({{"FinderTags", PropertyListValue::makeArray(
                                                                   std::move(tags))}})}})}})}});
  auto bytes = writeBinaryPropertyList(root);
  // Checked before the disk is touched, so a failed encoding leaves an earlier file as it was.
  if (!bytes)
    throw std::runtime_error("cannot write Finder's preferences: " + bytes.error().description);

  std::filesystem::path path = std::filesystem::path(home) / "Library/SyncedPreferences";
  // The stream below creates no folders itself; folders that already exist are no error here.
  std::filesystem::create_directories(path);
  std::ofstream out(path / "com.apple.finder.plist", std::ios::binary | std::ios::trunc);
  out.write(bytes.value().data(), static_cast<std::streamsize>(bytes.value().size()));
  if (!out) throw std::runtime_error("cannot write Finder's preferences under " + home);
}
