#include "Platform/WebSocketConnection.h"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include "Platform/SecureRandom.h"
#include "Platform/WebSocketUrl.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using beast::error_code;

// The largest message the client takes; a longer one closes the connection
// with 1009 (message too big), so a host cannot make the process grow without bound.
constexpr std::size_t kMessageMax = 16 * 1024 * 1024;

// How long the closing side waits for its writes and then for the host to end
// TCP, after the closing handshake or a protocol violation, before it drops
// the connection itself.
constexpr std::chrono::seconds kTeardownWait{1};

// Read buffer capacity kept between messages; a larger one is given back.
constexpr std::size_t kKeptBuffer = 1024 * 1024;

// How much the connection reads from the host at a time.
constexpr std::size_t kReadAhead = 64 * 1024;

// What a message waiting for the main thread costs beyond its bytes: its
// string, the callback holding it and the queue's entry.
constexpr std::size_t kMessageOverhead = 256;

// How long answers queued during a callback may wait for the main thread to
// handle the rest of the burst before they are written anyway.
// While the callback goes on, the linger doubles up to kLingerMax.
constexpr std::chrono::milliseconds kAnswerLinger{1};
constexpr std::chrono::milliseconds kLingerMax{64};

constexpr std::uint16_t kCloseNoStatus = 1005;
constexpr std::uint16_t kCloseGoingAway = 1001;

// Writes of the WebSocket layer (its control frames), handed to the link, and
// the moment the layer has used up what was read ahead.
class ControlWriter {
 public:
  virtual ~ControlWriter() = default;
  virtual void writeControl(std::string_view bytes) = 0;
  virtual void inputDrained() = 0;
  // Completes once everything queued is written, a write failed, or
  // kTeardownWait passed.
  virtual net::steady_timer& startDraining() = 0;
};

// The TCP connection under the WebSocket layer. It reads ahead what the host
// has sent, and takes the layer's writes into the link's queue, so that our
// messages and its control frames leave in the order they were made and never
// interleave.
class HostConnection {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  HostConnection(net::io_context& context, ControlWriter& writer)
      : stream_(context), writer_(writer) {}
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return stream_; }
  ControlWriter& writer() { return writer_; }

  // The bytes read ahead, else one read of up to kReadAhead from the socket.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          this->startRead(std::move(handler), buffers);
        },
        token, buffers);
  }

  // Queues the bytes and completes.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          auto executor = net::get_associated_executor(handler, get_executor());
          std::string bytes = beast::buffers_to_string(buffers);
          writer_.writeControl(bytes);
          net::post(executor, beast::bind_handler(std::move(handler), error_code{}, bytes.size()));
        },
        token, buffers);
  }

  // Scratch space for the bytes the host still sends while we tear down.
  net::mutable_buffer drainBuffer() { return net::buffer(drain_); }

 private:
  template <class Handler, class Buffers>
  void startRead(Handler handler, const Buffers& buffers) {
    auto executor = net::get_associated_executor(handler, get_executor());
    if (inbox_.size() > 0) {
      std::size_t n = net::buffer_copy(buffers, inbox_.data());
      inbox_.consume(n);
      net::post(executor, beast::bind_handler(std::move(handler), error_code{}, n));
      return;
    }
    writer_.inputDrained();
    stream_.socket().async_read_some(
        inbox_.prepare(kReadAhead),
        net::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                         error_code ec, std::size_t n) mutable {
          // The handler keeps the connection alive.
          std::size_t copied = 0;
          if (!ec) {
            inbox_.commit(n);
            copied = net::buffer_copy(buffers, inbox_.data());
            inbox_.consume(copied);
          }
          std::move(handler)(ec, copied);
        }));
  }

  beast::tcp_stream stream_;
  ControlWriter& writer_;
  beast::flat_buffer inbox_;
  std::array<char, 4096> drain_{};
};

