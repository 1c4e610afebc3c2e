#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Tags.h"

// The two tags every benchmark file starts with: "Work" without colour, then Blue.
TagList benchTags();

// Makes count empty files in folder (which must exist), each carrying
// benchTags() written through tagger, as the plug-in writes them. Gives their
// paths in order.
std::vector<std::string> makeTaggedFiles(const std::string& folder, std::size_t count,
                                         const Tagger& tagger);
