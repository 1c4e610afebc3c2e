#pragma once

#include <string>

#include "Platform/Error.h"

struct StartUpFigures {
  double pluginMilliseconds = 0;
  double floorMilliseconds = 0;
};

// The median time from starting each executable until its registration
// message is in, over `starts` starts of each, taken in turn.
Result<StartUpFigures> runStartUps(const std::string& home, int starts);
