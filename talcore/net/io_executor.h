#pragma once
// The Asio executor handed to clocks for their real timers. Asio header:
// only network code includes this.

#include <asio/any_io_executor.hpp>

namespace net {

struct IoExecutor {
  asio::any_io_executor ex;
};

}  // namespace net
