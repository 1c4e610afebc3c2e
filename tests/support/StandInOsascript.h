#pragma once

#include <string>

#include "support/TempFolder.h"

// A program named osascript of the test's own, in a temp folder put first on
// PATH while the object lives; PATH is restored afterwards. Owns the folder.
class StandInOsascript {
 public:
  StandInOsascript();
  ~StandInOsascript();
  StandInOsascript(const StandInOsascript&) = delete;
  StandInOsascript& operator=(const StandInOsascript&) = delete;

  // Writes the program: a /bin/sh script whose shell variable DIR holds the
  // folder, followed by body.
  void shell(const std::string& body) const;
  // The same for Debian's /usr/bin/python3, with the Python variable DIR.
  void python(const std::string& body) const;
  // Writes the file "reply" in the folder, for a body to print with
  // cat "$DIR/reply".
  void reply(const std::string& bytes) const;
  // Leaves only the folder on PATH, so that without a program none is found.
  void pathOfFolderOnly() const;

  const TempFolder& folder() const { return folder_; }

 private:
  void install(const std::string& text) const;

  TempFolder folder_;
  std::string oldPath_;
  bool hadPath_ = false;
};
