#include "Platform/WebSocketClient.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/TestHost.h"
#include "support/WebSocketKey.h"

namespace {

using namespace std::chrono_literals;

// One callback as the client raised it.
struct Event {
  // The default matters: socketOpened() records a plain Event{} and relies on it meaning opened.
  enum Kind { opened, received, failed, closed } kind = opened;
  WebSocketMessage message;
  std::string error;
  int code = 0;
  std::optional<std::string> reason;
  bool clean = false;
};

// Used in assertion messages; it gives sizes instead of payloads, so a failure with a large
// message stays readable.
std::string show(const Event& event) {
  switch (event.kind) {
    case Event::opened:
      return "opened";
    case Event::received:
      return std::string(event.message.binary ? "binary " : "text ") +
             std::to_string(event.message.data.size()) + " bytes";
    case Event::failed:
      return "failed: " + event.error;
    case Event::closed:
      return "closed " + std::to_string(event.code) + " " + event.reason.value_or("(none)") +
             (event.clean ? " clean" : " unclean");
  }
  return "?";
}

std::string show(const std::vector<Event>& events) {
  std::string text;
  for (const auto& event : events) text.append("[").append(show(event)).append("] ");
  return text;
}

// Records every callback; the test thread waits on it while the client runs
// on the fixture's io_context thread.
class RecordingDelegate : public WebSocketDelegate {
 public:
  void socketOpened() override { record(Event{}); }
  void socketReceivedMessage(const WebSocketMessage& message) override {
    Event event;
    event.kind = Event::received;
    event.message = message;
    record(event);
  }
  void socketFailedWithError(const Error& error) override {
    Event event;
    event.kind = Event::failed;
    event.error = error.description;
    record(event);
  }
  void socketClosedWithCode(int code, const std::optional<std::string>& reason,
                            bool clean) override {
    Event event;
    event.kind = Event::closed;
    event.code = code;
    event.reason = reason;
    event.clean = clean;
    record(event);
  }

  // Counts all events since the delegate was made, not new ones: after connect() has seen the
  // first event, the next one is awaited with 2. It returns false on timeout and at once when
  // enough events are already there.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = TestHost::kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // Returns a copy, so the test can inspect it without the lock while the io_context thread goes
  // on recording.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Runs on the io_context thread after each recorded callback.
  std::function<void(const Event&)> after;

 private:
  // Stores the event and wakes the waiter first, then runs the hook. The waiter may therefore wake
  // before the hook has finished its work.
  void record(Event event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    }
    // The lock is already released here, so a hook may call events() or destroy the client without
    // blocking on the mutex.
    if (after) after(event);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The client runs on an io_context of its own thread, as on the main run
// loop; the test plays the host on its own thread and touches the client only
// through onClient.
class WebSocketClientTest : public ::testing::Test {
 protected:
  // The order matters. The client is destroyed on its own thread while that thread still runs,
  // then the loop is stopped and joined. Joining has to come last but before the members go,
  // because run() uses io and destroying a joinable std::thread terminates the program.
  ~WebSocketClientTest() override {
    onClient([&] { client.reset(); });
    work.reset();
    io.stop();
    runner.join();
  }

  // Runs the call on the client's thread and waits for it.
  void onClient(const std::function<void()>& call) {
    std::promise<void> done;
    boost::asio::post(io, [&] {
      call();
      done.set_value();
    });
    done.get_future().wait();
  }

  // The long default keeps the handshake timeout out of tests that are not about it. The delegate
  // is set before open() in the same task, so no callback can come before it is in place.
  void open(const std::string& url, std::chrono::milliseconds timeout = 60s) {
    onClient([&] {
      client = makeWebSocketClient(io, url, timeout);
      client->setDelegate(&delegate);
      client->open();
    });
  }
  void open() { open("ws://127.0.0.1:" + std::to_string(host.port())); }

  // Opens the client and completes the handshake.
  void connect() {
    open();
    ASSERT_TRUE(host.completeHandshake());
    ASSERT_TRUE(delegate.waitFor(1));
    // Tests that call connect() count from here: one event is already recorded, so the first
    // message is event 1.
    ASSERT_EQ(delegate.events()[0].kind, Event::opened);
  }

  // Opens a client for one case of a table, against its own host and delegate.
  void openCase(TestHost& caseHost, RecordingDelegate& caseDelegate) {
    onClient([&] {
      client = makeWebSocketClient(io, "ws://127.0.0.1:" + std::to_string(caseHost.port()));
      client->setDelegate(&caseDelegate);
      client->open();
    });
  }

