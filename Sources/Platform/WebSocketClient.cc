#include "Platform/WebSocketClient.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/WebSocketConnection.h"

namespace {

namespace net = boost::asio;

// Hands what the connection raises on its thread to the main io_context, in
// order, one callback at a time. Shared with the handler on its way, which
// may run after the client is gone; the delegate is read on the main thread
// only, the inbox under its lock.
class MainThreadDelivery : public ConnectionListener,
                           public std::enable_shared_from_this<MainThreadDelivery> {
 public:
  MainThreadDelivery(net::io_context& main, std::shared_ptr<WebSocketLink> link)
      : main_(main), link_(std::move(link)) {}

  void setDelegate(WebSocketDelegate* delegate) { delegate_ = delegate; }

  void opened() override { raise(Callback(Callback::opened)); }
  void received(WebSocketMessage message, std::size_t cost) override {
    if (ended_) return;
    Callback callback(Callback::received);
    callback.message = std::move(message);
    callback.cost = cost;
    held_.push_back(std::move(callback));
    // An idle main thread gets the message at once, so that its handling
    // overlaps the reading of the rest of the burst.
    if (!drainPosted_.load(std::memory_order_relaxed)) handOver();
  }
  void handOver() override {
    if (held_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (Callback& callback : held_) inbox_.push_back(std::move(callback));
      held_.clear();
      if (drainPosted_) return;
      drainPosted_ = true;
    }
    net::post(main_, [self = shared_from_this()] { self->drain(); });
  }
  void failed(Error error) override {
    Callback callback(Callback::failed);
    callback.error = std::move(error);
    raise(std::move(callback));
  }
  void closed(int code, std::optional<std::string> reason, bool clean) override {
    Callback callback(Callback::closed);
    callback.code = code;
    callback.reason = std::move(reason);
    callback.clean = clean;
    raise(std::move(callback));
  }

 private:
  struct Callback {
    enum Kind { opened, received, failed, closed };
    explicit Callback(Kind kind = opened) : kind(kind) {}
    Kind kind;
    WebSocketMessage message;
    std::size_t cost = 0;
    Error error;
    int code = 0;
    std::optional<std::string> reason;
    bool clean = false;
  };

  // Behind the messages held, and handed over at once.
  void raise(Callback callback) {
    if (ended_) return;
    ended_ = callback.kind == Callback::failed || callback.kind == Callback::closed;
    held_.push_back(std::move(callback));
    handOver();
  }

  // One handler on the main io_context takes every callback handed over
  // meanwhile, so that a burst of messages costs one wake of the main thread.
  void drain() {
    std::deque<Callback> batch;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (inbox_.empty()) {
          drainPosted_ = false;
          return;
        }
        std::swap(batch, inbox_);
      }
      for (Callback& callback : batch) {
        // The delegate may destroy the client, or clear itself, in any callback.
        if (delegate_) call(callback);
        if (callback.kind == Callback::received) link_->messageHandled(callback.cost);
      }
      batch.clear();
    }
  }

  void call(const Callback& callback) {
    switch (callback.kind) {
      case Callback::opened:
        delegate_->socketOpened();
        break;
      case Callback::received:
        delegate_->socketReceivedMessage(callback.message);
        break;
      case Callback::failed:
        delegate_->socketFailedWithError(callback.error);
        break;
      case Callback::closed:
        delegate_->socketClosedWithCode(callback.code, callback.reason, callback.clean);
        break;
    }
  }

  net::io_context& main_;
  std::shared_ptr<WebSocketLink> link_;
  WebSocketDelegate* delegate_ = nullptr;
  // Network thread only.
  std::vector<Callback> held_;
  bool ended_ = false;
  std::mutex mutex_;
  std::deque<Callback> inbox_;
  // Written under mutex_; read without it only as a hint.
  std::atomic<bool> drainPosted_ = false;
};

// The client handed out: owns the network thread and its io_context.
class ThreadedWebSocketClient : public WebSocketClient {
 public:
  ThreadedWebSocketClient(net::io_context& main, std::string url,
                          std::chrono::milliseconds openTimeout)
      : url_(std::move(url)),
        openTimeout_(openTimeout),
        link_(std::make_shared<WebSocketLink>()),
        delivery_(std::make_shared<MainThreadDelivery>(main, link_)),
        mainWork_(main.get_executor()),
        networkWork_(network_.get_executor()) {
    // The reactor takes descriptors: made here, where a failure still ends
    // the start with its line, and not on the network thread.
    net::ip::tcp::socket makesTheReactor(network_);
  }

  ~ThreadedWebSocketClient() override {
    delivery_->setDelegate(nullptr);
    link_->clientGone();
    if (thread_.joinable()) {
      net::post(network_, [this] {
        if (connection_) connection_->abandon();
        connection_.reset();
      });
      networkWork_.reset();
      thread_.join();
    }
  }
  ThreadedWebSocketClient(const ThreadedWebSocketClient&) = delete;
  ThreadedWebSocketClient& operator=(const ThreadedWebSocketClient&) = delete;

  void setDelegate(WebSocketDelegate* delegate) override { delivery_->setDelegate(delegate); }

  void open() override {
    if (thread_.joinable()) return;
    net::post(network_, [this] {
      connection_ = WebSocketConnection::start(network_, url_, openTimeout_, link_, delivery_);
    });
    thread_ = std::thread([this] { runNetwork(); });
  }

  Status send(std::string_view bytes) override { return link_->send(bytes); }

 private:
  // A handler that finds no memory ends the connection as a failure, not the process.
  void runNetwork() {
    for (;;) {
      try {
        network_.run();
        return;
      } catch (const std::exception& failure) {
        if (connection_) connection_->abandon();
        connection_.reset();
        delivery_->failed(Error{failure.what()});
      }
    }
  }

  std::string url_;
  std::chrono::milliseconds openTimeout_;
  std::shared_ptr<WebSocketLink> link_;
  std::shared_ptr<MainThreadDelivery> delivery_;
  net::executor_work_guard<net::io_context::executor_type> mainWork_;
  net::io_context network_{1};
  net::executor_work_guard<net::io_context::executor_type> networkWork_;
  // Touched on the network thread only.
  std::shared_ptr<WebSocketConnection> connection_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<WebSocketClient> makeWebSocketClient(boost::asio::io_context& context,
                                                     std::string url,
                                                     std::chrono::milliseconds openTimeout) {
  return std::make_unique<ThreadedWebSocketClient>(context, std::move(url), openTimeout);
}
