#include "Plugin.h"

#include <algorithm>

#include "Platform/Text.h"

Color Plugin::color(const std::string& name) const {
  for (const Tag& tag : colorTags()) {
    if (canonicallyEqual(tag.name, name)) return tag.color;
  }
  return Color::Custom;
}

std::optional<std::vector<FileURL>> Plugin::getSelectedFileUrls() const { return std::nullopt; }

namespace {

// The names of a tag list in canonical form, sorted, so that canonically equal
// names sort and compare alike.
std::vector<std::string> sortedNames(const TagList& tags) {
  std::vector<std::string> names;
  names.reserve(tags.size());
  for (const Tag& tag : tags) names.push_back(canonicalForm(tag.name));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TagList Plugin::getCommonTags(const std::vector<FileURL>& files) const {
  if (files.empty()) return {};
  std::vector<TagList> tagsOfFiles;
  tagsOfFiles.reserve(files.size());
  for (const FileURL& file : files) tagsOfFiles.push_back(tagger().getTags(file));

  const auto firstNames = sortedNames(tagsOfFiles.front());
  for (const TagList& tags : tagsOfFiles) {
    if (sortedNames(tags) != firstNames) return {};
  }
  return tagsOfFiles.front();
}

void Plugin::setTags(const TagList& tags, const std::vector<FileURL>& files) const {
  // A file that cannot be written is skipped; the others still get the list.
  for (const FileURL& file : files) (void)tagger().set(tags, file);
}