  // Opens the case's client and waits until its request has reached the host.
  bool openCaseUntilRequest(TestHost& caseHost, RecordingDelegate& caseDelegate) {
    // Only starts the client; the two waits that follow run in this order and stop at the first
    // that fails.
    openCase(caseHost, caseDelegate);
    return caseHost.acceptConnection() && caseHost.waitForRequest();
  }

  // Drops the client of a case before the case's delegate goes away.
  struct CaseEnd {
    WebSocketClientTest* test;
    ~CaseEnd() {
      test->onClient([this] { test->client.reset(); });
    }
  };

  // Goes through onClient(), so it is for the test thread only; hooks on the client's thread call
  // client->send() directly.
  Status send(std::string_view bytes) {
    Status status;
    onClient([&] { status = client->send(bytes); });
    return status;
  }

  // Waits a little to show that no further callback comes.
  std::vector<Event> settledEvents() {
    std::this_thread::sleep_for(200ms);
    // The empty task runs behind handlers that were already queued, so a callback in progress,
    // along with its hook, has ended before the events are copied.
    onClient([] {});
    return delegate.events();
  }

  boost::asio::io_context io;
  // Keeps run() from returning while nothing is pending, as before the first client is opened.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // The thread starts during member initialisation, so io and work have to be declared above it.
  // Host, delegate and client may follow, since nothing uses them until a test posts a task.
  std::thread runner{[this] { io.run(); }};
  TestHost host;
  RecordingDelegate delegate;
  std::unique_ptr<WebSocketClient> client;
};

TEST_F(WebSocketClientTest, HandshakeCarriesExactlyTheFields) {
  open();
  ASSERT_TRUE(host.acceptConnection());
  auto request = host.waitForRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requestLine, "GET / HTTP/1.1");
  std::string port = std::to_string(host.port());
  // The comparison covers the whole list, so a missing, additional or reordered field fails. The
  // key differs per connection, so it is taken from the request itself and its form is checked
  // separately.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "127.0.0.1:" + port},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", request->field("Sec-WebSocket-Key").value_or("")},
      {"Sec-WebSocket-Version", "13"},
      {"Origin", "http://127.0.0.1:" + port},
  };
  EXPECT_EQ(request->fields, want);
  auto key = request->field("Sec-WebSocket-Key").value_or("");
  // Base64 turns each 3 bytes into 4 characters, padded at the end: 16 bytes make 6 groups, so 24
  // characters.
  EXPECT_EQ(key.size(), 24u) << key;
  auto keyBytes = base64Decode(key);
  ASSERT_TRUE(keyBytes) << key;
  EXPECT_EQ(keyBytes->size(), 16u);

  // Each connection draws a fresh key.
  TestHost second;
  std::unique_ptr<WebSocketClient> other;
  // This client opens without a delegate, as only its request is of interest. It is a local of the
  // test, so it has to be reset through onClient() before the test ends.
  onClient([&] {
    other = makeWebSocketClient(io, "ws://127.0.0.1:" + std::to_string(second.port()));
    other->open();
  });
  ASSERT_TRUE(second.acceptConnection());
  auto secondRequest = second.waitForRequest();
  ASSERT_TRUE(secondRequest);
  EXPECT_NE(secondRequest->field("Sec-WebSocket-Key"), key);
  onClient([&] { other.reset(); });
}

TEST_F(WebSocketClientTest, OpensThenDeliversMessagesInOrder) {
  connect();
  // The length is spelled out because the literal begins with a zero byte: three escaped bytes, a
  // space and "two" make 7. Without it the string would end up empty.
  std::string binary("\x00\x01\xff two", 7);
  ASSERT_TRUE(host.sendText("one"));
  ASSERT_TRUE(host.sendBinary(binary));
  // A ping between the fragments of a message: answered, never delivered.
  ASSERT_TRUE(host.sendRaw(TestHost::encodeFrame(kText, "thr", false)));
  // Control frames may come between the fragments of a message, so the client has to keep the
  // collected "thr" while it answers, and still deliver "three" as one message.
  ASSERT_TRUE(host.sendPing("are you there"));
  ASSERT_TRUE(host.sendRaw(TestHost::encodeFrame(kContinuation, "ee", true)));
  ASSERT_TRUE(host.sendText(""));
  ASSERT_TRUE(host.sendText("caf\xc3\xa9"));

  // The opening plus five messages; the ping adds no event, and the two fragments count as one.
  ASSERT_TRUE(delegate.waitFor(6)) << show(delegate.events());
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 6u) << show(events);
  struct Want {
    bool binary;
    std::string data;
  } want[] = {
      {false, "one"}, {true, binary}, {false, "three"}, {false, ""}, {false, "caf\xc3\xa9"}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // Event 0 is the opening, so message i is event i + 1.
    EXPECT_EQ(events[i + 1].kind, Event::received) << i;
    EXPECT_EQ(events[i + 1].message.binary, want[i].binary) << i;
    EXPECT_EQ(events[i + 1].message.data, want[i].data) << i;
  }
  // The test sends nothing through the client, so the first frame the host reads has to be the
  // pong, with the ping's payload copied into it.
  auto pong = host.receiveFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, kPong);
  EXPECT_EQ(pong->payload, "are you there");
}