// Our writes, our FIN, then the host's bytes discarded until its FIN or
// kTeardownWait. Completes without error whatever it meets: by then the
// closing handshake or the failure is settled.
struct TeardownOp {
  HostConnection& connection;
  enum class Step { drainWrites, shutDown, drainReads } step = Step::drainWrites;

  template <class Self>
  void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
    auto& stream = connection.next_layer();
    switch (step) {
      case Step::drainWrites:
        step = Step::shutDown;
        connection.writer().startDraining().async_wait(std::move(self));
        return;
      case Step::shutDown: {
        step = Step::drainReads;
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(kTeardownWait);
        break;
      }
      case Step::drainReads:
        if (ec) {
          stream.close();
          self.complete(error_code{});
          return;
        }
        break;
    }
    stream.async_read_some(connection.drainBuffer(), std::move(self));
  }
};

// Beast finds this through argument-dependent lookup in place of its own
// teardown, which waits for the host without limit.
template <class Handler>
void async_teardown(beast::role_type, HostConnection& connection, Handler&& handler) {
  net::async_compose<Handler, void(error_code)>(TeardownOp{connection}, handler, connection);
}

// Beast draws the handshake key from its ChaCha20 generator; seed it once
// from the same secure source as our masks.
void seedKeyGenerator() {
  static const bool seeded = [] {
    std::array<std::uint32_t, 8> words{};
    secureRandomBytes(reinterpret_cast<std::uint8_t*>(words.data()), sizeof words);
    std::seed_seq sequence(words.begin(), words.end());
    websocket::seed_prng(sequence);
    return true;
  }();
  (void)seeded;
}

Error errorFrom(const error_code& ec) {
  return Error{ec.message(), ec.category() == boost::system::system_category() ? ec.value() : 0};
}

// A host frame that breaks the protocol, and the status we close with.
std::optional<std::uint16_t> violationCode(const error_code& ec) {
  if (ec == websocket::error::bad_frame_payload) return websocket::close_code::bad_payload;
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return websocket::close_code::too_big;
  }
  if (ec == websocket::condition::protocol_violation) return websocket::close_code::protocol_error;
  return std::nullopt;
}

