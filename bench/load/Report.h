#pragma once

#include <string>
#include <vector>

// The machine a run came from: processors and CPU model.
std::string machineDescription();

// One line of the table: a figure of the plug-in and of its floor, their
// ratio, and the goal when there is one.
struct Row {
  enum class Goal { None, RatioAtLeast, RatioAtMost, PluginAtMost };

  std::string measure;
  double plugin = 0;
  double floor = 0;
  int decimals = 0;
  Goal goal = Goal::None;
  double limit = 0;
};

// Prints the rows as one Markdown table, with whether each goal was met.
void printTable(const std::vector<Row>& rows);