TEST_F(WebSocketClientTest, FramesInTheSameSegmentAsTheAnswerAreKept) {
  open();
  ASSERT_TRUE(host.acceptConnection());
  auto request = host.waitForRequest();
  ASSERT_TRUE(request);
  // Everything goes out in a single write, so the client's read of the answer can also take in
  // bytes of the frames behind it. Those bytes must reach the frame parser and not be dropped with
  // the header buffer.
  ASSERT_TRUE(host.sendRaw(TestHost::upgradeResponse(*request) +
                           TestHost::encodeFrame(kText, "first") +
                           TestHost::encodeFrame(kBinary, "second")));
  ASSERT_TRUE(delegate.waitFor(3));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 3u) << show(events);
  EXPECT_EQ(events[0].kind, Event::opened);
  EXPECT_EQ(events[1].message.data, "first");
  EXPECT_EQ(events[2].message.data, "second");
}

TEST_F(WebSocketClientTest, SendsEachMessageAsOneMaskedBinaryFrameInOrder) {
  connect();
  std::vector<std::string> messages;
  // The sizes sit on the edges of the frame length encoding: up to 125 fits the 7-bit field, 126
  // to 65535 needs the 16-bit form, and 65536 upwards the 64-bit form. The final 3 shows that a
  // short message still comes through after a large one.
  for (std::size_t size : {0, 1, 125, 126, 127, 65535, 65536, 1 << 20, 3}) {
    std::string message(size, '\0');
    // The pattern depends on position and size, so shifted, swapped or wrongly unmasked bytes show
    // up. For size 3 the bytes are 3, 10 and 17; a run repeats only after 256 bytes.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 7 + size);
    messages.push_back(message);
  }
  for (int i = 0; i < 500; ++i) messages.push_back("{\"n\": " + std::to_string(i) + "}");

  // All sends happen in one task, so no other handler of the io_context runs between them and the
  // client has to cope with 509 messages handed over in one go.
  onClient([&] {
    for (const auto& message : messages) {
      // The client keeps its own copy: the caller's bytes change at once.
      std::string scratch = message;
      ASSERT_TRUE(client->send(scratch));
      scratch.assign(scratch.size(), 'x');
    }
  });
  auto frames = host.receiveFrames(messages.size());
  ASSERT_EQ(frames.size(), messages.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].opcode, kBinary) << i;
    EXPECT_TRUE(frames[i].complete()) << i;
    EXPECT_TRUE(frames[i].masked) << i;
    EXPECT_EQ(frames[i].payload, messages[i]) << i;
  }
}

