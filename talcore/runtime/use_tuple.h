#pragma once
// The completion token of the core's coroutines: `co_await op(…, use_tuple)`
// gives (error, results…) instead of throwing, so every failure is a value
// the caller looks at. Asio header.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace runtime {

inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace runtime
