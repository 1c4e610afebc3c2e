#include "support/TestHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/WebSocketKey.h"

namespace {

// A TCP socket on 127.0.0.1 at a port the system picks.
int boundLoopbackSocket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Binding to port 0 leaves the choice to the system, so getsockname has to read the number back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A listening socket counts as readable when a connection is waiting. After a signal the wait
// starts over with the full time-out.
bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

HandshakeRequest parseRequest(std::string_view head) {
  HandshakeRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    // The last line has no line break; end + 2 then lies past the head and stops the loop.
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (first) {
      request.requestLine = std::string(line);
      first = false;
    } else if (!line.empty()) {
      auto colon = line.find(':');
      request.fields.emplace_back(
          std::string(line.substr(0, colon)),
          colon == std::string_view::npos ? "" : trim(line.substr(colon + 1)));
    }
    start = end + 2;
  }
  return request;
}

}  // namespace

std::optional<std::string> HandshakeRequest::field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    // Names match whatever their case, and the first match wins. Sizes are compared first because
    // the view need not end in a null character.
    if (fieldName.size() == name.size() &&
        strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> Frame::closeCode() const {
  if (opcode != kClose || payload.size() < 2) return std::nullopt;
  // High byte first: 0x03 0xE8 gives 1000. The unsigned casts keep bytes above 0x7F from turning
  // negative.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                    static_cast<unsigned char>(payload[1]));
}

TestHost::TestHost() {
  listenFd_ = boundLoopbackSocket(port_);
  if (listen(listenFd_, 16) != 0) {
    close(listenFd_);
    throw std::runtime_error("listen failed");
  }
}

TestHost::~TestHost() {
  // The reader uses fd_, so it must be joined before the descriptor is closed.
  stopReader();
  if (fd_ >= 0) close(fd_);
  close(listenFd_);
}

bool TestHost::acceptConnection(Duration timeout) {
  // While one connection is held, others stay in the listener's queue, where connectionPending
  // sees them.
  if (fd_ >= 0) return true;
  if (!readable(listenFd_, timeout)) return false;
  int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Limits how long a send blocks on a client that has stopped reading; sendRaw then gives false.
  timeval sendTimeout{kWait.count() / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  // Set before the thread starts, because readLoop uses fd_ at once.
  fd_ = fd;
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

bool TestHost::connectionPending() const { return readable(listenFd_, Duration(0)); }

void TestHost::readLoop() {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !paused_ || stopping_; });
      if (stopping_) return;
    }
    pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents) return;
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    auto received = std::chrono::steady_clock::now();
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    input_.append(buffer.data(), static_cast<std::size_t>(got));
    parse(received);
    changed_.notify_all();
  }
}

// Needs mutex_ held. A read can bring part of a frame or several, so parsed_ marks where the next
// one starts, and an incomplete frame stays in input_ until more bytes arrive.
void TestHost::parse(std::chrono::steady_clock::time_point received) {
  if (!request_) {
    auto end = input_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    request_ = parseRequest(std::string_view(input_).substr(0, end));
    parsed_ = end + 4;
  }
  for (;;) {
    std::size_t available = input_.size() - parsed_;
    if (available < 2) break;
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data() + parsed_);
    Frame frame;
    frame.received = received;
    frame.fin = bytes[0] & 0x80;
    frame.reserved = (bytes[0] >> 4) & 7;
    frame.opcode = bytes[0] & 0x0F;
    frame.masked = bytes[1] & 0x80;
    // Up to 125 this is the length itself; 126 announces two more length bytes and 127 eight, high
    // byte first. For 126, 1, 0 the loop below gives 1 and then 256.
    std::uint64_t length = bytes[1] & 0x7F;
    std::size_t header = 2;
    std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (available < header + extended) break;
    if (extended) {
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) length = length << 8 | bytes[header + i];
      header += extended;
    }
    std::size_t maskAt = header;
    if (frame.masked) header += 4;
    // Compared by subtraction, which can't wrap after the first test, whereas header + length
    // could overflow with a huge 64-bit length.
    if (available < header || available - header < length) break;
    frame.payload.assign(input_, parsed_ + header, length);
    if (frame.masked) {
      for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        // The four key bytes are used in turn: payload byte 5 is combined with key byte 1.
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ bytes[maskAt + i % 4]);
      }
    }
    frames_.push_back(std::move(frame));
    parsed_ += header + length;
  }
  // Erasing shifts the remaining bytes, so it waits until all input is used or more than 1 MiB has
  // been parsed.
  if (parsed_ == input_.size() || parsed_ > (1u << 20)) {
    input_.erase(0, parsed_);
    parsed_ = 0;
  }
}

std::optional<HandshakeRequest> TestHost::waitForRequest(Duration timeout) {
  std::unique_lock lock(mutex_);
  // The client's end also stops the wait, but a request that arrived before it is still returned.
  changed_.wait_for(lock, timeout, [&] { return request_ || ended_; });
  return request_;
}

