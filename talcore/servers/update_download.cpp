/*
 * Fetches an update build over HTTP into memory and hands it to the installer only after its size
 * and signature have been checked. The body grows in the request's callbacks while the coroutine
 * is suspended, so the checks after perform() see the finished buffer. They run in a fixed order:
 * transfer result, declared size, signature, install. A failure in one of them is logged, reported
 * through the shared update status, and ends the work.
 */
#include "servers/update_download.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <span>
#include <vector>

#include "clientlog/client_log.h"
#include "httpc/http_client.h"
#include "servers/update_download_texts.h"
#include "sign/hex.h"
#include "sign/sign.h"

namespace servers {
namespace {

// The template arrives as a run-time value, hence fmt::runtime; placeholders that do not fit the
// arguments throw here instead of failing the build.
void log_line(std::string_view templ, const auto&... args) { clientlog::append_line(fmt::format(fmt::runtime(templ), args...)); }

// The size checks get their own words; every other failure keeps the HTTP
// client's text.
std::string failure_text(const httpc::HttpError& e) {
  switch (e.kind) {
    case httpc::ErrorKind::DeclaredTooLarge: return std::string(texts::kUpdateDeclaredTooLarge);
    case httpc::ErrorKind::BodyTooLarge: return std::string(texts::kUpdateBodyTooLarge);
    default: return e.message;
  }
}

void fail_download(const net::StateHandle& s, const net::RepaintHook& hook, const std::string& url, const std::string& text) {
  log_line(texts::kLogDownloadFailed, url, text);
  net::set_update_status(s, hook, state::UpdateStatus::message(text));
}

// The offer's signature as bytes; nullopt when it is absent or not hex.
std::optional<std::vector<std::uint8_t>> offer_signature(const net::StateHandle& s) {
  // The lambda returns a copy, so the text can be parsed after read() has returned.
  const std::optional<std::string> text = s->read([](const state::State& st) { return st.update_signature; });
  if (!text) return std::nullopt;
  return sign::from_hex(sign::trim_space(*text));
}

}  // namespace

asio::awaitable<void> download_update(net::StateHandle s, net::RepaintHook hook, net::UpdateInstaller installer, std::string url,
                                      std::uint64_t declared_size) {
  net::start_update_progress(s, hook, declared_size);

  auto client = httpc::Client::build(httpc::ClientOptions(kUpdateDownloadTimeout));
  if (!client) {
    fail_download(s, hook, url, client.error().message);
    co_return;
  }

  // Filled on the HTTP engine thread while this task waits in perform().
  std::vector<std::uint8_t> body;
  std::uint64_t total = declared_size;
  httpc::Request request;
  request.url = url;
  request.max_body_bytes = kMaxUpdateBytes;  // the client refuses a longer announced length before the body
  request.on_start = [&](const httpc::ResponseStart& head) {
    if (head.content_length) {
      // Only the progress total follows the announced length. With an offer of 1000 bytes and an
      // announced 1200, progress runs to 1200, and the finished body then fails the comparison
      // with 1000.
      total = *head.content_length;
      body.reserve(static_cast<std::size_t>(*head.content_length));
    }
    return true;
  };
  request.on_body = [&](std::span<const std::uint8_t> piece) {
    body.insert(body.end(), piece.begin(), piece.end());
    net::set_update_progress(s, hook, body.size(), total);
    return true;
  };
  auto result = co_await client->perform(std::move(request));
  if (!result) {
    fail_download(s, hook, url, failure_text(result.error()));
    co_return;
  }

  if (declared_size != 0 && declared_size != body.size()) {
    log_line(texts::kLogSizeMismatch, body.size(), declared_size);
    net::fail_update_size_mismatch(s, hook);
    co_return;
  }

  const auto signature = offer_signature(s);
  // A missing or non-hex signature is rejected exactly like a wrong one, so an unsigned offer
  // never reaches the installer.
  if (!signature || !sign::verify_update(body, *signature)) {
    log_line(texts::kLogBadSignature, url);
    net::fail_update_signature(s, hook);
    co_return;
  }

  // Both the outer handle and the callable in it are tested, because the call below dereferences
  // one and invokes the other.
  if (!installer || !*installer) throw std::logic_error("download_update needs an installer");
  log_line(texts::kLogApplying, body.size());
  // The body is moved away here, which is why its size is logged first.
  auto installed = (*installer)(std::move(body));
  if (!installed) {
    log_line(texts::kLogInstallFailed, installed.error());
    net::set_update_status(s, hook, state::UpdateStatus::message(installed.error()));
  }
}

}  // namespace servers
