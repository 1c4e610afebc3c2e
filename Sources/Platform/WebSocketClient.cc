#include "Platform/WebSocketClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace {

// Placeholder until the Beast client lands: every open fails.
class PlaceholderClient : public WebSocketClient {
 public:
  explicit PlaceholderClient(boost::asio::io_context& context) : context_(context) {}
  void setDelegate(WebSocketDelegate* delegate) override { *delegate_ = delegate; }
  void open() override {
    boost::asio::post(context_, [delegate = delegate_] {
      if (*delegate) (*delegate)->socketFailedWithError({"not connected", 0});
    });
  }
  Status send(std::string_view) override { return Error{"The connection is not open", 0}; }
  ~PlaceholderClient() override { *delegate_ = nullptr; }

 private:
  boost::asio::io_context& context_;
  std::shared_ptr<WebSocketDelegate*> delegate_ = std::make_shared<WebSocketDelegate*>(nullptr);
};

}  // namespace

std::unique_ptr<WebSocketClient> makeWebSocketClient(boost::asio::io_context& context, std::string,
                                                     std::chrono::milliseconds) {
  return std::make_unique<PlaceholderClient>(context);
}
