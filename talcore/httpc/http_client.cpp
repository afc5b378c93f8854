#include "httpc/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "httpc/http_texts.h"
#include "runtime/thread_name.h"

namespace httpc {

ClientOptions::ClientOptions(std::chrono::milliseconds t, std::optional<std::string> ua, std::optional<std::string> proxy)
    : timeout(t), user_agent(std::move(ua)), http_proxy(std::move(proxy)) {}

namespace {

// ---------------------------------------------------------------- trust

std::mutex g_trust_mutex;
std::optional<std::string> g_test_ca;  // PEM file path

std::optional<std::string> test_ca() {
  std::lock_guard g(g_trust_mutex);
  return g_test_ca;
}

// ---------------------------------------------------------------- library start

// curl_global_init is not thread-safe in every build; run it once. Also
// checks that the library is the OpenSSL flavour with HTTP and HTTPS.
const std::optional<HttpError>& library_fault() {
  static const std::optional<HttpError> fault = []() -> std::optional<HttpError> {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return HttpError{ErrorKind::Build, 0, texts::kNoCurl};
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    bool http = false, https = false;
    for (const char* const* p = v->protocols; p && *p; ++p) {
      if (std::string_view(*p) == "http") http = true;
      if (std::string_view(*p) == "https") https = true;
    }
    const bool openssl = v->ssl_version && std::string_view(v->ssl_version).starts_with("OpenSSL");
    if (!http || !https || !openssl || !(v->features & CURL_VERSION_SSL)) return HttpError{ErrorKind::Build, 0, texts::kNoTls};
    return std::nullopt;
  }();
  return fault;
}

// ---------------------------------------------------------------- one transfer

struct Transfer {
  Request req;
  ClientOptions opts;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Filled by the callbacks on the engine thread.
  bool head_done = false;                   // the final response head has been seen
  std::optional<std::uint64_t> cur_length;  // Content-Length of the head being read
  bool cur_chunked = false;
  bool cur_location = false;
  std::uint64_t received = 0;
  std::optional<HttpError> fail;  // set by a callback that stopped the transfer
  Response resp;

  std::function<void(Result)> done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

bool ieq_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The head of every response (interim, redirect, final) comes through here
// line by line; the empty line ends one head.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {  // a new head starts
    t->cur_length.reset();
    t->cur_chunked = false;
    t->cur_location = false;
    return len;
  }
  if (ieq_prefix(line, "location:")) {
    t->cur_location = true;
    return len;
  }
  if (ieq_prefix(line, "content-length:")) {
    auto v = trim(line.substr(15));
    std::uint64_t x = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec == std::errc() && p == v.data() + v.size() && !v.empty()) t->cur_length = x;
    return len;
  }
  if (ieq_prefix(line, "transfer-encoding:")) {
    t->cur_chunked = true;
    return len;
  }
  if (line != "\r\n" && line != "\n") return len;

  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return len;  // interim head
  const bool followed = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  if (t->req.max_redirects > 0 && followed && t->cur_location) return len;  // libcurl follows it; its body is not delivered
  t->head_done = true;
  t->resp.status = static_cast<int>(code);
  t->resp.content_length = t->cur_chunked ? std::nullopt : t->cur_length;
  if (t->req.reject_error_status && code >= 400 && code <= 599) {
    t->fail = HttpError{ErrorKind::Status, t->resp.status, status_text(t->resp.status)};
    return 0;
  }
  if (t->resp.content_length && *t->resp.content_length > t->req.max_body_bytes) {
    t->fail = HttpError{ErrorKind::DeclaredTooLarge, t->resp.status,
                        fmt::format(fmt::runtime(texts::kDeclaredTooLarge), *t->resp.content_length, t->req.max_body_bytes)};
    return 0;
  }
  if (t->req.on_start && !t->req.on_start(ResponseStart{t->resp.status, t->resp.content_length})) {
    t->fail = HttpError{ErrorKind::Aborted, t->resp.status, texts::kAborted};
    return 0;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (len == 0) return 0;
  if (len > t->req.max_body_bytes - t->received) {  // received never exceeds the cap
    t->fail = HttpError{ErrorKind::BodyTooLarge, t->resp.status, fmt::format(fmt::runtime(texts::kBodyTooLarge), t->req.max_body_bytes)};
    return 0;
  }
  t->received += len;
  if (t->req.on_body) {
    if (!t->req.on_body(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), len))) {
      t->fail = HttpError{ErrorKind::Aborted, t->resp.status, texts::kAborted};
      return 0;
    }
  } else {
    if (t->resp.body.empty() && t->resp.content_length) t->resp.body.reserve(static_cast<std::size_t>(*t->resp.content_length));
    t->resp.body.append(data, len);
  }
  return len;
}

