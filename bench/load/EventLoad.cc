/*
 * Drives one started process through up to three stretches of events on a single connection: a
 * warm-up whose timings are dropped, the measured stretch, and the rest up to the total. Event
 * numbers run on from one stretch to the next, and answers are matched to events by position and,
 * where the subject echoes contexts, by context too. Peak memory is read after the first stretch
 * and after the last, while the session is still open, since the process's status can't be read
 * once it is gone. The first error ends the run.
 */
#include "EventLoad.h"

#include <chrono>
#include <vector>

#include "HostEvents.h"
#include "ProcessStatus.h"
#include "Statistics.h"
#include "support/PluginSession.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pipeline {
  TestHost& host;
  // At least 1: with 0 nothing would be sent and the loop in pipeline would never end.
  std::size_t window;
  bool checkContexts;
};

struct PipelineRun {
  double seconds = 0;
  std::vector<double> latencies;  // microseconds, in event order
};

// Sends events first to first + count - 1, never more than the window
// unanswered, and takes one answer per event in order.
Result<PipelineRun> pipeline(const Pipeline& p, std::size_t first, std::size_t count) {
  PipelineRun run;
  run.latencies.reserve(count);
  std::vector<Clock::time_point> sentAt(count);
  std::size_t sent = 0, answered = 0;
  std::string batch;
  const auto start = Clock::now();
  auto lastAnswer = start;
  while (answered < count) {
    batch.clear();
    std::size_t from = sent;
    // Tops the window up: with a window of 64, the first pass sends 64 events, and after 10
    // answers the next pass sends 10 more.
    while (sent < count && sent - answered < p.window) {
      batch += TestHost::encodeFrame(kText, willAppearEvent(first + sent));
      ++sent;
    }
    if (!batch.empty()) {
      // One time stamp for the whole batch, taken before the send, so the latencies include the
      // sending itself.
      auto now = Clock::now();
      for (std::size_t i = from; i < sent; ++i) sentAt[i] = now;
      if (!p.host.sendRaw(batch)) return Error{"the host could not send"};
    }
    // Every answer that is in, at least one.
    for (auto wait = TestHost::kWait; answered < sent; wait = TestHost::Duration(0)) {
      auto frame = p.host.receiveFrame(wait);
      if (!frame) {
        // Only the first wait of a pass may be long; finding nothing on a zero wait just means it
        // is time to refill the window.
        if (wait == TestHost::Duration(0)) break;
        return Error{"no answer to event " + std::to_string(first + answered)};
      }
      if (frame->payload.find("\"setTitle\"") == std::string::npos ||
          (p.checkContexts &&
           frame->payload.find(contextOf(first + answered)) == std::string::npos)) {
        return Error{"event " + std::to_string(first + answered) + " got " + frame->payload};
      }
      run.latencies.push_back(
          std::chrono::duration<double, std::micro>(frame->received - sentAt[answered]).count());
      lastAnswer = frame->received;
      ++answered;
    }
  }
  run.seconds = std::chrono::duration<double>(lastAnswer - start).count();
  return run;
}

Result<long> peakOf(const PluginSession& session) {
  auto peak = peakResidentKilobytes(session.process->pid());
  if (!peak) return Error{"no VmHWM for the process"};
  return *peak;
}

}  // namespace

Result<EventFigures> runEvents(const Subject& subject, const std::string& home,
                               const EventCounts& counts) {
  TestHost host;
  auto session = startRegisteredPlugin(host, startOptions(subject, home));
  if (!session) return Error{std::string(subject.name) + ": " + session.error().description};
  Pipeline p{host, counts.window, subject.echoesContexts};
  EventFigures figures;

  auto warmUp = pipeline(p, 0, counts.warmUp);
  if (!warmUp) return warmUp.error();
  auto peak = peakOf(session.value());
  if (!peak) return peak.error();
  figures.peakKilobytesAfterWarmUp = peak.value();

  auto measured = pipeline(p, counts.warmUp, counts.measured);
  if (!measured) return measured.error();
  figures.repliesPerSecond = static_cast<double>(counts.measured) / measured.value().seconds;
  figures.p50Microseconds = percentile(measured.value().latencies, 0.50);
  figures.p99Microseconds = percentile(measured.value().latencies, 0.99);

  // By default 10,000 + 100,000 events are done here, which leaves 890,000 for the untimed rest.
  std::size_t done = counts.warmUp + counts.measured;
  if (counts.total > done) {
    auto rest = pipeline(p, done, counts.total - done);
    if (!rest) return rest.error();
  }
  peak = peakOf(session.value());
  if (!peak) return peak.error();
  figures.peakKilobytesAfterTotal = peak.value();
  // Copied before the session closes, so output written during shutdown stays out.
  figures.log = session.value().process->standardError();

  closeSession(host, session.value());
  return figures;
}