class BeastConnection : public WebSocketConnection,
                        public ControlWriter,
                        public std::enable_shared_from_this<BeastConnection> {
 public:
  BeastConnection(net::io_context& context, std::string url, std::chrono::milliseconds openTimeout,
                  std::shared_ptr<WebSocketLink> link, std::shared_ptr<ConnectionListener> listener)
      : urlText_(std::move(url)),
        openTimeout_(openTimeout),
        link_(std::move(link)),
        listener_(std::move(listener)),
        ws_(context, *this),
        openTimer_(context),
        drained_(context),
        linger_(context) {}

  void start() {
    std::weak_ptr<BeastConnection> weak = shared_from_this();
    auto executor = openTimer_.get_executor();
    link_->setWakers(
        [executor, weak] {
          net::post(executor, [weak] {
            if (auto self = weak.lock()) self->flush();
          });
        },
        [executor, weak] {
          net::post(executor, [weak] {
            if (auto self = weak.lock()) self->readNext();
          });
        });
    seedKeyGenerator();
    auto parsed = parseWebSocketUrl(urlText_);
    if (!parsed) {
      fail(parsed.error());
      return;
    }
    url_ = parsed.value();
    configure();

    openTimer_.expires_after(openTimeout_);
    openTimer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->state_ == State::connecting) {
        self->fail(Error{"Timed out connecting to server.", ETIMEDOUT});
      }
    });
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(url_.address, static_cast<unsigned short>(url_.port)),
        [self = shared_from_this()](error_code ec) { self->onConnect(ec); });
  }

  void abandon() override {
    listener_.reset();
    finish();
  }

  void writeControl(std::string_view bytes) override {
    const bool isClose = !bytes.empty() && (static_cast<std::uint8_t>(bytes[0]) & 0x0F) == 8;
    link_->queueControl(bytes, isClose);
    flush();
  }

  void inputDrained() override { handOver(); }

  net::steady_timer& startDraining() override {
    if (!writeFailed_ && link_->writesPending()) {
      draining_ = true;
      drained_.expires_after(kTeardownWait);
      flush();
    } else {
      drained_.expires_at(net::steady_timer::time_point::min());
    }
    return drained_;
  }

 private:
  enum class State { connecting, open, finished };

  void configure() {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(kMessageMax);
    // Exactly these fields, in this order; Beast's own spelling of Connection
    // is replaced.
    ws_.set_option(websocket::stream_base::decorator(
        [hostField = url_.hostField(), origin = url_.origin()](websocket::request_type& request) {
          std::string key(request[http::field::sec_websocket_key]);
          request.clear();
          request.set(http::field::host, hostField);
          request.set(http::field::upgrade, "websocket");
          request.set(http::field::connection, "Upgrade");
          request.set(http::field::sec_websocket_key, key);
          request.set(http::field::sec_websocket_version, "13");
          request.set(http::field::origin, origin);
        }));
  }

  void onConnect(error_code ec) {
    if (state_ != State::connecting) return;
    if (ec) {
      fail(errorFrom(ec));
      return;
    }
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    ws_.async_handshake(response_, url_.hostField(), url_.target,
                        [self = shared_from_this()](error_code ec) { self->onHandshake(ec); });
  }

  void onHandshake(error_code ec) {
    if (state_ != State::connecting) return;
    if (ec == websocket::error::upgrade_declined) {
      int status = response_.result_int();
      fail(Error{(status >= 400 ? "Received bad response code from server: "
                                : "Received unexpected response code from server: ") +
                 std::to_string(status) + "."});
    } else if (ec == websocket::error::bad_sec_accept || ec == websocket::error::no_sec_accept) {
      fail(Error{"Invalid Sec-WebSocket-Accept response."});
    } else if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == net::error::eof) {
      closed(kCloseGoingAway, "Stream end encountered", false);
    } else if (ec) {
      fail(errorFrom(ec));
    } else {
      state_ = State::open;
      openTimer_.cancel();
      response_ = {};
      link_->setAccepting(true);
      if (listener_) listener_->opened();
      readNext();
    }
  }

  void readNext() {
    if (state_ != State::open || reading_) return;
    reading_ = true;
    ws_.async_read(inbox_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->reading_ = false;
      self->onRead(ec);
    });
  }

  void onRead(error_code ec) {
    if (state_ != State::open) return;
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      std::optional<std::string> text;
      if (!reason.reason.empty()) text = std::string(reason.reason.data(), reason.reason.size());
      closed(reason.code == websocket::close_code::none ? kCloseNoStatus : reason.code, text, true);
    } else if (ec == net::error::eof) {
      closed(kCloseGoingAway, "Stream end encountered", false);
    } else if (auto code = violationCode(ec)) {
      closed(*code, ec.message(), false);
    } else if (ec) {
      fail(errorFrom(ec));
    } else {
      WebSocketMessage message{ws_.got_binary(), beast::buffers_to_string(inbox_.data())};
      inbox_.clear();
      if (inbox_.capacity() > kKeptBuffer) inbox_.shrink_to_fit();
      const std::size_t cost = message.data.size() + kMessageOverhead;
      // Counted before it is raised, so that the main thread's handling
      // cannot give it back first.
      const bool readOn = link_->messageRaised(cost);
      if (listener_) listener_->received(std::move(message), cost);
      if (readOn) {
        readNext();
      } else {
        handOver();
      }
    }
  }

  // Hands the messages read on to the main thread, and watches for their
  // answers being held by a long callback.
  void handOver() {
    if (listener_) listener_->handOver();
    if (!lingering_ && link_->messagesUnhandled()) lingerWhileUnhandled(kAnswerLinger);
  }

  void lingerWhileUnhandled(std::chrono::milliseconds delay) {
    if (state_ != State::open) return;
    lingering_ = true;
    linger_.expires_after(delay);
    linger_.async_wait([self = shared_from_this(), delay](error_code ec) {
      self->lingering_ = false;
      if (ec || self->state_ != State::open) return;
      const bool wrote = self->flush();
      if (self->link_->messagesUnhandled()) {
        self->lingerWhileUnhandled(wrote ? kAnswerLinger : std::min(delay * 2, kLingerMax));
      }
    });
  }

  // Whether a write started.
  bool flush(bool onlyWhenDue = false) {
    if (state_ == State::finished || writeFailed_ || !link_->takeQueued(sending_, onlyWhenDue)) {
      return false;
    }
    buffers_.clear();
    for (const std::string& block : sending_) buffers_.push_back(net::buffer(block));
    net::async_write(
        beast::get_lowest_layer(ws_).socket(), buffers_,
        [self = shared_from_this()](error_code ec, std::size_t n) { self->onWritten(ec, n); });
    return true;
  }

  void onWritten(error_code ec, std::size_t n) {
    if (state_ == State::finished || ec) sending_.clear();
    if (state_ == State::finished) return;
    if (ec) {
      writeFailed_ = true;
      link_->setAccepting(false);
      // While closing, the close is reported as it ends; else this is the failure.
      if (draining_) {
        drained_.cancel();
      } else {
        fail(errorFrom(ec));
      }
      return;
    }
    const bool readAgain = link_->written(n, sending_);
    // What was queued during the write waits for the rest of its burst.
    flush(!draining_);
    if (readAgain) readNext();
    if (draining_ && !link_->writesPending()) drained_.cancel();
  }

  void fail(Error error) {
    if (!finish()) return;
    if (listener_) listener_->failed(std::move(error));
  }

  void closed(int code, std::optional<std::string> reason, bool clean) {
    if (!finish()) return;
    if (listener_) listener_->closed(code, std::move(reason), clean);
  }

  // Whether this is the first end of the connection.
  bool finish() {
    if (state_ == State::finished) return false;
    state_ = State::finished;
    link_->setAccepting(false);
    openTimer_.cancel();
    drained_.cancel();
    linger_.cancel();
    beast::get_lowest_layer(ws_).close();
    return true;
  }

  std::string urlText_;
  std::chrono::milliseconds openTimeout_;
  WebSocketUrl url_;
  State state_ = State::connecting;
  std::shared_ptr<WebSocketLink> link_;
  std::shared_ptr<ConnectionListener> listener_;
  websocket::stream<HostConnection> ws_;
  net::steady_timer openTimer_;
  net::steady_timer drained_;
  net::steady_timer linger_;
  websocket::response_type response_;
  beast::flat_buffer inbox_;
  std::deque<std::string> sending_;  // the blocks of the write that is out
  std::vector<net::const_buffer> buffers_;
  bool reading_ = false;
  bool writeFailed_ = false;
  bool draining_ = false;
  bool lingering_ = false;
};

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::start(
    net::io_context& network, std::string url, std::chrono::milliseconds openTimeout,
    std::shared_ptr<WebSocketLink> link, std::shared_ptr<ConnectionListener> listener) {
  auto connection = std::make_shared<BeastConnection>(network, std::move(url), openTimeout,
                                                      std::move(link), std::move(listener));
  connection->start();
  return connection;
}

