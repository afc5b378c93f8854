#pragma once
// The service's server directory: typed server addresses, the public server
// list (servers.json) with its latency probes, and the latest-version record
// (version.json). normalize_addr is a pure function for the interface; the
// tasks run on the network runtime and change State only through the
// setters of net/state_ops.h. Asio header: network code only.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "state/shared/state.h"
#include "state/shared/state_cell.h"

namespace httpc {
struct HttpError;
}

namespace servers {

inline constexpr std::uint16_t kDefaultPort = 7001;
inline constexpr std::chrono::milliseconds kDirectoryTimeout{6'000};  // servers.json, version.json
inline constexpr std::chrono::milliseconds kProbeAttemptLimit{2'000};
inline constexpr int kProbeAttempts = 3;
inline constexpr std::string_view kServersPath = "/servers.json";
inline constexpr std::string_view kVersionPath = "/version.json";

// What the user typed as a server address, as "host:port": trimmed
// (Unicode white space), an IPv6 literal in brackets kept, an ASCII host in
// lower case, any other host through IDNA (UTS #46, non-transitional) to
// its ASCII form, ":7001" when no port was given. The port part is kept as
// typed, even when empty or not a number. Empty input gives "".
std::string normalize_addr(std::string_view typed);

// version.json.
struct VersionInfo {
  std::uint32_t version = 0;
  std::string url;
  std::string signature;  // "" when absent
  std::uint64_t size = 0;  // 0 when absent: the download length is not compared
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// The strict readers (servers/json_record.h); the error is the reader's
// message with its position.
tl::expected<std::vector<state::ServerEntry>, std::string> parse_server_list(std::string_view json);
tl::expected<VersionInfo, std::string> parse_version_info(std::string_view json);

// GETs servers.json from the web origin. Success: the list replaces the
// stored one (pings absent) and one probe_latency task per entry starts on
// this task's executor. Failure: "[net] список серверов не загрузился: …"
// in the client log and the error text in State; the old list stays.
// The public list's failure in the user's words (the screen's error line).
std::string list_error_text(const httpc::HttpError& e);
asio::awaitable<void> fetch_server_list(state::StateHandle s, state::RepaintHook hook);

// Three TCP connects of at most 2 s each; the best time lands on the entry
// at `index` if it still has this host and port.
asio::awaitable<void> probe_latency(std::string host, std::uint16_t port, std::size_t index, state::StateHandle s,
                                    state::RepaintHook hook);

// GETs version.json; a build newer than ours becomes the update offer.
// Every failure is silent and leaves State alone.
asio::awaitable<void> fetch_version_info(state::StateHandle s, state::RepaintHook hook);

}  // namespace servers