// Answers made while a burst of messages is handled are held back and sent
// together; each must still reach the host whole and in order, pongs among
// them, also when no further message comes to wake the client.
TEST_F(WebSocketClientTest, AnswersMadeInCallbacksReachTheHostInOrder) {
  // Set before connect(), as the hook is read without a lock on the io_context thread. It runs
  // there too, so it calls client->send() directly; the fixture's send() would wait for the very
  // thread it runs on.
  delegate.after = [this](const Event& event) {
    if (event.kind != Event::received) return;
    const std::string& text = event.message.data;
    ASSERT_TRUE(client->send("re " + text));
    // Every tenth also a message past the size that sends at once.
    if (text.back() == '0') {
      // Fills the message with the first digit, so the large answers to 0, 10, 20, 30 and 40
      // differ from one another and a swap would be noticed.
      ASSERT_TRUE(client->send(std::string(100 * 1024, text[0])));
    }
  };
  connect();
  std::string burst;
  std::vector<std::string> want;
  for (int i = 0; i < 50; ++i) {
    std::string text = std::to_string(i);
    burst += TestHost::encodeFrame(kText, text);
    want.push_back("re " + text);
    if (text.back() == '0') want.push_back(std::string(100 * 1024, text[0]));
    if (i == 25) burst += TestHost::encodeFrame(kPing, "ping");
  }
  // One write for all 50 messages and the ping, so that the client can find many of them in a
  // single read. The host expects 50 short answers, 5 large ones and a pong, 56 frames in total.
  ASSERT_TRUE(host.sendRaw(burst));
  auto frames = host.receiveFrames(want.size() + 1);
  ASSERT_EQ(frames.size(), want.size() + 1);
  std::size_t next = 0;
  for (const Frame& frame : frames) {
    EXPECT_TRUE(frame.masked && frame.complete());
    // The pong may stand anywhere among the answers, so it is checked by content and left out of
    // the order count.
    if (frame.opcode == kPong) {
      EXPECT_EQ(frame.payload, "ping");
      continue;
    }
    EXPECT_EQ(frame.opcode, kBinary);
    // Without a pong, all 56 frames would be data and the index would run past the 55 expected
    // answers.
    ASSERT_LT(next, want.size());
    EXPECT_EQ(frame.payload, want[next]) << next;
    ++next;
  }
  EXPECT_EQ(next, want.size());

  // One message alone, long after the burst: its answer must not wait.
  ASSERT_TRUE(host.sendText("late"));
  auto late = host.receiveFrame();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->payload, "re late");
}

// The network work goes on while a callback holds the main loop: the answer
// queued just before leaves, and a ping gets its pong, before the callback
// ends. Every callback runs on the main loop's thread.
TEST_F(WebSocketClientTest, WritesAndPongsGoOnWhileACallbackHoldsTheMainLoop) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread::id> threads;
  delegate.after = [&](const Event& event) {
    threads.push_back(std::this_thread::get_id());
    if (event.kind == Event::received && event.message.data == "hold") {
      ASSERT_TRUE(client->send("held"));
      released.wait_for(5s);
    }
  };
  connect();
  ASSERT_TRUE(host.sendText("hold"));
  auto answer = host.receiveFrame(1s);
  ASSERT_TRUE(answer) << "the answer waited for the callback";
  EXPECT_EQ(answer->payload, "held");
  ASSERT_TRUE(host.sendPing("during"));
  ASSERT_TRUE(host.sendText("after"));
  auto pong = host.receiveFrame(1s);
  ASSERT_TRUE(pong) << "the pong waited for the callback";
  EXPECT_EQ(pong->opcode, kPong);
  EXPECT_EQ(delegate.events().size(), 2u) << show(delegate.events());
  release.set_value();

  ASSERT_TRUE(delegate.waitFor(3));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 3u) << show(events);
  EXPECT_EQ(events[2].message.data, "after");
  onClient([&] {
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  });
}

// The answers of a burst are held until its last message is handled; one made
// for an earlier message must not wait for a long callback behind it.
TEST_F(WebSocketClientTest, AnEarlierAnswerOfABurstLeavesWhileALaterCallbackHolds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  delegate.after = [&](const Event& event) {
    if (event.kind != Event::received) return;
    ASSERT_TRUE(client->send("re " + event.message.data));
    if (event.message.data == "hold") released.wait_for(5s);
  };
  connect();
  ASSERT_TRUE(host.sendRaw(TestHost::encodeFrame(kText, "first") +
                           TestHost::encodeFrame(kText, "hold") +
                           TestHost::encodeFrame(kText, "after")));
  auto frames = host.receiveFrames(2, 1s);
  release.set_value();
  ASSERT_EQ(frames.size(), 2u) << "the answers waited for the callback";
  EXPECT_EQ(frames[0].payload, "re first");
  EXPECT_EQ(frames[1].payload, "re hold");
  auto last = host.receiveFrame();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, "re after");
}

