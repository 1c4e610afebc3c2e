/*
 * Creates empty files and puts the same two tags on each, throwing at the first one that can't be
 * created or tagged.
 */
#include "support/TaggedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

TagList benchTags() { return {{Color::Custom, "Work"}, {Color::Blue, "Blue"}}; }

std::vector<std::string> makeTaggedFiles(const std::string& folder, std::size_t count,
                                         const Tagger& tagger) {
  std::vector<std::string> paths;
  paths.reserve(count);
  const TagList tags = benchTags();
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    // Zero padding makes the names sort in creation order up to 999999: i = 12 gives
    // "/file-000012.txt".
    std::snprintf(name, sizeof name, "/file-%06zu.txt", i);
    std::string path = folder + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    close(fd);
    if (Status written = tagger.set(tags, path); !written) {
      throw std::runtime_error("cannot tag " + path + ": " + written.error().description);
    }
    // Moved last, since the error message above still needs path.
    paths.push_back(std::move(path));
  }
  return paths;
}
