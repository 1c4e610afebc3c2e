#pragma once

#include <string>

// Redirects this process's standard error (file descriptor 2) into a temp file
// while alive, so a test can read what the system log wrote.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error since the capture began.
  std::string text() const;

 private:
  int savedFd_ = -1;
  int captureFd_ = -1;
};
