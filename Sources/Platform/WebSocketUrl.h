#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "Platform/Error.h"

// The parts of a ws:// URL that the WebSocket client uses. Holds copies.
struct WebSocketUrl {
  boost::asio::ip::address address;
  std::string host;  // as written in the URL
  int port = 80;
  bool portGiven = false;
  std::string target = "/";

  // The "Host" field: the host, with the port when the URL names one.
  std::string hostField() const;
  // The "Origin" field: the URL with http in place of ws, the port left out at 80.
  std::string origin() const;
};

// A ws:// URL whose host is a literal address and whose port, when given, is
// in 1..65535; anything else is an error naming the URL.
Result<WebSocketUrl> parseWebSocketUrl(std::string_view url);
