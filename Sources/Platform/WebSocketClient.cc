#include "Platform/WebSocketClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

// Placeholder until the Beast client lands: every open fails.
class WebSocketClient::Impl {
 public:
  explicit Impl(boost::asio::io_context& context) : context(context) {}
  boost::asio::io_context& context;
  WebSocketDelegate* delegate = nullptr;
};

WebSocketClient::WebSocketClient(boost::asio::io_context& context, std::string,
                                 std::chrono::milliseconds)
    : impl_(std::make_shared<Impl>(context)) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::setDelegate(WebSocketDelegate* delegate) { impl_->delegate = delegate; }

void WebSocketClient::open() {
  boost::asio::post(impl_->context, [impl = impl_] {
    if (impl->delegate) impl->delegate->socketFailedWithError({"not connected", 0});
  });
}

Status WebSocketClient::send(std::string_view) { return Error{"The connection is not open", 0}; }