TEST_F(WebSocketClientTest, SendFailsAtOnceWhileNotOpen) {
  onClient(
      [&] { client = makeWebSocketClient(io, "ws://127.0.0.1:" + std::to_string(host.port())); });
  // The client exists but open() has not been called, so the refusal has to come back in the
  // returned status; no delegate is set yet that could be told.
  Status beforeOpen = send("early");
  ASSERT_FALSE(beforeOpen);
  EXPECT_NE(beforeOpen.error().description.find("not open"), std::string::npos)
      << beforeOpen.error().description;

  onClient([&] {
    client->setDelegate(&delegate);
    client->open();
  });
  ASSERT_TRUE(host.acceptConnection());
  ASSERT_TRUE(host.waitForRequest());
  // The TCP connection stands and the request has been sent, yet the host has not answered, so
  // this still counts as not open.
  EXPECT_FALSE(send("during the handshake"));

  ASSERT_TRUE(host.acceptHandshake());
  ASSERT_TRUE(delegate.waitFor(1));
  EXPECT_TRUE(send("open"));
  ASSERT_TRUE(host.sendClose(1000, "done"));
  ASSERT_TRUE(delegate.waitFor(2));
  EXPECT_FALSE(send("after the close"));

  // The host sees just "open" and then the close frame. This shows that the three refused messages
  // were dropped and not queued for later.
  auto frame = host.receiveFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "open");
  frame = host.receiveFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, kClose);
}

// Each answer is a complete response that does not upgrade the connection properly. The client has
// to raise one failure with exactly this text, never an opening or a close, and must refuse to
// send afterwards.
TEST_F(WebSocketClientTest, RejectedHandshakesFail) {
  struct Case {
    const char* name;
    std::function<bool(TestHost&)> answer;
    std::string error;
  } cases[] = {
      {"400", [](TestHost& h) { return h.answerWithStatus(400); },
       "Received bad response code from server: 400."},
      {"503", [](TestHost& h) { return h.answerWithStatus(503); },
       "Received bad response code from server: 503."},
      {"200", [](TestHost& h) { return h.answerWithStatus(200); },
       "Received unexpected response code from server: 200."},
      {"wrong accept", [](TestHost& h) { return h.answerWithWrongAccept(); },
       "Invalid Sec-WebSocket-Accept response."},
      {"no accept",
       [](TestHost& h) {
         // A 101 answer that lacks nothing but the accept field, so that the check of that field
         // is what rejects it. Waiting for the request first keeps the answer from coming before
         // the question.
         return h.waitForRequest() &&
                h.sendRaw(
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\n\r\n");
       },
       "Invalid Sec-WebSocket-Accept response."},
  };
  for (const auto& c : cases) {
    TestHost caseHost;
    RecordingDelegate caseDelegate;
    CaseEnd end{this};
    openCase(caseHost, caseDelegate);
    ASSERT_TRUE(caseHost.acceptConnection()) << c.name;
    ASSERT_TRUE(c.answer(caseHost)) << c.name;
    ASSERT_TRUE(caseDelegate.waitFor(1)) << c.name;
    // settledEvents() reads the fixture's delegate, not the case's, so the pause for a second
    // callback is made here.
    std::this_thread::sleep_for(100ms);
    auto events = caseDelegate.events();
    ASSERT_EQ(events.size(), 1u) << c.name << ": " << show(events);
    EXPECT_EQ(events[0].kind, Event::failed) << c.name;
    EXPECT_EQ(events[0].error, c.error) << c.name;
    EXPECT_FALSE(send("x")) << c.name;
  }
}

TEST_F(WebSocketClientTest, TimesOutWhenTheHandshakeIsNotAnswered) {
  // The host accepts and reads the request but stays silent, so the 300 ms have to run out during
  // the handshake and not while connecting.
  open("ws://127.0.0.1:" + std::to_string(host.port()), 300ms);
  ASSERT_TRUE(host.acceptConnection());
  ASSERT_TRUE(host.waitForRequest());
  ASSERT_TRUE(delegate.waitFor(1));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 1u) << show(events);
  EXPECT_EQ(events[0].kind, Event::failed);
  EXPECT_EQ(events[0].error, "Timed out connecting to server.");
  // The client gives the connection up.
  EXPECT_TRUE(host.waitForClientEnd());
  // An answer that comes too late changes nothing.
  host.acceptHandshake();
  // Still the one failure: the late answer neither opens the client nor adds an event.
  EXPECT_EQ(settledEvents().size(), 1u);
}

TEST_F(WebSocketClientTest, RefusedConnectionFails) {
  RefusingPort refusing;
  open("ws://127.0.0.1:" + std::to_string(refusing.port()));
  ASSERT_TRUE(delegate.waitFor(1));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 1u) << show(events);
  EXPECT_EQ(events[0].kind, Event::failed);
  // Only this word of the description is required; the rest of the text is left open.
  EXPECT_NE(events[0].error.find("refused"), std::string::npos) << events[0].error;
}