// A suffix alters the key before the accept value is computed, so the answer no longer matches
// what the client sent.
std::string TestHost::upgradeResponse(const HandshakeRequest& request, std::string_view keySuffix) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         webSocketAccept(request.field("Sec-WebSocket-Key").value_or("").append(keySuffix)) +
         "\r\n\r\n";
}

bool TestHost::acceptHandshake() {
  auto request = waitForRequest();
  return request && sendRaw(upgradeResponse(*request));
}

bool TestHost::answerWithStatus(int status) {
  if (!waitForRequest()) return false;
  return sendRaw("HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n");
}

bool TestHost::answerWithWrongAccept() {
  auto request = waitForRequest();
  return request && sendRaw(upgradeResponse(*request, "x"));
}

std::optional<HandshakeRequest> TestHost::completeHandshake(Duration timeout) {
  if (!acceptConnection(timeout)) return std::nullopt;
  auto request = waitForRequest(timeout);
  // acceptHandshake waits for the request again, which returns at once because request_ is already
  // set.
  if (!request || !acceptHandshake()) return std::nullopt;
  return request;
}

std::optional<Frame> TestHost::receiveFrame(Duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !frames_.empty() || ended_; });
  // Frames queued before the client's end are still handed out; nothing means a time-out or an end
  // with the queue empty.
  if (frames_.empty()) return std::nullopt;
  Frame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

std::vector<Frame> TestHost::receiveFrames(std::size_t count, Duration timeout) {
  // One deadline covers the whole batch, so arriving frames don't extend it. A time-out or the
  // client's end gives fewer than count.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Frame> frames;
  frames.reserve(count);
  std::unique_lock lock(mutex_);
  while (frames.size() < count) {
    if (!changed_.wait_until(lock, deadline, [&] { return !frames_.empty() || ended_; })) break;
    if (frames_.empty()) break;
    while (!frames_.empty() && frames.size() < count) {
      frames.push_back(std::move(frames_.front()));
      frames_.pop_front();
    }
  }
  return frames;
}

bool TestHost::waitForClientEnd(Duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

bool TestHost::clientEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool TestHost::sendText(std::string_view text) { return sendRaw(encodeFrame(kText, text)); }

bool TestHost::sendBinary(std::string_view bytes) { return sendRaw(encodeFrame(kBinary, bytes)); }

bool TestHost::sendPing(std::string_view payload) { return sendRaw(encodeFrame(kPing, payload)); }

bool TestHost::sendClose(std::uint16_t code, std::string_view reason) {
  return sendRaw(encodeFrame(kClose, closePayload(code, reason)));
}

// Holding the lock for the whole message keeps concurrent sends from mixing their bytes. send may
// take only a part, so the loop goes on with the rest; MSG_NOSIGNAL makes a broken connection an
// error instead of a SIGPIPE.
bool TestHost::sendRaw(std::string_view bytes) {
  std::lock_guard lock(writeMutex_);
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Builds an unmasked frame, as servers send them. Opcode 1 with fin set starts with 0x81. The
// length takes its shortest form: 5 is one byte, while 300 becomes 126, 1, 44.
std::string TestHost::encodeFrame(std::uint8_t opcode, std::string_view payload, bool fin,
                                  std::uint8_t reserved) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (reserved & 7) << 4 | (opcode & 0x0F)));
  std::uint64_t length = payload.size();
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>(length >> shift));
  }
  frame.append(payload);
  return frame;
}

std::string TestHost::closePayload(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload.append(reason);
  return payload;
}

void TestHost::endTcp() {
  std::lock_guard lock(writeMutex_);
  // Closes only the sending side, so the reader still gets what the client sends afterwards.
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void TestHost::resetTcp() {
  std::lock_guard lock(writeMutex_);
  if (fd_ < 0) return;
  // readLoop never takes writeMutex_, so joining it here can't deadlock. mutex_ is locked only
  // after the join, since the reader may need it to finish.
  stopReader();
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
  // end.
  linger abortive{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd_);
  fd_ = -1;
  std::lock_guard ended(mutex_);
  // A reader stopped through the pipe doesn't report an end, so waiters are told here.
  ended_ = true;
  changed_.notify_all();
}

void TestHost::pauseReading() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void TestHost::resumeReading() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void TestHost::stopReader() {
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    char byte = 0;
    (void)!write(wakeWrite_, &byte, 1);
    reader_.join();
  }
  if (wakeRead_ >= 0) close(wakeRead_), wakeRead_ = -1;
  if (wakeWrite_ >= 0) close(wakeWrite_), wakeWrite_ = -1;
}

// Bound but never listening, so connections to the port are refused while the object keeps others
// from taking it.
RefusingPort::RefusingPort() { fd_ = boundLoopbackSocket(port_); }

RefusingPort::~RefusingPort() { close(fd_); }
