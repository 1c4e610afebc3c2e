#pragma once

namespace boost::asio {
class io_context;
}

// The main thread's run loop and main dispatch queue: every callback of the
// system runs on it, one at a time. Lives for the whole process.
boost::asio::io_context& mainRunLoop();