TEST_F(WebSocketClientTest, PortsOutsideTheTcpRangeFail) {
  // Just outside 1 to 65535 on both sides, and values that would turn into another port if cut to
  // 16 bits: 70000 would become 4464, -1 and INT_MAX 65535. The failure has to arrive through the
  // delegate, like that of any other connection attempt.
  for (long long port : {-1LL, 0LL, 65536LL, 70000LL, static_cast<long long>(INT_MAX),
                         static_cast<long long>(INT_MIN)}) {
    RecordingDelegate caseDelegate;
    CaseEnd end{this};
    onClient([&] {
      client = makeWebSocketClient(io, "ws://127.0.0.1:" + std::to_string(port));
      client->setDelegate(&caseDelegate);
      client->open();
    });
    ASSERT_TRUE(caseDelegate.waitFor(1)) << port;
    auto events = caseDelegate.events();
    ASSERT_EQ(events.size(), 1u) << port;
    EXPECT_EQ(events[0].kind, Event::failed) << port;
    EXPECT_FALSE(send("x")) << port;
  }
}

// What the host does to end an open connection, and how the client reports it.
struct EndCase {
  const char* name;
  std::function<bool(TestHost&)> act;
  int code;
  std::optional<std::string> reason;  // nothing: any reason
  bool clean;
  // Kept apart from code because they can differ: a host close without status is reported as 1005,
  // a code that may not be sent, and answered with 1000.
  std::optional<std::uint16_t> closeFrameCode;  // the code of the client's close frame
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages in place
// of the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

std::string maskedEmptyText() {
  std::string frame = TestHost::encodeFrame(kText, "");
  // In the second header byte the top bit marks a masked payload and the rest is the length, here
  // 0. The four bytes added after the header take the place of the mask key, so the frame is
  // complete and its masking is the only thing wrong; frames from a server must not be masked.
  frame[1] = static_cast<char>(0x80);
  return frame + std::string(4, '\0');
}

// Only a valid close frame from the host ends clean. Bytes that are not UTF-8 in a text message
// give 1007, breaches of the framing rules 1002: control frames carry at most 125 bytes and cannot
// be fragmented, opcode 3 is reserved, and 1005 may never be sent in a close frame.
const EndCase kEndCases[] = {
    {"host close with reason", [](TestHost& h) { return h.sendClose(4000, "bye now"); }, 4000,
     "bye now", true, 4000},
    {"host close 1000", [](TestHost& h) { return h.sendClose(1000); }, 1000, std::nullopt, true,
     1000},
    // Echoed as a normal close.
    {"host close without status",
     [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(kClose, "")); }, 1005, std::nullopt,
     true, 1000},
    {"text not UTF-8", [](TestHost& h) { return h.sendText("ok \xff\xfe"); }, 1007, std::nullopt,
     false, 1007},
    {"UTF-8 broken across fragments",
     [](TestHost& h) {
       // The first fragment ends with the lead byte of a two-byte character, which is fine so far;
       // "(" cannot complete it. The check therefore has to carry over from one fragment to the
       // next.
       return h.sendRaw(TestHost::encodeFrame(kText, "caf\xc3", false) +
                        TestHost::encodeFrame(kContinuation, "(", true));
     },
     1007, std::nullopt, false, 1007},
    {"reserved bit",
     [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(kText, "{}", true, 4)); }, 1002,
     std::nullopt, false, 1002},
    {"control frame too long",
     [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(kPing, std::string(126, 'p'))); },
     1002, std::nullopt, false, 1002},
    {"fragmented control frame",
     [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(kPing, "p", false)); }, 1002,
     std::nullopt, false, 1002},
    {"masked frame from the host", [](TestHost& h) { return h.sendRaw(maskedEmptyText()); }, 1002,
     std::nullopt, false, 1002},
    {"unknown opcode", [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(3, "x")); }, 1002,
     std::nullopt, false, 1002},
    {"continuation without a start",
     [](TestHost& h) { return h.sendRaw(TestHost::encodeFrame(kContinuation, "x")); }, 1002,
     std::nullopt, false, 1002},
    {"close code not allowed on the wire", [](TestHost& h) { return h.sendClose(1005); }, 1002,
     std::nullopt, false, 1002},
};