Status WebSocketLink::send(std::string_view payload) {
  std::lock_guard lock(mutex_);
  if (!accepting_) return Error{"The connection is not open", ENOTCONN};
  // One final, masked binary frame (RFC 6455, 5.2 and 5.3).
  const std::uint64_t size = payload.size();
  const auto key = nextMaskKey();
  const std::size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
  std::string& out = blockFor(header + key.size() + payload.size());
  const std::size_t start = out.size();
  out.push_back(static_cast<char>(0x82));
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  }
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  const std::size_t at = out.size();
  out.append(payload);
  char* masked = out.data() + at;
  for (std::size_t i = 0; i < payload.size(); ++i) masked[i] ^= static_cast<char>(key[i % 4]);
  unwritten_ += out.size() - start;
  queuedBytes_ += out.size() - start;
  if (unhandled_ == 0 || queuedBytes_ >= kBlock) wakeWriter();
  return {};
}

std::string& WebSocketLink::blockFor(std::size_t size) {
  if (queued_.empty() || queued_.back().size() + size > kBlock) {
    std::string& block = queued_.emplace_back();
    if (size <= kBlock) std::swap(block, spare_);
    block.reserve(std::max(size, kBlock));
  }
  return queued_.back();
}

void WebSocketLink::wakeWriter() {
  due_ = true;
  if (writing_ || wakePosted_ || gone_ || !flush_) return;
  wakePosted_ = true;
  flush_();
}

