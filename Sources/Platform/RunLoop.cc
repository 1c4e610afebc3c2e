#include "Platform/RunLoop.h"

#include <boost/asio/io_context.hpp>

boost::asio::io_context& mainRunLoop() {
  // Never destroyed: handlers may still refer to it while the process exits.
  static auto* context = new boost::asio::io_context(1);
  return *context;
}
