#pragma once
// The installer of a downloaded build, as the web-site download, the
// pushed build and the self-updater hand it around; apart from the command
// set so those need not see every command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace net {

// Installs a downloaded build; success or an error text.
using UpdateInstaller = std::shared_ptr<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>;

}  // namespace net
