#include "Platform/WebSocketClient.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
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
#include <charconv>
#include <cstdint>
#include <random>
#include <utility>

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

// How long the closing side waits for the host to end TCP after the closing
// handshake or a protocol violation before it drops the connection itself.
constexpr std::chrono::seconds kTeardownWait{1};

// Read buffer capacity kept between messages; a larger one is given back.
constexpr std::size_t kKeptBuffer = 1024 * 1024;

constexpr std::uint16_t kCloseNoStatus = 1005;
constexpr std::uint16_t kCloseGoingAway = 1001;

// How much the connection reads from the host at a time.
constexpr std::size_t kReadAhead = 64 * 1024;

// Held writes go out once they reach this, so that the host gets the first
// answers of a long burst while the rest are made.
constexpr std::size_t kHeldWritesFlush = 4 * 1024;

// The bytes on their way to the host. Shared with the socket write in flight,
// which may end after the connection has gone.
struct Outgoing {
  std::string held;     // frames made, not yet handed to the socket
  std::string sending;  // handed to the socket in one write
  bool writing = false;
  bool gone = false;
  error_code error;  // of the socket write that failed
};

// The TCP connection under the WebSocket layer. It reads ahead what the host
// has sent, and holds the frames written meanwhile until it has to wait for
// the host again, so that the answers to a burst of messages leave in one
// write. Our messages are framed here; Beast writes only its control frames,
// each in one piece. The teardown sends what is held, then our FIN, and waits
// only briefly for the host's, so a close is reported promptly even when the
// host keeps TCP open.
class HostConnection {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  explicit HostConnection(net::io_context& context)
      : stream_(context), drained_(context), out_(std::make_shared<Outgoing>()) {}
  ~HostConnection() { out_->gone = true; }
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return stream_; }

  // The bytes read ahead, else a read from the socket once the held writes
  // are on their way. After a failed write, that write's error.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          this->startRead(std::move(handler), buffers);
        },
        token, buffers);
  }

  // Holds the bytes and completes; a failed write's error once there was one.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) { this->hold(std::move(handler), buffers); },
        token, buffers);
  }

  // Holds one message as a final, masked binary frame (RFC 6455, 5.2 and 5.3).
  // After a failed write it is dropped: the read that waits reports the failure.
  void sendFrame(std::string_view payload, const std::array<std::uint8_t, 4>& key) {
    std::string& held = out_->held;
    if (out_->error) return;
    const std::uint64_t size = payload.size();
    held.push_back(static_cast<char>(0x82));
    if (size < 126) {
      held.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
      held.push_back(static_cast<char>(0x80 | 126));
      for (int shift = 8; shift >= 0; shift -= 8) held.push_back(static_cast<char>(size >> shift));
    } else {
      held.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) held.push_back(static_cast<char>(size >> shift));
    }
    held.append(reinterpret_cast<const char*>(key.data()), key.size());
    const std::size_t at = held.size();
    held.append(payload);
    for (std::size_t i = 0; i < payload.size(); ++i) held[at + i] ^= static_cast<char>(key[i % 4]);
    afterHolding();
  }

  // Completes once the held writes are out, a write failed, or kTeardownWait passed.
  template <class Token>
  auto async_send_held(Token&& token) {
    if (writesPending()) {
      sendingHeld_ = true;
      drained_.expires_after(kTeardownWait);
      flush();
    } else {
      drained_.expires_at(net::steady_timer::time_point::min());
    }
    return drained_.async_wait(std::forward<Token>(token));
  }

  // Scratch space for the bytes the host still sends while we tear down.
  net::mutable_buffer drainBuffer() { return net::buffer(drain_); }

 private:
  template <class Handler, class Buffers>
  void startRead(Handler handler, const Buffers& buffers) {
    auto executor = net::get_associated_executor(handler, get_executor());
    if (out_->error || inbox_.size() > 0) {
      error_code ec = out_->error;
      std::size_t n = 0;
      if (!ec) {
        n = net::buffer_copy(buffers, inbox_.data());
        inbox_.consume(n);
      }
      net::post(executor, beast::bind_handler(std::move(handler), ec, n));
      return;
    }
    // All that the host's messages so far have made goes out before we wait.
    flush();
    reading_ = true;
    stream_.socket().async_read_some(
        inbox_.prepare(kReadAhead),
        net::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                         error_code ec, std::size_t n) mutable {
          // The handler keeps the connection alive.
          reading_ = false;
          if (out_->error) ec = out_->error;
          std::size_t copied = 0;
          if (!ec) {
            inbox_.commit(n);
            copied = net::buffer_copy(buffers, inbox_.data());
            inbox_.consume(copied);
          }
          std::move(handler)(ec, copied);
        }));
  }

  template <class Handler, class Buffers>
  void hold(Handler handler, const Buffers& buffers) {
    auto executor = net::get_associated_executor(handler, get_executor());
    error_code ec = out_->error;
    std::size_t n = 0;
    if (!ec) {
      n = net::buffer_size(buffers);
      std::string& held = out_->held;
      std::size_t at = held.size();
      held.resize(at + n);
      net::buffer_copy(net::buffer(held.data() + at, n), buffers);
      afterHolding();
    }
    net::post(executor, beast::bind_handler(std::move(handler), ec, n));
  }

  void afterHolding() {
    // While a read waits no answer is being made: these go out soon.
    if (reading_) flushSoon();
    if (out_->held.size() >= kHeldWritesFlush) flush();
  }

  bool writesPending() const { return !out_->error && (out_->writing || !out_->held.empty()); }

  // After the writes made by the handlers that are ready to run.
  void flushSoon() {
    if (flushPosted_) return;
    flushPosted_ = true;
    net::post(get_executor(), [this, out = out_] {
      if (out->gone) return;
      flushPosted_ = false;
      flush();
    });
  }

  void flush() {
    Outgoing& out = *out_;
    if (out.writing || out.held.empty() || out.error) return;
    out.writing = true;
    std::swap(out.held, out.sending);
    net::async_write(stream_.socket(), net::buffer(out.sending),
                     [this, out = out_](error_code ec, std::size_t) {
                       out->writing = false;
                       out->sending.clear();
                       if (out->sending.capacity() > kKeptBuffer) std::string().swap(out->sending);
                       if (out->gone) return;
                       onFlushed(ec);
                     });
  }

  void onFlushed(error_code ec) {
    if (ec) {
      out_->error = ec;
      out_->held.clear();
      // The read that waits reports the failure.
      error_code ignored;
      stream_.socket().cancel(ignored);
    } else if (!out_->held.empty() &&
               (reading_ || sendingHeld_ || out_->held.size() >= kHeldWritesFlush)) {
      flush();
    }
    if (sendingHeld_ && !writesPending()) drained_.cancel();
  }

  beast::tcp_stream stream_;
  net::steady_timer drained_;
  std::shared_ptr<Outgoing> out_;
  beast::flat_buffer inbox_;
  bool reading_ = false;
  bool flushPosted_ = false;
  bool sendingHeld_ = false;
  std::array<char, 4096> drain_{};
};

