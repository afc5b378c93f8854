#pragma once
// The HTTP client of the core and of the interface's link previews: libcurl
// on OpenSSL, HTTP/1.1 only, one transfer engine thread ("talvorin-http")
// shared by the whole process. A Client is cheap: it only carries its
// options, so every operation builds its own. Asio header: network code and
// the interface's worker threads include it.
//
// What every request gets, whatever the caller asks:
//   - certificate and host-name checks on (a test may add its own CA, below);
//   - no proxy from the environment (http_proxy, https_proxy, all_proxy and
//     no_proxy are ignored); only the HTTP proxy a client's options name, and
//     then for every request of that client, loopback targets included;
//   - only http:// and https:// URLs, also for redirects;
//   - no redirects unless the request allows some;
//   - no request headers beyond Host, the caller's own, the body's
//     Content-Length and the User-Agent of the client's options (none by
//     default): libcurl's "Accept: */*" and "Expect: 100-continue" are removed;
//   - one time limit for the whole request, from the name lookup until the
//     last byte of the body.
//
// Thread contract: Client is immutable and may be used from any thread.
// perform() resumes its caller on the caller's own executor. perform_blocking()
// blocks the calling thread and must never run on a runtime thread. The
// callbacks of a Request (on_start, on_body) run on the engine thread: keep
// them short and never block in them.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace httpc {

enum class Method : unsigned char { Get, Post };

// Where a request failed; the caller picks its own wording from this.
enum class ErrorKind : unsigned char {
  Build,             // the client or the transfer could not be set up
  Send,              // name lookup, connect, TLS, sending, or no response head in time
  Status,            // a final status of 400 to 599 (when the request rejects those)
  Body,              // the response head arrived, reading the body failed (also a time-out)
  DeclaredTooLarge,  // Content-Length above max_body_bytes: nothing of the body was read
  BodyTooLarge,      // more than max_body_bytes arrived
  Aborted,           // on_start or on_body asked to stop
  BadUrl,            // not an absolute http:// or https:// URL
};

struct HttpError {
  ErrorKind kind = ErrorKind::Send;
  int status = 0;      // the final status when one was received, else 0
  std::string message;  // the client's own text (libcurl's detail for transport faults): for the log
  int transport_code = 0;  // libcurl's result code of a transport fault, else 0
};

// The response head, before any of the body.
struct ResponseStart {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // an exact length announced by the server
};

struct Request {
  Method method = Method::Get;
  std::string url;
  // Extra request headers as (name, value). The core's requests pass only
  // what their protocol asks for (the key binding's content type).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Post

  // A final status of 400 to 599 fails the request with ErrorKind::Status
  // (the body is not read). Off: the status and body come back as they are.
  bool reject_error_status = true;
  // 0: a redirect status comes back as the response. Else at most this many
  // are followed (only towards http:// and https://).
  int max_redirects = 0;

  // Cap on the body. A larger announced Content-Length ends the request
  // before any body byte is read (DeclaredTooLarge); a body that grows past
  // it ends the request at that point (BodyTooLarge) and the piece that
  // crossed the cap is not delivered.
  std::uint64_t max_body_bytes = kDefaultMaxBody;

  // Optional: called once with the final response head. Return false to
  // abort (ErrorKind::Aborted).
  std::function<bool(const ResponseStart&)> on_start;
  // Optional: streams the body piece by piece (Response::body stays empty).
  // Return false to abort (ErrorKind::Aborted).
  std::function<bool(std::span<const std::uint8_t>)> on_body;

  static constexpr std::uint64_t kDefaultMaxBody = 16u << 20;  // 16 MiB: bigger pages are not ours
};

struct Response {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;  // the whole body, unless the request streamed it
};

using Result = tl::expected<Response, HttpError>;

struct ClientOptions {
  // Positional, as ClientOptions{timeout, user_agent[, http_proxy]}.
  // Out of line: inlined into a coroutine, GCC 12 takes the moves of the
  // empty optionals for reads of uninitialised strings.
  ClientOptions(std::chrono::milliseconds t = std::chrono::milliseconds(8'000), std::optional<std::string> ua = std::nullopt,
                std::optional<std::string> proxy = std::nullopt);
  // Whole-request limit: connect, send, response head and the whole body.
  std::chrono::milliseconds timeout;
  // Sent as User-Agent when set; the core's own requests send none.
  std::optional<std::string> user_agent;
  // An HTTP proxy for every request, as "http://host:port" (https:// targets
  // go through a CONNECT tunnel; certificate checks stay end to end). Any
  // other form fails the build (ErrorKind::Build).
  std::optional<std::string> http_proxy;
};

class Client {
 public:
  // Fails (ErrorKind::Build) when libcurl cannot start or lacks what we
  // rely on (OpenSSL, HTTP, HTTPS).
  static tl::expected<Client, HttpError> build(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // Runs the request on the engine thread; resumes the caller on its own
  // executor with the outcome. Destroying the caller's execution context
  // while a request runs is not allowed (the request holds work on it).
  asio::awaitable<Result> perform(Request request) const;

  // The same, blocking the calling thread until the outcome is known.
  Result perform_blocking(Request request) const;

 private:
  explicit Client(ClientOptions o) : options_(std::move(o)) {}
  ClientOptions options_;
};

// Test-only trust: every transfer started afterwards trusts the CA
// certificates in this PEM file instead of the system's store. Checks stay
// on; nothing turns verification off. nullopt returns to the system store.
void set_test_ca_file(std::optional<std::filesystem::path> pem);

// The text of a Status error: "HTTP {status}" plus the reason where known.
std::string status_text(int status);

}  // namespace httpc
