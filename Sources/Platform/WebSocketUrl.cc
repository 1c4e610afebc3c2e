#include "Platform/WebSocketUrl.h"

#include <charconv>
#include <system_error>

std::string WebSocketUrl::hostField() const {
  std::string field = host;
  // An explicit :80 stays here, although origin() drops it.
  if (portGiven) field.append(":").append(std::to_string(port));
  return field;
}

std::string WebSocketUrl::origin() const {
  std::string field = "http://" + host;
  if (port != 80) field.append(":").append(std::to_string(port));
  return field;
}

Result<WebSocketUrl> parseWebSocketUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return Error{"Unsupported URL: " + std::string(url)};
  }
  std::string_view rest = url.substr(kScheme.size());
  WebSocketUrl parsed;
  // Cut before the port search, so that a colon in a path such as "/a:b" is not taken for the
  // port's.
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
    // The end check rejects "80x", where from_chars succeeds on the digits; an empty port already
    // fails in status.
    if (status != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535) {
      return Error{"Invalid port in URL: " + std::string(url)};
    }
    parsed.port = static_cast<int>(port);
    parsed.portGiven = true;
    rest = rest.substr(0, colon);
  }
  boost::system::error_code ec;
  // Passing ec turns a host name into an error result instead of an exception.
  parsed.address = boost::asio::ip::make_address(std::string(rest), ec);
  if (ec) return Error{"Invalid host in URL: " + std::string(url)};
  parsed.host = std::string(rest);
  return parsed;
}
