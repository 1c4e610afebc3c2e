#pragma once

#include <string>
#include <vector>

#include "support/StandInOsascript.h"

// The AppleScript source form of a list of strings, as osascript -s s prints
// it: {"/a/x.txt", "/tmp/y \"z\""}.
std::string appleScriptList(const std::vector<std::string>& items);

// Makes the stand-in osascript report these paths as the selection, until the
// next call; the program reads the reply afresh at every run.
void selectFiles(const StandInOsascript& osascript, const std::vector<std::string>& paths);
