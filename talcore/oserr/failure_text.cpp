/*
 * Turns error codes into one of a few causes and each cause into fixed Russian wording. An
 * std::error_code goes through classify, which picks a table by the code's category, and a libcurl
 * result goes through classify_curl; both end in cause_text. No state is kept, and a code that no
 * table lists ends as Cause::Other with the general network-error text.
 */
#include "oserr/failure_text.h"

#include <cerrno>

#include <asio/error.hpp>
#include <curl/curl.h>

namespace oserr {

// The views point at string literals, so callers may keep them. Truncated and BadData come from
// neither classifier below; they are for callers that name the cause themselves.
std::string_view cause_text(Cause cause) {
  switch (cause) {
    case Cause::HostNotFound: return "сервер с таким именем не найден";
    case Cause::NoAnswer: return "нет ответа — имя сервера не удалось проверить";
    case Cause::Refused: return "сервер отказал в подключении (порт закрыт)";
    case Cause::TimedOut: return "сервер не ответил вовремя";
    case Cause::Tls: return "не удалось установить защищённое соединение";
    case Cause::BadAddress: return "неверный адрес сервера";
    case Cause::Unreachable: return "сеть или сервер недоступны";
    case Cause::Reset: return "соединение оборвалось";
    case Cause::Truncated: return "данные оборвались на середине";
    case Cause::BadData: return "пришли данные в неверном формате";
    case Cause::Other: break;
  }
  // Reached for Other and for a value outside the enum, so the result is never empty.
  return "сетевая ошибка";
}

namespace {

Cause classify_errno(int e) {
  switch (e) {
    case ECONNREFUSED: return Cause::Refused;
    case ETIMEDOUT: return Cause::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return Cause::Unreachable;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN: return Cause::Reset;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EINVAL:
    case EDESTADDRREQ: return Cause::BadAddress;
    // ECANCELED, which asio gives for a cancelled operation, lands here too.
    default: return Cause::Other;
  }
}

}  // namespace

Cause classify(const std::error_code& ec) {
  // Success also yields Other, so the result can't tell whether anything failed; callers test the
  // code first.
  if (!ec) return Cause::Other;
  // The category must be settled before the value, because numbers repeat between categories: 2 is
  // eof in asio's misc category but ENOENT as an errno.
  const auto& cat = ec.category();
  if (cat == asio::error::get_netdb_category()) {
    switch (ec.value()) {
      case asio::error::host_not_found: return Cause::HostNotFound;
      case asio::error::no_data: return Cause::HostNotFound;
      case asio::error::host_not_found_try_again: return Cause::NoAnswer;
      case asio::error::no_recovery: return Cause::NoAnswer;
      default: return Cause::Other;
    }
  }
  if (cat == asio::error::get_addrinfo_category()) {
    if (ec.value() == asio::error::service_not_found || ec.value() == asio::error::socket_type_not_supported)
      return Cause::BadAddress;
    return Cause::Other;
  }
  if (cat == asio::error::get_misc_category()) {
    // asio reports the peer's orderly close as eof, so a clean end of stream reads as a broken
    // connection here.
    if (ec.value() == asio::error::eof) return Cause::Reset;
    return Cause::Other;
  }
  // asio::error::timed_out arrives this way: its value is ETIMEDOUT, which gives TimedOut.
  if (cat == std::system_category() || cat == std::generic_category() || cat == asio::error::get_system_category())
    return classify_errno(ec.value());
  return Cause::Other;
}

Cause classify_curl(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Cause::HostNotFound;
    case CURLE_COULDNT_CONNECT: return Cause::Refused;
    case CURLE_OPERATION_TIMEDOUT: return Cause::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return Cause::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Cause::BadAddress;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return Cause::NoAnswer;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // A transfer shorter than its announced size counts as Reset here, not Truncated.
    case CURLE_PARTIAL_FILE: return Cause::Reset;
    default: return Cause::Other;
  }
}

// Returns an owned copy, independent of the error code passed in.
std::string russian_text(const std::error_code& ec) { return std::string(cause_text(classify(ec))); }
std::string russian_curl_text(int curl_code) { return std::string(cause_text(classify_curl(curl_code))); }

}  // namespace oserr
