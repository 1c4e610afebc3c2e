#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"

namespace boost::asio {
class io_context;
}

// One message from the server: a text frame's text or a binary frame's bytes.
struct WebSocketMessage {
  bool binary = false;
  std::string data;
};

// What a WebSocketClient reports. Every call comes on the main io_context given
// to the client, one at a time, in the order the client raised them; opened
// comes before any message; after a failure or a close no further call comes.
class WebSocketDelegate {
 public:
  virtual ~WebSocketDelegate() = default;
  virtual void socketOpened() = 0;
  virtual void socketReceivedMessage(const WebSocketMessage& message) = 0;
  virtual void socketFailedWithError(const Error& error) = 0;
  virtual void socketClosedWithCode(int code, const std::optional<std::string>& reason,
                                    bool clean) = 0;
};

// An RFC 6455 client connection for one ws:// URL. Its network work runs on one
// thread of its own, from open() until the client is destroyed; everything else
// is called on the main io_context's thread. Sends are queued and written in
// order, each as one unfragmented binary frame. The client does not own its
// delegate, which must outlive it or be cleared; once the client is destroyed
// no further call reaches the delegate.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  virtual void setDelegate(WebSocketDelegate* delegate) = 0;

  // Connects and performs the opening handshake; returns at once.
  virtual void open() = 0;

  // Copies the bytes and queues them as one binary frame. Fails at once, with
  // an error saying so, while the connection is not open.
  virtual Status send(std::string_view bytes) = 0;
};

// The client for the main io_context, not yet connected; every callback runs
// on that io_context, which the client keeps from running out of work while it
// lives. The connection must be open within openTimeout.
std::unique_ptr<WebSocketClient> makeWebSocketClient(
    boost::asio::io_context& context, std::string url,
    std::chrono::milliseconds openTimeout = std::chrono::seconds(60));