bool clean_header_part(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// The scheme of an absolute URL that libcurl can parse, lower case; empty
// when it is not one.
std::string url_scheme(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string scheme;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
        *host)
      scheme = s;
    curl_free(s);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return scheme;
}

// "http://host:port" with a host and nothing after the port (a path, user
// or query would be taken by libcurl in ways nobody asked for).
bool valid_http_proxy(const std::string& proxy) {
  if (!proxy.starts_with("http://") || !clean_header_part(proxy)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, proxy.c_str(), 0) == CURLUE_OK) {
    char *host = nullptr, *port = nullptr, *user = nullptr, *path = nullptr, *query = nullptr;
    ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
         curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port &&
         curl_url_get(u, CURLUPART_USER, &user, 0) != CURLUE_OK &&
         curl_url_get(u, CURLUPART_QUERY, &query, 0) != CURLUE_OK &&
         curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path && std::string_view(path) == "/";
    curl_free(host);
    curl_free(port);
    curl_free(user);
    curl_free(path);
    curl_free(query);
  }
  curl_url_cleanup(u);
  return ok;
}

tl::expected<std::unique_ptr<Transfer>, HttpError> make_transfer(const ClientOptions& opts, Request req) {
  if (const auto& f = library_fault()) return tl::unexpected(*f);
  const std::string scheme = url_scheme(req.url);
  if (scheme != "http" && scheme != "https") return tl::unexpected(HttpError{ErrorKind::BadUrl, 0, texts::kBadUrl});
  for (const auto& [name, value] : req.headers)
    if (name.empty() || !clean_header_part(name) || !clean_header_part(value) || name.find(':') != std::string::npos)
      return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kBadHeader});
  if (opts.user_agent && !clean_header_part(*opts.user_agent)) return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kBadHeader});

  auto t = std::make_unique<Transfer>();
  t->req = std::move(req);
  t->opts = opts;
  t->easy = curl_easy_init();
  if (!t->easy) return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kNoHandle});
  CURL* e = t->easy;
  bool ok = true;
  auto set = [&](CURLoption o, auto v) { ok = ok && curl_easy_setopt(e, o, v) == CURLE_OK; };

  set(CURLOPT_URL, t->req.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_ERRORBUFFER, t->errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not step down from https to http.
  set(CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, t->req.max_redirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(t->req.max_redirects));
  // An empty proxy text disables every proxy, the environment's included;
  // a named proxy takes every request (an empty exception list set here
  // also keeps the environment's no_proxy out).
  if (opts.http_proxy) {
    set(CURLOPT_PROXY, opts.http_proxy->c_str());
    set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    set(CURLOPT_NOPROXY, "");
  } else {
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Each request is its own connection and TLS session: a connection or a
  // session checked under an earlier trust setting is never reused.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (auto ca = test_ca()) set(CURLOPT_CAINFO, ca->c_str());  // libcurl copies the text
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(opts.timeout.count()));
  if (opts.user_agent) set(CURLOPT_USERAGENT, opts.user_agent->c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));

  // libcurl's own "Accept: */*" and "Expect: 100-continue" go; an empty
  // value after the colon removes a header.
  t->headers = curl_slist_append(t->headers, "Accept:");
  t->headers = curl_slist_append(t->headers, "Expect:");
  for (const auto& [name, value] : t->req.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(t->headers, line.c_str());
    if (!grown) return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kNoHandle});
    t->headers = grown;
  }
  if (!t->headers) return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kNoHandle});
  set(CURLOPT_HTTPHEADER, t->headers);

  if (t->req.method == Method::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, t->req.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!ok) return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kNoHandle});
  return t;
}

