#include "httpc/shared_client.h"

#include <optional>

namespace httpc {

const Client* shared_client() {
  // A function-local static is initialised exactly once; other first
  // callers wait for it. Its error is dropped without a log line.
  static const std::optional<Client> slot = []() -> std::optional<Client> {
    auto c = Client::build(ClientOptions{kTimeout, std::string(kUserAgent)});
    if (!c) return std::nullopt;
    return std::move(*c);
  }();
  return slot ? &*slot : nullptr;
}

}  // namespace httpc
