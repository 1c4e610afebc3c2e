#pragma once

#include <cstddef>
#include <string>

#include "Platform/Error.h"
#include "Subjects.h"

// How many colour-key "willAppear" events a run sends, and how many of them
// may wait for their answer at a time.
struct EventCounts {
  std::size_t warmUp = 10'000;     // before the first memory reading
  std::size_t measured = 100'000;  // timed
  std::size_t total = 1'000'000;   // by the second memory reading
  std::size_t window = 64;
};

struct EventFigures {
  double repliesPerSecond = 0;
  double p50Microseconds = 0;
  double p99Microseconds = 0;
  long peakKilobytesAfterWarmUp = 0;
  long peakKilobytesAfterTotal = 0;
  // What the process wrote to its log while it answered; nothing, on this road.
  std::string log;
};

// One process of the subject answering counts.total events, pipelined. Each
// event must be answered by one "setTitle"; the plug-in's must carry the
// event's context.
Result<EventFigures> runEvents(const Subject& subject, const std::string& home,
                               const EventCounts& counts);
