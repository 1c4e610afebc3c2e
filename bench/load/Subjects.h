#pragma once

#include <string>

#include "support/PluginSession.h"

// What answers the host in a run: the bundled plug-in, or the floor's minimal
// client, which is started and registers the same way.
struct Subject {
  const char* name;
  std::string executable;
  // Whether its answers carry the events' contexts; the floor's are fixed.
  bool echoesContexts;
};

Subject pluginSubject();
Subject floorSubject();

// Starts the subject with the host's four options and home as HOME.
PluginProcess::Options startOptions(const Subject& subject, const std::string& home);

// Ends a session as the host ends it: the closing handshake, then the host's
// end of TCP, which a client that waits for it before it exits needs.
void closeSession(TestHost& host, PluginSession& session);