// The held writes, our FIN, then the host's bytes discarded until its FIN or
// kTeardownWait. Completes without error whatever it meets: by then the
// closing handshake or the failure is settled.
struct TeardownOp {
  HostConnection& connection;
  enum class Step { sendHeld, shutDown, drain } step = Step::sendHeld;

  template <class Self>
  void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
    auto& stream = connection.next_layer();
    switch (step) {
      case Step::sendHeld:
        step = Step::shutDown;
        connection.async_send_held(std::move(self));
        return;
      case Step::shutDown: {
        step = Step::drain;
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(kTeardownWait);
        break;
      }
      case Step::drain:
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

// Beast draws the handshake key and the frame masks from its ChaCha20
// generator; seed it once from the system's secure random source.
void seedKeyGenerator() {
  static const bool seeded = [] {
    std::array<std::uint32_t, 8> words{};
    auto* bytes = reinterpret_cast<char*>(words.data());
    std::size_t filled = 0;
    while (filled < sizeof words) {
      ssize_t got = getrandom(bytes + filled, sizeof words - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;  // Beast then seeds itself from std::random_device.
      }
      filled += static_cast<std::size_t>(got);
    }
    std::seed_seq sequence(words.begin(), words.end());
    websocket::seed_prng(sequence);
    return true;
  }();
  (void)seeded;
}

// Masking keys for our frames from the system's secure random source, as RFC
// 6455 asks, drawn a few hundred bytes at a time.
class MaskKeys {
 public:
  std::array<std::uint8_t, 4> next() {
    if (used_ == pool_.size()) refill();
    std::array<std::uint8_t, 4> key;
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), key.size(), key.begin());
    used_ += key.size();
    return key;
  }

 private:
  void refill() {
    std::size_t filled = 0;
    while (filled < pool_.size()) {
      ssize_t got = getrandom(pool_.data() + filled, pool_.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // No getrandom: the library's own secure source.
        std::random_device device;
        for (; filled < pool_.size(); ++filled) pool_[filled] = static_cast<std::uint8_t>(device());
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    used_ = 0;
  }

  std::array<std::uint8_t, 256> pool_{};
  std::size_t used_ = pool_.size();
};

// The parts of a ws:// URL that the client uses.
struct ParsedUrl {
  net::ip::address address;
  std::string host;  // as written in the URL
  int port = 80;
  bool portGiven = false;
  std::string target = "/";
};

Result<ParsedUrl> parseUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme)
    return Error{"Unsupported URL: " + std::string(url)};
  std::string_view rest = url.substr(kScheme.size());
  ParsedUrl parsed;
  auto slash = rest.find('/');
  if (slash != std::string_view::npos) {
    parsed.target = std::string(rest.substr(slash));
    rest = rest.substr(0, slash);
  }
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view portText = rest.substr(colon + 1);
    long long port = 0;
    auto [end, status] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (status != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535) {
      return Error{"Invalid port in URL: " + std::string(url)};
    }
    parsed.port = static_cast<int>(port);
    parsed.portGiven = true;
    rest = rest.substr(0, colon);
  }
  error_code ec;
  parsed.address = net::ip::make_address(std::string(rest), ec);
  if (ec) return Error{"Invalid host in URL: " + std::string(url)};
  parsed.host = std::string(rest);
  return parsed;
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

