#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/WebSocketClient.h"

namespace boost::asio {
class io_context;
}

// What a connection raises, on its network thread, one at a time and in order.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  virtual void opened() = 0;
  // cost: what the message counts against the bound of messages not yet
  // handled; WebSocketLink::messageHandled gives it back. While the main thread
  // is busy, messages may be held until handOver, so that the rest of a burst
  // read at once is handed on at once.
  virtual void received(WebSocketMessage message, std::size_t cost) = 0;
  // Hands on the messages held.
  virtual void handOver() = 0;
  virtual void failed(Error error) = 0;
  virtual void closed(int code, std::optional<std::string> reason, bool clean) = 0;
};

// What the main thread and the network thread share, under one lock: the
// frames queued for the host, and the bytes the two back-pressure bounds
// count. Shared by the client, its connection and the callbacks on their way
// to the main thread, so that it outlives whichever goes first.
class WebSocketLink {
 public:
  // Reading stops while the messages not yet handled count more than this...
  static constexpr std::size_t kWaitingMax = 256 * 1024;
  // ...or while the bytes queued and not yet taken by the host are more than this.
  static constexpr std::size_t kUnwrittenMax = 4 * 1024 * 1024;

  // Main thread. Frames and masks the bytes as one final binary frame behind
  // the ones queued. Fails while not open. Wakes the network thread unless
  // messages raised are still to be handled: the answers to a burst are
  // written together once its last message is handled (or, during a long
  // callback, when the network thread's linger passes).
  Status send(std::string_view bytes);
  // Main thread. A message raised with that cost has been handled.
  void messageHandled(std::size_t cost);
  // Main thread. The client is going: nothing reaches the network thread any more.
  void clientGone();

  // Network thread. Set before the connection opens.
  void setWakers(std::function<void()> flush, std::function<void()> resumeReading);
  void setAccepting(bool accepting);
  // Queues bytes framed by the WebSocket layer (pongs, our close frame)
  // behind everything the main thread queued; a close frame ends sending.
  void queueControl(std::string_view bytes, bool isClose);
  // Moves what is queued into batch (which must be empty), in order; false
  // when there is nothing or a write is still out. onlyWhenDue: nor while the
  // answers of a burst are still being made, unless a wake or a control frame
  // asked for a write meanwhile.
  bool takeQueued(std::deque<std::string>& batch, bool onlyWhenDue = false);
  // The host took that many bytes of batch, which is given back for reuse;
  // true when reading may start again.
  bool written(std::size_t bytes, std::deque<std::string>& batch);
  // Whether anything is queued or being written.
  bool writesPending();
  // A message with that cost has been raised; false when reading must wait.
  bool messageRaised(std::size_t cost);
  // Whether messages raised are still to be handled by the main thread.
  bool messagesUnhandled();

 private:
  bool mayRead() const { return waiting_ <= kWaitingMax && unwritten_ <= kUnwrittenMax; }
  // Under mutex_: wakes the network thread unless a wake or a write is out.
  void wakeWriter();
  std::array<std::uint8_t, 4> nextMaskKey();
  // The block to append size bytes to: the last one while they fit.
  std::string& blockFor(std::size_t size);

  std::mutex mutex_;
  bool accepting_ = false;
  bool gone_ = false;
  // In blocks of at most kBlock bytes (or one frame), so that a long queue
  // costs what it holds and not a doubled buffer.
  static constexpr std::size_t kBlock = 64 * 1024;
  std::deque<std::string> queued_;
  std::size_t queuedBytes_ = 0;
  // A written block kept for the next batch.
  std::string spare_;
  bool writing_ = false;
  bool wakePosted_ = false;
  bool due_ = false;  // a write was asked for since the last one was taken
  std::size_t unwritten_ = 0;
  std::size_t waiting_ = 0;
  std::size_t unhandled_ = 0;  // messages raised and not yet handled
  bool readPaused_ = false;
  std::function<void()> flush_;
  std::function<void()> resumeReading_;
  std::array<std::uint8_t, 256> maskPool_{};
  std::size_t maskUsed_ = maskPool_.size();
};

// The connection to the host: resolve, connect, handshake, reads, writes,
// pings, closing handshake and teardown, all on the network io_context (run by
// one thread of the client's). Owned by the handlers it has pending; the
// client stops it with abandon().
class WebSocketConnection {
 public:
  // Starts connecting; to be called on the network thread.
  static std::shared_ptr<WebSocketConnection> start(boost::asio::io_context& network,
                                                    std::string url,
                                                    std::chrono::milliseconds openTimeout,
                                                    std::shared_ptr<WebSocketLink> link,
                                                    std::shared_ptr<ConnectionListener> listener);
  virtual ~WebSocketConnection() = default;
  // Network thread: ends the connection at once and raises nothing more.
  virtual void abandon() = 0;
};
