/*
 * Normalises typed addresses, reads the two JSON records and runs the coroutines that fetch them.
 * A fetch builds an HTTP client, performs one GET, parses the body and passes the result to a
 * State setter, ending early on a failure. Once a server list is stored, a detached probe starts
 * for each entry and later reports by index, host and port. The tasks take their arguments by
 * value because they can outlive the variables of whoever started them.
 */
#include "servers/servers.h"

#include <fmt/format.h>
#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/strand.hpp>

#include "clientlog/client_log.h"
#include "httpc/http_client.h"
#include "net/base/runtime.h"
#include "net/base/state_ops.h"
#include "servers/json_record.h"
#include "oserr/failure_text.h"
#include "servers/servers_texts.h"
#include "servers/web_origin.h"
#include "state/shared/lossy_utf8.h"

namespace servers {

// ---------------------------------------------------------------- addresses

namespace {

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Touches A to Z alone and ignores the locale, so other bytes of a host that IDNA could not
// convert stay as they are.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

// Splits off the port before converting, so neither IDNA nor lower-casing touches it.
std::string normalize_addr(std::string_view typed) {
  const std::string_view text = state::trim_unicode_space(typed);
  if (text.empty()) return {};

  std::string_view host = text;
  std::optional<std::string_view> port;
  // With a bracket present, only a colon right after the last one starts a port. "[::1]" thus
  // keeps its inner colons and becomes "[::1]:7001".
  if (auto rb = text.rfind(']'); rb != std::string_view::npos) {
    if (rb + 1 < text.size() && text[rb + 1] == ':') {
      host = text.substr(0, rb + 1);
      port = text.substr(rb + 2);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }

  std::string h(host);
  if (!all_ascii(h)) {
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(h.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) == IDN2_OK && ascii) h = ascii;
    idn2_free(ascii);  // on failure the host stays as typed
  }
  lower_ascii(h);
  // The optional tells a missing port from an empty one: "host" gets the default, while "host:"
  // stays "host:".
  return port ? fmt::format("{}:{}", h, *port) : fmt::format("{}:{}", h, kDefaultPort);
}

// ---------------------------------------------------------------- records

namespace {

using json::Field;
using json::Kind;
using json::Schema;

// The order is fixed twice over: parse_server_list reads the slots by index, and a record written
// as an array is filled in this order. Optional fields stand last so that such an array can leave
// them out.
constexpr Field kEntryFields[] = {
    {"name", Kind::String, true},
    {"host", Kind::String, true},
    {"port", Kind::U16, true},
    {"region", Kind::String, false},
};
constexpr Schema kEntry{"ServerEntry", kEntryFields};
constexpr Field kListFields[] = {{"servers", Kind::RecordList, true, &kEntry}};
constexpr Schema kList{"ServerList", kListFields};

// parse_version_info uses these positions as indexes 0 to 3; change both together.
constexpr Field kVersionFields[] = {
    {"version", Kind::U32, true},
    {"url", Kind::String, true},
    {"signature", Kind::String, false},
    {"size", Kind::U64, false},
};
constexpr Schema kVersion{"VersionInfo", kVersionFields};

}  // namespace

tl::expected<std::vector<state::ServerEntry>, std::string> parse_server_list(std::string_view text) {
  auto v = json::read_record(text, kList);
  if (!v) return tl::unexpected(std::move(v.error()));
  std::vector<state::ServerEntry> out;
  // Indexing is valid after a success, as the reader makes one slot per schema field, given or
  // not.
  out.reserve(v->fields[0].items.size());
  for (auto& item : v->fields[0].items) {
    state::ServerEntry e;
    e.name = std::move(item.fields[0].text);
    e.host = std::move(item.fields[1].text);
    // The reader has already refused anything above 65535, so the cast loses nothing.
    e.port = static_cast<std::uint16_t>(item.fields[2].number);
    e.region = std::move(item.fields[3].text);  // empty when absent
    out.push_back(std::move(e));
  }
  return out;
}

tl::expected<VersionInfo, std::string> parse_version_info(std::string_view text) {
  auto v = json::read_record(text, kVersion);
  if (!v) return tl::unexpected(std::move(v.error()));
  VersionInfo info;
  info.version = static_cast<std::uint32_t>(v->fields[0].number);
  info.url = std::move(v->fields[1].text);
  info.signature = std::move(v->fields[2].text);
  info.size = v->fields[3].number;
  return info;
}

// ---------------------------------------------------------------- tasks

namespace {

// The origin and the path are joined with nothing between them, so the path must bring its own
// leading slash.
httpc::Request directory_get(std::string_view path) {
  httpc::Request r;
  r.url = web_origin() + std::string(path);
  return r;
}

}  // namespace

// Where the list fetch failed, in the user's words: a transport fault by
// its cause (libcurl's own text goes to the log only), a status by its
// number, everything else by the client's own Russian text.
std::string list_error_text(const httpc::HttpError& e) {
  // Works in two steps: `why` takes the cause, with a transport code ahead of a status, and the
  // kind then picks the sentence around it. A plain 404 reads "сайт ответил ошибкой HTTP 404"
  // inside kUnreachable.
  const std::string why = e.transport_code != 0 ? oserr::russian_curl_text(e.transport_code)
                          : e.kind == httpc::ErrorKind::Status
                              ? fmt::format(fmt::runtime(texts::kStatusError), e.status)
                              : e.message;
  switch (e.kind) {
    case httpc::ErrorKind::Body:
    case httpc::ErrorKind::BodyTooLarge: return fmt::format(fmt::runtime(texts::kBodyCut), why);
    case httpc::ErrorKind::Build: return fmt::format(fmt::runtime(texts::kClientBuild), why);
    default: return fmt::format(fmt::runtime(texts::kUnreachable), why);
  }
}

namespace {

// One connect attempt under its limit; the elapsed whole milliseconds on
// success. Runs on a strand: the timer's handler and the connect share the
// socket.
asio::awaitable<std::optional<std::uint32_t>> connect_once(const std::string& host, const std::string& port) {
  using asio::ip::tcp;
  auto ex = co_await asio::this_coro::executor;
  // Held by both the coroutine and the timer's handler. Even a cancelled handler runs later,
  // perhaps after the coroutine has returned, and shared ownership keeps the socket and resolver
  // alive for it.
  struct Attempt {
    explicit Attempt(const asio::any_io_executor& e) : resolver(e), socket(e), timer(e) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;
  };
  auto a = std::make_shared<Attempt>(ex);
  // Taken before the name is resolved, so both the limit and the reported time include the lookup.
  const auto start = std::chrono::steady_clock::now();
  a->timer.expires_after(kProbeAttemptLimit);
  a->timer.async_wait(asio::bind_executor(ex, [a](std::error_code ec) {
    if (ec) return;  // cancelled: the attempt ended first
    // The attempt may be waiting in either step: the cancel ends a pending lookup, the close a
    // pending connect.
    a->resolver.cancel();
    std::error_code ignored;
    a->socket.close(ignored);
  }));
  std::error_code ec;
  // redirect_error puts failures in `ec` instead of throwing, so an unreachable server gives an
  // empty result and the next attempt still runs.
  auto endpoints = co_await a->resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await asio::async_connect(a->socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  // The clock is checked besides `ec`, because a connect can complete just as the limit passes,
  // before the timer's handler has had its turn.
  const bool in_time = std::chrono::steady_clock::now() - start < kProbeAttemptLimit;
  a->timer.cancel();
  std::error_code ignored;
  a->socket.close(ignored);  // nothing is sent
  if (ec || !in_time) co_return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  co_return static_cast<std::uint32_t>(std::min<long long>(ms, UINT32_MAX));
}

}  // namespace

namespace {
asio::awaitable<std::optional<std::uint32_t>> best_of_attempts(std::string host, std::uint16_t port) {
  std::optional<std::uint32_t> best;
  const std::string port_text = std::to_string(port);
  for (int i = 0; i < kProbeAttempts; ++i) {  // no pause, no early stop
    auto ms = co_await connect_once(host, port_text);
    // Failed attempts are passed over: none, 40 and 35 ms give 35. If all fail, `best` stays
    // empty.
    if (ms && (!best || *ms < *best)) best = ms;
  }
  co_return best;
}
}  // namespace

asio::awaitable<void> probe_latency(std::string host, std::uint16_t port, std::size_t index, state::StateHandle s,
                                    state::RepaintHook hook) {
  // The attempts run on a strand of their own, whatever executor this task
  // was started on.
  auto ex = co_await asio::this_coro::executor;
  // Awaiting the spawned coroutine keeps this task suspended until all attempts are over, while
  // their handlers take turns on the strand.
  auto best = co_await asio::co_spawn(asio::make_strand(ex), best_of_attempts(host, port), asio::use_awaitable);
  // Called even when `best` is empty, so the setter also learns of a server that never answered.
  net::set_server_ping(s, hook, index, host, port, best);
}

asio::awaitable<void> fetch_server_list(state::StateHandle s, state::RepaintHook hook) {
  auto fail = [&](std::string text) {
    // Logged first, since the next line moves the text away.
    clientlog::append_line(fmt::format(fmt::runtime(texts::kLogListFailed), text));
    net::set_server_list_result(s, hook, std::move(text));
  };
  auto client = httpc::Client::build(httpc::ClientOptions{kDirectoryTimeout, std::nullopt});
  if (!client) {
    fail(fmt::format(fmt::runtime(texts::kClientBuild), client.error().message));
    co_return;
  }
  auto r = co_await client->perform(directory_get(kServersPath));
  if (!r) {
    // For these two cases list_error_text replaces the client's message with our own words, so the
    // original is logged here. In the other cases it is already part of the failure text.
    if (r.error().transport_code != 0 || r.error().kind == httpc::ErrorKind::Status)
      clientlog::append_line(fmt::format(fmt::runtime(texts::kLogListDetail), r.error().message));
    fail(list_error_text(r.error()));
    co_return;
  }
  auto list = parse_server_list(r->body);
  if (!list) {
    // The reader's own words (English, with the position) are for the log.
    clientlog::append_line(fmt::format(fmt::runtime(texts::kLogListUnreadable), list.error()));
    fail(fmt::format(fmt::runtime(texts::kBroken), oserr::cause_text(oserr::Cause::BadData)));
    co_return;
  }
  // Stored before any probe starts, because a probe's result goes to an entry of the stored list.
  // The list is not moved, as the loop below still reads it.
  net::set_server_list(s, hook, *list);
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& e = (*list)[i];
    // The call copies host and port into the probe's own frame; `list` is gone once this coroutine
    // ends, while detached probes may still be running.
    net::spawn_detached(ex, probe_latency(e.host, e.port, i, s, hook));
  }
}

asio::awaitable<void> fetch_version_info(state::StateHandle s, state::RepaintHook hook) {
  auto client = httpc::Client::build(httpc::ClientOptions{kDirectoryTimeout, std::nullopt});
  if (!client) co_return;
  auto r = co_await client->perform(directory_get(kVersionPath));
  if (!r) co_return;
  auto info = parse_version_info(r->body);
  // An equal version is no update either, so only a strictly greater number gets through.
  if (!info || info->version <= net::kOwnAppVersion) co_return;
  // The moves take separate members, so the order in which the arguments are evaluated does not
  // matter.
  net::set_update_offer(s, hook, info->version, std::move(info->url), std::move(info->signature), info->size);
}

}  // namespace servers
