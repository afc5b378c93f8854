#pragma once
// The Asio executor handed to clocks for their real timers. Asio header:
// only code that runs on an io_context includes this.

#include <asio/any_io_executor.hpp>

namespace runtime {

struct IoExecutor {
  asio::any_io_executor ex;
};

}  // namespace runtime
