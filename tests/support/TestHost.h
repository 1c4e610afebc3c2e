#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The opening request of a WebSocket client, as it came over the wire.
struct HandshakeRequest {
  std::string requestLine;
  // Names and values as sent, in order; values without the white space around them.
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field of that name, letter case ignored.
  std::optional<std::string> field(std::string_view name) const;
};

// WebSocket frame opcodes.
enum Opcode : std::uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

// One frame as the client sent it, its payload unmasked.
struct Frame {
  std::uint8_t opcode = 0;
  bool fin = false;
  std::uint8_t reserved = 0;  // the three RSV bits
  bool masked = false;
  std::string payload;
  // When the host's reader took in the frame's last bytes.
  std::chrono::steady_clock::time_point received;

  // A whole message in one frame: final, no reserved bits, not a continuation.
  bool complete() const { return fin && reserved == 0 && opcode != kContinuation; }
  // The status code of a close frame, when it carries one.
  std::optional<std::uint16_t> closeCode() const;
};

// A loopback WebSocket server in the host's place, for one client connection.
// Listens on 127.0.0.1 at a free port from construction on. Once a connection
// is accepted, a thread of its own reads everything the client sends, so the
// client's writes never wait on the test, and sends from the test never wait
// on the client's reading for longer than the send time-out. Thread-safe.
class TestHost {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kWait{10000};

  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  int port() const { return port_; }

  // Takes the first connection on the port.
  bool acceptConnection(Duration timeout = kWait);
  // Whether a client has connected, without taking the connection.
  bool connectionPending() const;
  // The client's opening request, once it has come in full.
  std::optional<HandshakeRequest> waitForRequest(Duration timeout = kWait);

  // Answers to the opening request (which must have come in).
  bool acceptHandshake();             // 101 with the right accept value
  bool answerWithStatus(int status);  // that status and an empty body
  bool answerWithWrongAccept();       // 101 with an accept for another key
  // The 101 answer, its accept value worked out from the request's key with
  // keySuffix appended (so any suffix makes it wrong).
  static std::string upgradeResponse(const HandshakeRequest& request,
                                     std::string_view keySuffix = {});
  // Accepts the connection, waits for the request and answers it with 101.
  std::optional<HandshakeRequest> completeHandshake(Duration timeout = kWait);

  // The next frame from the client; nothing when none comes in time or the
  // client has ended the connection.
  std::optional<Frame> receiveFrame(Duration timeout = kWait);
  // The next count frames; fewer when they do not come in time.
  std::vector<Frame> receiveFrames(std::size_t count, Duration timeout = kWait);
  // Whether the connection has ended (the client's FIN, a reset by either
  // side) within the time-out.
  bool waitForClientEnd(Duration timeout = kWait);
  bool clientEnded() const;

  // Frames from the host: unmasked, as a server sends them.
  bool sendText(std::string_view text);
  bool sendBinary(std::string_view bytes);
  bool sendPing(std::string_view payload = {});
  bool sendClose(std::uint16_t code, std::string_view reason = {});
  // Any bytes at all, e.g. frames no server library would send.
  bool sendRaw(std::string_view bytes);
  static std::string encodeFrame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                                 std::uint8_t reserved = 0);
  static std::string closePayload(std::uint16_t code, std::string_view reason = {});

  // Stops taking in what the client sends, so that its writes back up, until
  // resumeReading (one read already under way may still complete).
  void pauseReading();
  void resumeReading();

  // Ends the host's side of TCP in order (FIN); reading goes on.
  void endTcp();
  // Resets the connection (RST) and stops reading.
  void resetTcp();

 private:
  void readLoop();
  void parse(std::chrono::steady_clock::time_point received);  // under mutex_
  void stopReader();

  int listenFd_ = -1;
  int port_ = 0;
  int fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread reader_;
  std::mutex writeMutex_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string input_;
  std::size_t parsed_ = 0;
  std::optional<HandshakeRequest> request_;
  std::deque<Frame> frames_;
  bool ended_ = false;
  bool paused_ = false;
  bool stopping_ = false;
};

// A loopback port that refuses connections: bound but never listening, so
// no other socket can take it while this lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};
