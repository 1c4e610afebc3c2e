#pragma once

#include <string>

#include "support/TempFolder.h"

// Writes Finder's synced preferences under home with the seven colour names of
// a German Finder ("Rot", "Grün", ...), so that every tag read or written is
// mapped between the languages as on a Mac that is not set to English.
void writeGermanFinderPreferences(const std::string& home);

// A temp home folder holding a German Finder's preferences. Owns the folder.
class GermanHome {
 public:
  GermanHome() { writeGermanFinderPreferences(folder_.path()); }

  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};
