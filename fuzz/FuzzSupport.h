#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Tags.h"

// Helpers the fuzz targets share: each target is one process that keeps its
// scratch files in one folder for its whole run.

// A fresh folder under /tmp, removed when the process exits normally; one
// that ends in a finding leaves it behind.
inline std::string makeFuzzFolder() {
  char pattern[] = "/tmp/corlavaine-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) abort();
  static std::vector<std::string>* folders = [] {
    auto* list = new std::vector<std::string>();
    atexit([] {
      std::error_code ignored;
      for (const auto& folder : *folders) std::filesystem::remove_all(folder, ignored);
    });
    return list;
  }();
  folders->push_back(made);
  return made;
}

// Replaces the file's contents with the bytes.
inline void writeFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A broken invariant: libFuzzer keeps the input as a finding.
[[noreturn]] inline void invariantBroken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

// Finder's colour names of a German user, sorted by colour number, with a
// second name for red, so that both mappings find names to change.
inline TagList germanColorTags() {
  return {{Color::Gray, "Grau"},   {Color::Green, "Grün"},   {Color::Purple, "Lila"},
          {Color::Blue, "Blau"},   {Color::Yellow, "Gelb"},  {Color::Red, "Rot"},
          {Color::Red, "Wichtig"}, {Color::Orange, "Orange"}};
}
