/*
 * Turns finished figures into text: one line about the machine, and a table whose ratio and goal
 * columns are worked out row by row while printing.
 */
#include "Report.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

// The verdict for the goal column, empty without a goal. A RatioAtMost row with limit 1.5 and
// ratio 1.62 gives "ratio <= 1.5: MISSED"; PluginAtMost judges the plug-in's own figure and
// ignores the floor.
std::string goalText(const Row& row, double ratio) {
  using Goal = Row::Goal;
  if (row.goal == Goal::None) return {};
  double measured = row.goal == Goal::PluginAtMost ? row.plugin : ratio;
  bool met = row.goal == Goal::RatioAtLeast ? measured >= row.limit : measured <= row.limit;
  char text[64];
  std::snprintf(text, sizeof text, "%s %.*f: %s",
                row.goal == Goal::RatioAtLeast  ? "ratio >="
                : row.goal == Goal::RatioAtMost ? "ratio <="
                                                : "plug-in <=",
                row.goal == Goal::PluginAtMost ? row.decimals : 1, row.limit,
                met ? "met" : "MISSED");
  return text;
}

}  // namespace

std::string machineDescription() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the space after it.
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return "nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model;
}

void printTable(const std::vector<Row>& rows) {
  std::printf("| %-44s | %11s | %11s | %6s | %-22s |\n", "measure", "plug-in", "floor", "ratio",
              "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(13, '-').c_str(),
              std::string(13, '-').c_str(), std::string(8, '-').c_str(),
              std::string(24, '-').c_str());
  for (const Row& row : rows) {
    // A floor of 0 is possible, for instance when its memory did not grow; the ratio then shows as
    // 0.00 instead of a division by zero.
    double ratio = row.floor != 0 ? row.plugin / row.floor : 0;
    std::printf("| %-44s | %11.*f | %11.*f | %6.2f | %-22s |\n", row.measure.c_str(), row.decimals,
                row.plugin, row.decimals, row.floor, ratio, goalText(row, ratio).c_str());
  }
}
