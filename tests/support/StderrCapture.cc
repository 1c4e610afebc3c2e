/*
 * Points descriptor 2 at a temp file, which also catches writes that bypass stdio, and puts the
 * saved descriptor back at the end.
 */
#include "support/StderrCapture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/corlavaine-stderr-XXXXXX";
  captureFd_ = mkstemp(name);
  if (captureFd_ < 0) throw std::runtime_error("mkstemp failed");
  // The open descriptor keeps the nameless file alive, so nothing needs deleting later.
  unlink(name);
  savedFd_ = dup(2);
  dup2(captureFd_, 2);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(savedFd_, 2);
  close(savedFd_);
  close(captureFd_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset alone, which descriptor 2 shares, so the next write still lands
    // at the end.
    ssize_t n = pread(captureFd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}
