/*
 * Changes this process's PATH so that a lookup of osascript finds the program written here first.
 * PATH is shared by the whole process, so objects whose lives overlap must end in reverse order.
 */
#include "support/StandInOsascript.h"

#include <stdlib.h>
#include <sys/stat.h>

StandInOsascript::StandInOsascript() {
  if (const char* path = getenv("PATH")) {
    oldPath_ = path;
    // Tells a PATH that was set but empty from one that was not set; the destructor restores each
    // as it was.
    hadPath_ = true;
  }
  setenv("PATH", (folder_.path() + ":" + oldPath_).c_str(), 1);
}

StandInOsascript::~StandInOsascript() {
  if (hadPath_) {
    setenv("PATH", oldPath_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void StandInOsascript::shell(const std::string& body) const {
  install("#!/bin/sh\nDIR='" + folder_.path() + "'\n" + body);
}

void StandInOsascript::python(const std::string& body) const {
  install("#!/usr/bin/python3\nDIR = '" + folder_.path() + "'\n" + body);
}

void StandInOsascript::reply(const std::string& bytes) const { folder_.write("reply", bytes); }

void StandInOsascript::pathOfFolderOnly() const { setenv("PATH", folder_.path().c_str(), 1); }

void StandInOsascript::install(const std::string& text) const {
  chmod(folder_.write("osascript", text).c_str(), 0755);
}