Result outcome(Transfer& t, CURLcode code) {
  if (t.fail) return tl::unexpected(std::move(*t.fail));
  if (code != CURLE_OK) {
    std::string msg = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
    ErrorKind kind = t.head_done ? ErrorKind::Body : ErrorKind::Send;
    if (code == CURLE_UNSUPPORTED_PROTOCOL) kind = ErrorKind::BadUrl;
    return tl::unexpected(HttpError{kind, t.head_done ? t.resp.status : 0, std::move(msg), static_cast<int>(code)});
  }
  if (!t.head_done) {  // a response that ended without its final head
    long c = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &c);
    t.resp.status = static_cast<int>(c);
  }
  return std::move(t.resp);
}

// ---------------------------------------------------------------- the engine

// One thread drives every transfer of the process through one multi
// handle. Started on first use, it lives until the process ends.
class Engine {
  static constexpr int kBusyPollMs = 1000;
  static constexpr int kIdlePollMs = 60000;

 public:
  static Engine& get() {
    // Kept: a thread and a curl handle, not a value; never destroyed, since
    // transfers may still run at exit.
    static Engine* e = new Engine;
    return *e;
  }

  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard g(mutex_);
      pending_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Engine() : multi_(curl_multi_init()) {
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    std::thread([this] { run(); }).detach();
  }

  void run() {
    runtime::set_thread_name("talvorin-http");
    std::unordered_set<Transfer*> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard g(mutex_);
        fresh.swap(pending_);
      }
      for (auto& t : fresh) {
        Transfer* raw = t.release();
        if (curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
          finish(raw, CURLE_FAILED_INIT);
          continue;
        }
        active.insert(raw);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        const CURLcode code = m->data.result;
        curl_multi_remove_handle(multi_, m->easy_handle);
        active.erase(t);
        finish(t, code);
      }
      // curl's own timers cut the wait while transfers run; with none, only
      // a submit (curl_multi_wakeup) has anything for this thread.
      curl_multi_poll(multi_, nullptr, 0, active.empty() ? kIdlePollMs : kBusyPollMs, nullptr);
    }
  }

  static void finish(Transfer* raw, CURLcode code) {
    std::unique_ptr<Transfer> t(raw);
    Result r = outcome(*t, code);
    auto done = std::move(t->done);
    t.reset();  // the handle is closed before the caller resumes
    if (done) done(std::move(r));
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> pending_;
};

}  // namespace

// ---------------------------------------------------------------- Client

tl::expected<Client, HttpError> Client::build(ClientOptions options) {
  if (const auto& f = library_fault()) return tl::unexpected(*f);
  if (options.http_proxy && !valid_http_proxy(*options.http_proxy))
    return tl::unexpected(HttpError{ErrorKind::Build, 0, texts::kBadProxy});
  if (options.timeout.count() <= 0) options.timeout = std::chrono::milliseconds(1);
  return Client(std::move(options));
}

asio::awaitable<Result> Client::perform(Request request) const {
  auto t = make_transfer(options_, std::move(request));
  if (!t) co_return tl::unexpected(std::move(t.error()));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [&t](auto handler) {
        using Handler = decltype(handler);
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto h = std::make_shared<Handler>(std::move(handler));
        (*t)->done = [h, work](Result r) mutable {
          // The caller's context may end as soon as the handler has run:
          // the work guard goes with the handler and ends on its thread,
          // and this thread keeps only an untracked executor, whose end
          // touches nothing of the context.
          auto ex = asio::prefer(work.get_executor(), asio::execution::outstanding_work.untracked);
          asio::post(ex, [h, r = std::move(r), work = std::move(work)]() mutable {
            work.reset();
            std::move (*h)(std::move(r));
          });
        };
        Engine::get().submit(std::move(*t));
      },
      asio::use_awaitable);
}

Result Client::perform_blocking(Request request) const {
  auto t = make_transfer(options_, std::move(request));
  if (!t) return tl::unexpected(std::move(t.error()));
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  (*t)->done = [promise](Result r) { promise->set_value(std::move(r)); };
  Engine::get().submit(std::move(*t));
  return future.get();
}

void set_test_ca_file(std::optional<std::filesystem::path> pem) {
  std::lock_guard g(g_trust_mutex);
  if (pem) g_test_ca = pem->string();
  else g_test_ca.reset();
}

std::string status_text(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  if (reason) return fmt::format(fmt::runtime(texts::kStatusReason), status, reason);
  return fmt::format(fmt::runtime(texts::kStatus), status);
}

}  // namespace httpc
