#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Error.h"

// A colour-key press on a selection of files, against the system calls it
// must make per file.
struct KeyPressFigures {
  std::size_t files = 0;
  double pressMilliseconds = 0;      // keyDown until the title behind it is back
  double selectionMilliseconds = 0;  // the selection program alone
  double pluginMicrosecondsPerFile = 0;
  double floorMicrosecondsPerFile = 0;        // all files read, then all written
  double interleavedMicrosecondsPerFile = 0;  // each file read and written in turn
};

// For each count: that many real files carrying two tags each are selected,
// and the red colour key is pressed `presses` times (an even number, so the
// files end as they began); the floor makes the same calls with the same two
// values in turn, in the press's order and, for comparison, file by file.
// Each figure is the median of its runs.
Result<std::vector<KeyPressFigures>> runKeyPresses(const std::string& home,
                                                   const std::vector<std::size_t>& counts,
                                                   int presses);
