#include "Platform/WebSocketClient.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>

#include "Platform/WebSocketConnection.h"

namespace {

namespace net = boost::asio;

// Hands what the connection raises on its thread to the main io_context, one
// callback each, in order. Shared with the callbacks on their way, which may
// run after the client is gone; the delegate is read on the main thread only.
class MainThreadDelivery : public ConnectionListener,
                           public std::enable_shared_from_this<MainThreadDelivery> {
 public:
  MainThreadDelivery(net::io_context& main, std::shared_ptr<WebSocketLink> link)
      : main_(main), link_(std::move(link)) {}

  void setDelegate(WebSocketDelegate* delegate) { delegate_ = delegate; }

  void opened() override {
    deliver([](WebSocketDelegate& delegate) { delegate.socketOpened(); });
  }
  void received(WebSocketMessage message, std::size_t cost) override {
    net::post(main_, [self = shared_from_this(), message = std::move(message), cost] {
      if (self->delegate_) self->delegate_->socketReceivedMessage(message);
      self->link_->messageHandled(cost);
    });
  }
  void failed(Error error) override {
    deliver([error = std::move(error)](WebSocketDelegate& delegate) {
      delegate.socketFailedWithError(error);
    });
  }
  void closed(int code, std::optional<std::string> reason, bool clean) override {
    deliver([code, reason = std::move(reason), clean](WebSocketDelegate& delegate) {
      delegate.socketClosedWithCode(code, reason, clean);
    });
  }

 private:
  template <class Call>
  void deliver(Call call) {
    net::post(main_, [self = shared_from_this(), call = std::move(call)] {
      if (self->delegate_) call(*self->delegate_);
    });
  }

  net::io_context& main_;
  std::shared_ptr<WebSocketLink> link_;
  WebSocketDelegate* delegate_ = nullptr;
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
        networkWork_(network_.get_executor()) {}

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
    thread_ = std::thread([this] { network_.run(); });
  }

  Status send(std::string_view bytes) override { return link_->send(bytes); }

 private:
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
