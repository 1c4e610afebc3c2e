// The floor that the plug-in process is measured against: started like the
// plug-in, it connects to the host on the same stack (Asio and Beast, one
// thread), registers, and answers every message with one fixed "setTitle",
// doing nothing else. It ends when the host closes the connection.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// A reply the size of the plug-in's title command for a colour key.
constexpr std::string_view kReply =
    "{\n"
    "  \"context\": \"9A3F0C21B7D84E5F8A6B2C1D0E9F8A7B\",\n"
    "  \"event\": \"setTitle\",\n"
    "  \"payload\": {\n"
    "    \"target\": 0,\n"
    "    \"title\": \"Gr\xC3\xBCn\"\n"
    "  }\n"
    "}";

std::string option(int argc, char* argv[], std::string_view name) {
  std::string value;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (argv[i] == name) value = argv[i + 1];
  }
  return value;
}

}  // namespace

int main(int argc, char* argv[]) {
  int port = std::atoi(option(argc, argv, "-port").c_str());
  std::string registration = "{\"event\":\"" + option(argc, argv, "-registerEvent") +
                             "\",\"uuid\":\"" + option(argc, argv, "-pluginUUID") + "\"}";
  try {
    net::io_context context(1);
    websocket::stream<tcp::socket> ws(context);
    ws.next_layer().connect(
        tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws.binary(true);
    ws.write(net::buffer(registration));
    boost::beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      buffer.clear();
      ws.write(net::buffer(kReply));
    }
  } catch (const boost::system::system_error& error) {
    if (error.code() == websocket::error::closed) return 0;
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