class ConnectionEndTest : public WebSocketClientTest,
                          public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConnectionEndTest, ClosesPromptlyWithTheRightCodeWhileTheHostKeepsTcpOpen) {
  const EndCase& c = GetParam();
  connect();
  ASSERT_TRUE(c.act(host));
  // The host never ends TCP here: the report must not wait for it.
  ASSERT_TRUE(delegate.waitFor(2));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 2u) << show(events);
  const Event& closed = events[1];
  ASSERT_EQ(closed.kind, Event::closed) << show(events);
  EXPECT_EQ(closed.code, c.code);
  // A clean close must match exactly, also in having no reason: "host close 1000" expects none.
  // For an unclean one without an expected text, such as "reserved bit", the client may word the
  // reason itself.
  if (c.reason || c.clean) {
    EXPECT_EQ(closed.reason, c.reason);
  }
  EXPECT_EQ(closed.clean, c.clean);

  auto frame = host.receiveFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, kClose);
  EXPECT_EQ(frame->closeCode(), c.closeFrameCode);
  // The host has left its side open, so the end seen here comes from the client.
  EXPECT_TRUE(host.waitForClientEnd());
  EXPECT_FALSE(send("x"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionEndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           // Test names may hold only letters, digits and underscores, so "text
                           // not UTF-8" becomes "text_not_UTF_8". Case names have to stay distinct
                           // after this replacement.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can have.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(WebSocketClientTest, ReportsTheCloseAfterTheHostEndsTcpToo) {
  connect();
  ASSERT_TRUE(host.sendClose(1001, "going"));
  auto frame = host.receiveFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->closeCode(), 1001);
  // The stream ends after the close handshake. That end must not add a second event or replace the
  // host's code and reason.
  host.endTcp();
  ASSERT_TRUE(delegate.waitFor(2));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 2u) << show(events);
  EXPECT_EQ(events[1].kind, Event::closed);
  EXPECT_EQ(events[1].code, 1001);
  EXPECT_EQ(events[1].reason, "going");
  EXPECT_TRUE(events[1].clean);
}

TEST_F(WebSocketClientTest, StreamEndWithoutCloseFrame) {
  connect();
  ASSERT_TRUE(host.sendText("last"));
  host.endTcp();
  // Opening, message and close: data sent before the stream ended is still delivered, and ahead of
  // the close.
  ASSERT_TRUE(delegate.waitFor(3));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 3u) << show(events);
  EXPECT_EQ(events[1].message.data, "last");
  EXPECT_EQ(events[2].kind, Event::closed);
  EXPECT_EQ(events[2].code, 1001);
  EXPECT_EQ(events[2].reason, "Stream end encountered");
  EXPECT_FALSE(events[2].clean);
}

// A stream end before the opening is reported as an unrequested close with 1001, whereas a
// rejected answer is reported as a failure. No opening comes first, so the close is event 0.
TEST_F(WebSocketClientTest, StreamEndDuringTheHandshakeCloses) {
  struct Case {
    const char* name;
    std::function<void(TestHost&)> act;
  } cases[] = {
      {"before any answer", [](TestHost& h) { h.endTcp(); }},
      {"in the middle of the answer",
       [](TestHost& h) {
         // Breaks off inside a header field, so the client holds part of an answer when the stream
         // ends and must not treat it as a complete one.
         h.sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: webs");
         h.endTcp();
       }},
  };
  for (const auto& c : cases) {
    TestHost caseHost;
    RecordingDelegate caseDelegate;
    CaseEnd end{this};
    ASSERT_TRUE(openCaseUntilRequest(caseHost, caseDelegate)) << c.name;
    c.act(caseHost);
    ASSERT_TRUE(caseDelegate.waitFor(1)) << c.name;
    auto events = caseDelegate.events();
    ASSERT_EQ(events.size(), 1u) << c.name << ": " << show(events);
    EXPECT_EQ(events[0].kind, Event::closed) << c.name << ": " << show(events);
    EXPECT_EQ(events[0].code, 1001) << c.name;
    EXPECT_EQ(events[0].reason, "Stream end encountered") << c.name;
  }
}

TEST_F(WebSocketClientTest, ResetFails) {
  connect();
  ASSERT_TRUE(host.sendText("before"));
  // Waits for the message before resetting, because a TCP reset can discard data the receiver has
  // not read yet.
  ASSERT_TRUE(delegate.waitFor(2));
  host.resetTcp();
  ASSERT_TRUE(delegate.waitFor(3));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 3u) << show(events);
  // A reset is an error of the connection and so raises a failure, unlike an orderly stream end,
  // which raises a close.
  EXPECT_EQ(events[2].kind, Event::failed) << show(events);
  EXPECT_FALSE(send("x"));
}

