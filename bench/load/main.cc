// Plays the host to the bundled plug-in and to the floor references in one
// run, and prints one table of the figures and their ratios. A measure, not a
// test: it ends with status 0 whatever the figures are, and 1 only when a run
// could not be made. "--quick" takes smaller counts, for a first look;
// "--events", "--presses" or "--start-up" runs that part alone (for profiling).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EventLoad.h"
#include "KeyPressLoad.h"
#include "Report.h"
#include "StartUpLoad.h"
#include "support/FinderPreferences.h"

namespace {

// The sizes of one run. The defaults make the full run, and quickPlan() replaces all four. Each
// entry of selections is a number of files to select for the key presses, and runKeyPresses makes
// as many files as the largest entry.
struct Plan {
  EventCounts events;
  std::vector<std::size_t> selections = {100, 1'000, 10'000};
  int presses = 10;  // even: the files end as they began
  int starts = 50;
};

Plan quickPlan() {
  Plan plan;
  plan.events = {1'000, 10'000, 50'000, 64};
  // Stops short of 10,000 files, so a quick run has no key-press row with a goal.
  plan.selections = {100, 1'000};
  // Even here too: presses put Red on and take it off in turn, and an odd number would leave it on
  // the files when the next selection starts.
  plan.presses = 4;
  plan.starts = 10;
  return plan;
}

std::string withSeparators(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // digits.size() - i is the number of digits still to come. For 10000 it is 3 at i = 2, which
    // gives 10,000; for 100 it is 3 at i = 0, where the first test keeps a comma from leading.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Gives true and prints the error to stderr when result holds one, so that main can leave with
// status 1; a success prints nothing.
template <class T>
bool failed(const Result<T>& result, const char* what) {
  if (result) return false;
  std::fprintf(stderr, "load: %s: %s\n", what, result.error().description.c_str());
  return true;
}

}  // namespace

// Runs the wanted parts one after another and prints the report only when all of them are through,
// so a part that fails leaves no partial table behind.
int main(int argc, char* argv[]) {
  bool quick = false;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      // Any argument but --quick is taken as the part to run alone. The last one wins, and --quick
      // may stand before or after it.
      only = argv[i];
    }
  }
  const Plan plan = quick ? quickPlan() : Plan{};
  auto wanted = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
  // Owns the folder whose path every part gets as its home, so it has to outlive them all.
  GermanHome home;

  // Both start with default figures, because value() is read below even when the events part is
  // left out.
  Result<EventFigures> plugin = EventFigures{}, floor = EventFigures{};
  if (wanted("--events")) {
    // Progress goes to stderr, so that stdout carries the report alone.
    std::fprintf(stderr, "load: events, plug-in\n");
    plugin = runEvents(pluginSubject(), home.path(), plan.events);
    if (failed(plugin, "events")) return 1;
    std::fprintf(stderr, "load: events, minimal client\n");
    floor = runEvents(floorSubject(), home.path(), plan.events);
    if (failed(floor, "events")) return 1;
  }
  // Stays empty when the part is left out, so the loops over it below need no wanted() test.
  Result<std::vector<KeyPressFigures>> presses = std::vector<KeyPressFigures>{};
  if (wanted("--presses")) {
    std::fprintf(stderr, "load: key presses\n");
    presses = runKeyPresses(home.path(), plan.selections, plan.presses);
    if (failed(presses, "key presses")) return 1;
  }
  Result<StartUpFigures> starts = StartUpFigures{};
  if (wanted("--start-up")) {
    std::fprintf(stderr, "load: start-up\n");
    starts = runStartUps(home.path(), plan.starts);
    if (failed(starts, "start-up")) return 1;
  }

  using Goal = Row::Goal;
  std::vector<Row> rows;
  const auto& p = plugin.value();
  const auto& f = floor.value();
  if (wanted("--events")) {
    rows.push_back({"events: replies/s (" + withSeparators(plan.events.measured) + ", " +
                        std::to_string(plan.events.window) + " in flight)",
                    p.repliesPerSecond, f.repliesPerSecond, 0, Goal::RatioAtLeast, 1.0});
    // The latency rows name no goal and so keep Row's default, None.
    rows.push_back({"events: p50 latency (us)", p.p50Microseconds, f.p50Microseconds, 1});
    rows.push_back({"events: p99 latency (us)", p.p99Microseconds, f.p99Microseconds, 1});
  }
  for (const auto& press : presses.value()) {
    // The goal is set for the largest selection, ten thousand files.
    bool goal = press.files == 10'000;
    // The selection program's time is already taken off the plug-in's figure: a press of 50 ms
    // with a selection of 30 ms over 10,000 files leaves 20 ms, or 2 us per file.
    rows.push_back({"key press, N=" + withSeparators(press.files) + ": us per file",
                    press.pluginMicrosecondsPerFile, press.floorMicrosecondsPerFile, 2,
                    goal ? Goal::RatioAtMost : Goal::None, 1.3});
  }
  if (wanted("--start-up")) {
    rows.push_back({"start-up to registration (ms, median of " + std::to_string(plan.starts) + ")",
                    starts.value().pluginMilliseconds, starts.value().floorMilliseconds, 2,
                    Goal::RatioAtMost, 1.3});
  }
  if (wanted("--events")) {
    rows.push_back({"VmHWM after " + withSeparators(plan.events.warmUp) + " events (kB)",
                    static_cast<double>(p.peakKilobytesAfterWarmUp),
                    static_cast<double>(f.peakKilobytesAfterWarmUp), 0, Goal::RatioAtMost, 1.5});
    rows.push_back({"VmHWM after " + withSeparators(plan.events.total) + " events (kB)",
                    static_cast<double>(p.peakKilobytesAfterTotal),
                    static_cast<double>(f.peakKilobytesAfterTotal), 0, Goal::RatioAtMost, 1.5});
    // The limit is on the plug-in's own growth, 1024 kB, and not on a ratio, since a floor that
    // grows by 0 kB gives nothing to divide by.
    rows.push_back({"VmHWM growth between the two (kB)",
                    static_cast<double>(p.peakKilobytesAfterTotal - p.peakKilobytesAfterWarmUp),
                    static_cast<double>(f.peakKilobytesAfterTotal - f.peakKilobytesAfterWarmUp), 0,
                    Goal::PluginAtMost, 1024});
  }

  std::printf("Machine: %s\n\n", machineDescription().c_str());
  printTable(rows);
  if (!p.log.empty()) {
    // For a log without a newline, find gives npos and substr takes the whole log.
    std::printf("\nThe plug-in wrote %zu bytes to its log while it answered, the first line:\n%s\n",
                p.log.size(), p.log.substr(0, p.log.find('\n')).c_str());
  }
  if (!presses.value().empty()) {
    std::printf("\nKey press: median of %d presses, less the selection program alone:\n",
                plan.presses);
  }
  for (const auto& press : presses.value()) {
    std::printf(
        "  N=%s: press %.2f ms, selection program %.2f ms; floor file by file %.2f us per file\n",
        withSeparators(press.files).c_str(), press.pressMilliseconds, press.selectionMilliseconds,
        press.interleavedMicrosecondsPerFile);
  }
  return 0;
}
