#include <unistd.h>

#include <algorithm>
#include <climits>

#include "AppleScript.h"
#include "Platform/Text.h"
#include "Plugin.h"

Color Plugin::color(const std::string& name) const {
  for (const Tag& tag : colorTags()) {
    if (canonicallyEqual(tag.name, name)) return tag.color;
  }
  return Color::Custom;
}

namespace {

// The file URL of a path: an absolute path as it is, a relative one taken
// against the current folder, the empty string as ".".
FileURL fileUrlWithPath(std::string path) {
  std::string relative = path.empty() ? "." : std::move(path);
  if (relative.front() == '/') return relative;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return relative;
  std::string base(cwd);
  if (base.back() != '/') base.push_back('/');
  return base + relative;
}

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

std::optional<std::vector<FileURL>> Plugin::getSelectedFileUrls() const {
  auto result = executeAppleScript(scriptForGettingSelectedFiles());
  if (!result) return std::nullopt;
  std::vector<FileURL> urls;
  for (std::string& path : toStringArray(*result)) urls.push_back(fileUrlWithPath(std::move(path)));
  return urls;
}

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