TEST_F(WebSocketClientTest, MessagesUpToTheLimitPassLargerOnesClose) {
  // The limit itself is still allowed: 16777216 bytes pass, one more closes with 1009.
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  connect();
  std::string atLimit(kLimit, 'a');
  ASSERT_TRUE(host.sendBinary(atLimit));
  ASSERT_TRUE(delegate.waitFor(2));
  EXPECT_EQ(delegate.events()[1].message.data.size(), kLimit);

  // Over the limit in one frame, and over it across fragments.
  ASSERT_TRUE(host.sendRaw(TestHost::encodeFrame(kBinary, std::string(kLimit / 2, 'b'), false)));
  ASSERT_TRUE(host.sendRaw(TestHost::encodeFrame(kContinuation, std::string(kLimit / 2 + 1, 'c'))));
  ASSERT_TRUE(delegate.waitFor(3));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 3u) << show(events);
  EXPECT_EQ(events[2].kind, Event::closed);
  EXPECT_EQ(events[2].code, 1009);
  EXPECT_FALSE(events[2].clean);
}

TEST_F(WebSocketClientTest, MessageOverTheLimitInOneFrameCloses) {
  connect();
  // One byte over the limit in a single frame, so that no earlier fragment plays a part.
  ASSERT_TRUE(host.sendBinary(std::string(16 * 1024 * 1024 + 1, 'z')));
  ASSERT_TRUE(delegate.waitFor(2));
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 2u) << show(events);
  EXPECT_EQ(events[1].kind, Event::closed);
  EXPECT_EQ(events[1].code, 1009);
}

TEST_F(WebSocketClientTest, NoCallbackAfterTheClientIsGoneOrTheDelegateCleared) {
  struct Case {
    const char* name;
    // Run on the client's thread right after the handshake was answered.
    std::function<void(std::unique_ptr<WebSocketClient>&)> drop;
  } cases[] = {
      {"destroyed", [](std::unique_ptr<WebSocketClient>& c) { c.reset(); }},
      {"delegate cleared", [](std::unique_ptr<WebSocketClient>& c) { c->setDelegate(nullptr); }},
  };
  for (const auto& c : cases) {
    TestHost caseHost;
    RecordingDelegate caseDelegate;
    CaseEnd end{this};
    ASSERT_TRUE(openCaseUntilRequest(caseHost, caseDelegate)) << c.name;
    // The answer and messages may already be on their way to the delegate.
    ASSERT_TRUE(caseHost.acceptHandshake()) << c.name;
    caseHost.sendText("one");
    caseHost.sendClose(1000);
    std::size_t delivered = 0;
    onClient([&] {
      // Dropping and counting share one task on the client's thread, so no callback can slip in
      // between. Some events may have been delivered before the drop, so the later check compares
      // with this count instead of zero.
      c.drop(client);
      delivered = caseDelegate.events().size();
    });
    std::this_thread::sleep_for(200ms);
    onClient([] {});
    EXPECT_EQ(caseDelegate.events().size(), delivered)
        << c.name << ": " << show(caseDelegate.events());
  }
}

TEST_F(WebSocketClientTest, DelegateMayDestroyTheClientInItsCallbacks) {
  // The opening is the first callback, so the client is destroyed while its own call to the
  // delegate is still on the stack. After the delegate returns it must not touch its members or
  // deliver the messages that follow.
  delegate.after = [this](const Event&) { client.reset(); };
  connect();
  // The client may be gone, and the connection reset, before either arrives.
  host.sendText("one");
  host.sendText("two");
  // Destroying the client also has to end its connection, which the host notices here.
  EXPECT_TRUE(host.waitForClientEnd());
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 1u) << show(events);
}

TEST_F(WebSocketClientTest, NoCallbackAfterTheEnd) {
  connect();
  ASSERT_TRUE(host.sendClose(1000, "end"));
  ASSERT_TRUE(delegate.waitFor(2));
  // Whatever the host still sends is not delivered.
  host.sendText("late");
  host.resetTcp();
  auto events = settledEvents();
  ASSERT_EQ(events.size(), 2u) << show(events);
  EXPECT_EQ(events[1].kind, Event::closed);
}

}  // namespace
