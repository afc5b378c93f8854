#pragma once
// Runs a Negotiation over any Asio stream (a TCP socket in the proxy, a
// socket pair in tests). Includes Asio: for the local proxy's .cpp files and
// their tests only.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <tl/expected.hpp>

#include "socks5/negotiation.h"
#include "socks5/socks5_texts.h"

namespace socks5 {

// The error of a failed read, write, resolve or connect. End of stream in
// the middle of a reply is "early eof".
inline Socks5Error io_error(const std::error_code& ec) {
  if (ec == asio::error::eof) return Socks5Error{Socks5Error::Kind::UnexpectedEof, texts::kEarlyEof};
  return Socks5Error{Socks5Error::Kind::Io, ec.message()};
}

template <class Stream>
asio::awaitable<tl::expected<void, Socks5Error>> drive(Stream& stream, Negotiation& n) {
  constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
  std::vector<std::uint8_t> in;
  Action a = n.start();
  for (;;) {
    switch (a.kind) {
      case Action::Kind::Write: {
        auto [ec, put] = co_await asio::async_write(stream, asio::buffer(a.bytes), tuple);
        if (ec) co_return tl::unexpected(io_error(ec));
        a = n.resume({});
        break;
      }
      case Action::Kind::Read: {
        in.resize(a.read_size);
        auto [ec, got] = co_await asio::async_read(stream, asio::buffer(in), tuple);
        if (ec) co_return tl::unexpected(io_error(ec));
        a = n.resume(in);
        break;
      }
      case Action::Kind::Done:
        co_return tl::expected<void, Socks5Error>{};
      case Action::Kind::Fail:
        co_return tl::unexpected(std::move(a.error));
    }
  }
}

}  // namespace socks5
