#include "Subjects.h"

#include <cstdlib>

namespace {

// The variable names another program to start in the subject's place, e.g. a
// script that runs it under a profiler.
std::string executable(const char* variable, const char* standard) {
  const char* other = std::getenv(variable);
  return other && *other ? other : standard;
}

}  // namespace

Subject pluginSubject() {
  return {"plug-in", executable("CORLAVAINE_LOAD_PLUGIN", PluginProcess::kBundledExecutable), true};
}

Subject floorSubject() {
  return {"minimal client", executable("CORLAVAINE_LOAD_FLOOR", CORLAVAINE_MINIMAL_CLIENT), false};
}

PluginProcess::Options startOptions(const Subject& subject, const std::string& home) {
  PluginProcess::Options options;
  options.executable = subject.executable;
  options.environment.emplace_back("HOME", home);
  return options;
}

void closeSession(TestHost& host, PluginSession& session) {
  host.sendClose(1000);
  host.endTcp();
  session.process->waitForExit();
}
