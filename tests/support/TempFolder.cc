/*
 * Makes a uniquely named folder, writes files below it and removes the whole tree at the end.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

TempFolder::TempFolder() {
  auto base = std::filesystem::temp_directory_path() / "corlavaine-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp replaces the X characters in place, so it needs a writable copy ending in a null
  // character.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only folders made by a test would stop the removal.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // Adds the owner's bits and keeps the others. A folder is yielded before the iterator enters
    // it, so its contents become reachable in time.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path target = std::filesystem::path(path_) / name;
  // The name may hold folders: for "a/b.txt", a is made first.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target.string();
}