// Everything a connection's pending operations touch. Shared by the
// operations themselves, so it outlives the client object that started them.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(net::io_context& context, std::string url, std::chrono::milliseconds openTimeout)
      : context_(context),
        urlText_(std::move(url)),
        openTimeout_(openTimeout),
        ws_(context),
        openTimer_(context) {}

  void setDelegate(WebSocketDelegate* delegate) { delegate_ = delegate; }

  void open() {
    if (state_ != State::idle) return;
    state_ = State::connecting;
    seedKeyGenerator();
    auto parsed = parseUrl(urlText_);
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

  Status send(std::string_view bytes) {
    if (state_ != State::open || !ws_.is_open()) {
      return Error{"The connection is not open", ENOTCONN};
    }
    ws_.next_layer().sendFrame(bytes, maskKeys_.next());
    return {};
  }

  // The client object is gone: nothing more reaches the delegate, and the
  // pending operations end as soon as they can.
  void abandon() {
    delegate_ = nullptr;
    finish();
  }

 private:
  enum class State { idle, connecting, open, finished };

  void configure() {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(kMessageMax);
    ws_.auto_fragment(false);
    ws_.binary(true);
    std::string hostField = hostHeader();
    std::string origin = "http://" + url_.host;
    if (url_.port != 80) origin.append(":").append(std::to_string(url_.port));
    // Exactly these fields, in this order; Beast's own spelling of Connection
    // is replaced.
    ws_.set_option(
        websocket::stream_base::decorator([hostField, origin](websocket::request_type& request) {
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

  std::string hostHeader() const {
    std::string host = url_.host;
    if (url_.portGiven) host.append(":").append(std::to_string(url_.port));
    return host;
  }

  void onConnect(error_code ec) {
    if (state_ != State::connecting) return;
    if (ec) {
      fail(errorFrom(ec));
      return;
    }
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    ws_.async_handshake(response_, hostHeader(), url_.target,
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
      deliver([](WebSocketDelegate& delegate) { delegate.socketOpened(); }, true);
    }
  }

  void readNext() {
    if (state_ != State::open) return;
    ws_.async_read(inbox_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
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
      // Already a callback of the io_context of its own: the message goes to
      // the delegate at once. The next read waits until it is handled, so a
      // slow delegate holds the host back instead of piling messages up here.
      if (delegate_) delegate_->socketReceivedMessage(message);
      readNext();
    }
  }

  void fail(Error error) {
    if (!finish()) return;
    deliver([error = std::move(error)](WebSocketDelegate& delegate) {
      delegate.socketFailedWithError(error);
    });
  }

  void closed(int code, std::optional<std::string> reason, bool clean) {
    if (!finish()) return;
    deliver([code, reason = std::move(reason), clean](WebSocketDelegate& delegate) {
      delegate.socketClosedWithCode(code, reason, clean);
    });
  }

  // Whether this is the first end of the connection.
  bool finish() {
    if (state_ == State::finished) return false;
    state_ = State::finished;
    shutDown();
    return true;
  }

  void shutDown() {
    openTimer_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  // Runs the call on the delegate from the io_context, if there still is
  // one; then reads on when asked to.
  template <class Call>
  void deliver(Call call, bool thenRead = false) {
    net::post(context_, [self = shared_from_this(), call = std::move(call), thenRead] {
      if (self->delegate_) call(*self->delegate_);
      if (thenRead) self->readNext();
    });
  }

  net::io_context& context_;
  std::string urlText_;
  std::chrono::milliseconds openTimeout_;
  ParsedUrl url_;
  State state_ = State::idle;
  WebSocketDelegate* delegate_ = nullptr;
  websocket::stream<HostConnection> ws_;
  net::steady_timer openTimer_;
  websocket::response_type response_;
  beast::flat_buffer inbox_;
  MaskKeys maskKeys_;
};

// The client handed out; its connection may outlive it until the pending
// operations have ended.
class BeastWebSocketClient : public WebSocketClient {
 public:
  BeastWebSocketClient(net::io_context& context, std::string url,
                       std::chrono::milliseconds openTimeout)
      : connection_(std::make_shared<Connection>(context, std::move(url), openTimeout)) {}
  ~BeastWebSocketClient() override { connection_->abandon(); }

  void setDelegate(WebSocketDelegate* delegate) override { connection_->setDelegate(delegate); }
  void open() override { connection_->open(); }
  Status send(std::string_view bytes) override { return connection_->send(bytes); }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<WebSocketClient> makeWebSocketClient(boost::asio::io_context& context,
                                                     std::string url,
                                                     std::chrono::milliseconds openTimeout) {
  return std::make_unique<BeastWebSocketClient>(context, std::move(url), openTimeout);
}