std::array<std::uint8_t, 4> WebSocketLink::nextMaskKey() {
  if (maskUsed_ == maskPool_.size()) {
    secureRandomBytes(maskPool_.data(), maskPool_.size());
    maskUsed_ = 0;
  }
  std::array<std::uint8_t, 4> key;
  std::copy_n(maskPool_.begin() + static_cast<std::ptrdiff_t>(maskUsed_), key.size(), key.begin());
  maskUsed_ += key.size();
  return key;
}

void WebSocketLink::messageHandled(std::size_t cost) {
  std::lock_guard lock(mutex_);
  waiting_ -= cost;
  --unhandled_;
  if (unhandled_ == 0 && !queued_.empty()) wakeWriter();
  if (readPaused_ && mayRead() && !gone_ && resumeReading_) {
    readPaused_ = false;
    resumeReading_();
  }
}

void WebSocketLink::clientGone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  accepting_ = false;
}

void WebSocketLink::setWakers(std::function<void()> flush, std::function<void()> resumeReading) {
  std::lock_guard lock(mutex_);
  flush_ = std::move(flush);
  resumeReading_ = std::move(resumeReading);
}

void WebSocketLink::setAccepting(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_ = accepting && !gone_;
}

void WebSocketLink::queueControl(std::string_view bytes, bool isClose) {
  std::lock_guard lock(mutex_);
  blockFor(bytes.size()).append(bytes);
  unwritten_ += bytes.size();
  queuedBytes_ += bytes.size();
  due_ = true;
  if (isClose) accepting_ = false;
}

bool WebSocketLink::takeQueued(std::deque<std::string>& batch, bool onlyWhenDue) {
  std::lock_guard lock(mutex_);
  wakePosted_ = false;
  if (writing_ || queued_.empty()) return false;
  if (onlyWhenDue && !due_ && unhandled_ > 0) return false;
  due_ = false;
  writing_ = true;
  queuedBytes_ = 0;
  std::swap(queued_, batch);
  return true;
}

bool WebSocketLink::written(std::size_t bytes, std::deque<std::string>& batch) {
  std::lock_guard lock(mutex_);
  writing_ = false;
  if (!batch.empty() && batch.front().capacity() == kBlock) {
    spare_ = std::move(batch.front());
    spare_.clear();
  }
  batch.clear();
  unwritten_ -= bytes;
  if (readPaused_ && mayRead()) {
    readPaused_ = false;
    return true;
  }
  return false;
}

bool WebSocketLink::writesPending() {
  std::lock_guard lock(mutex_);
  return writing_ || !queued_.empty();
}

bool WebSocketLink::messageRaised(std::size_t cost) {
  std::lock_guard lock(mutex_);
  waiting_ += cost;
  ++unhandled_;
  if (mayRead()) return true;
  readPaused_ = true;
  return false;
}

bool WebSocketLink::messagesUnhandled() {
  std::lock_guard lock(mutex_);
  return unhandled_ > 0;
}
