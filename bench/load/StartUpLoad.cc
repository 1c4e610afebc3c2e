/*
 * Times single starts, alternating between the plug-in and the minimal client so that a drift in
 * the machine's load falls on both alike, and reduces each series to its median.
 */
#include "StartUpLoad.h"

#include <chrono>
#include <vector>

#include "Statistics.h"
#include "Subjects.h"
#include "support/PluginSession.h"

namespace {

// The clock starts once the host exists and stops at the registration's own receive time, so
// building the host isn't counted.
Result<double> startOnce(const Subject& subject, const std::string& home) {
  TestHost host;
  const auto start = std::chrono::steady_clock::now();
  auto session = startRegisteredPlugin(host, startOptions(subject, home));
  if (!session) return Error{std::string(subject.name) + ": " + session.error().description};
  return std::chrono::duration<double, std::milli>(session.value().registration->received - start)
      .count();
}

}  // namespace

Result<StartUpFigures> runStartUps(const std::string& home, int starts) {
  std::vector<double> plugin, floor;
  for (int i = 0; i < starts; ++i) {
    auto a = startOnce(pluginSubject(), home);
    if (!a) return a.error();
    plugin.push_back(a.value());
    auto b = startOnce(floorSubject(), home);
    if (!b) return b.error();
    floor.push_back(b.value());
  }
  return StartUpFigures{median(plugin), median(floor)};
}
