// The one mapping of system and library failures to the user's Russian
// words: resolver and socket codes as Asio reports them, libcurl's result
// codes, and the public list's error line built from an HttpError.

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <curl/curl.h>

#include "httpc/http_client.h"
#include "oserr/failure_text.h"
#include "servers/servers.h"

namespace {

// Looks for ASCII letters only. Russian text in UTF-8 consists of bytes from 0x80 up, which lie
// outside both ranges for signed and unsigned char alike. A text with "HTTP 503" in it would count
// as Latin.
bool has_latin_letter(const std::string& s) {
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

TEST(FailureText, SystemCodesByCause) {
  using oserr::Cause;
  struct Case {
    std::error_code ec;
    Cause want;
  };
  // Different codes may share a cause: a reset and an end of stream are both Reset. ECONNREFUSED
  // appears under Asio's category and the generic one, and both must be recognised. The last row
  // shows that a code without a cause of its own ends as Other.
  const Case cases[] = {
      {asio::error::host_not_found, Cause::HostNotFound},
      {asio::error::host_not_found_try_again, Cause::NoAnswer},  // "Host not found (non-authoritative), try again later."
      {asio::error::no_data, Cause::HostNotFound},
      {asio::error::connection_refused, Cause::Refused},
      {asio::error::timed_out, Cause::TimedOut},
      {asio::error::network_unreachable, Cause::Unreachable},
      {asio::error::host_unreachable, Cause::Unreachable},
      {asio::error::connection_reset, Cause::Reset},
      {asio::error::eof, Cause::Reset},
      {asio::error::service_not_found, Cause::BadAddress},
      {asio::error::address_family_not_supported, Cause::BadAddress},
      {std::error_code(ECONNREFUSED, std::generic_category()), Cause::Refused},
      {asio::error::no_buffer_space, Cause::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ec.message());
    EXPECT_EQ(oserr::classify(c.ec), c.want);
    // The text must be exactly the one for the cause, so classify and russian_text cannot drift
    // apart. The system's own message must not be appended to it.
    const std::string text = oserr::russian_text(c.ec);
    EXPECT_EQ(text, oserr::cause_text(c.want));
    EXPECT_FALSE(has_latin_letter(text)) << text;
    EXPECT_EQ(text.find(c.ec.message()), std::string::npos);
  }
}

TEST(FailureText, EveryCauseHasItsOwnRussianText) {
  using oserr::Cause;
  // The list is written by hand, so a cause added to the enum is checked only once it is added
  // here as well.
  const Cause all[] = {Cause::HostNotFound, Cause::NoAnswer,    Cause::Refused, Cause::TimedOut,  Cause::Tls,
                       Cause::BadAddress,   Cause::Unreachable, Cause::Reset,   Cause::Truncated, Cause::BadData,
                       Cause::Other};
  for (Cause a : all) {
    EXPECT_FALSE(oserr::cause_text(a).empty());
    EXPECT_FALSE(has_latin_letter(std::string(oserr::cause_text(a)))) << oserr::cause_text(a);
    // Comparing each text with all the others keeps two causes from reading the same to the user.
    for (Cause b : all)
      if (a != b) EXPECT_NE(oserr::cause_text(a), oserr::cause_text(b));
  }
}

TEST(FailureText, CurlCodesAndTheListErrorLine) {
  using oserr::Cause;
  struct Case {
    httpc::HttpError error;
    Cause cause;
    std::string line;
  };
  // Two things decide the line. The kind chooses the opening: Send means that the site was not
  // reached, Body that the answer broke off. The curl code chooses the words after the colon. Two
  // TLS codes share one cause, and the English message in each error must not show up in the line.
  const Case cases[] = {
      {{httpc::ErrorKind::Send, 0, "Could not resolve host: x.invalid", CURLE_COULDNT_RESOLVE_HOST}, Cause::HostNotFound,
       "сайт со списком серверов недоступен: сервер с таким именем не найден"},
      {{httpc::ErrorKind::Send, 0, "Failed to connect to 127.0.0.1 port 9: Connection refused", CURLE_COULDNT_CONNECT},
       Cause::Refused, "сайт со списком серверов недоступен: сервер отказал в подключении (порт закрыт)"},
      {{httpc::ErrorKind::Send, 0, "SSL certificate problem: self-signed certificate", CURLE_PEER_FAILED_VERIFICATION},
       Cause::Tls, "сайт со списком серверов недоступен: не удалось установить защищённое соединение"},
      {{httpc::ErrorKind::Send, 0, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", CURLE_SSL_CONNECT_ERROR}, Cause::Tls,
       "сайт со списком серверов недоступен: не удалось установить защищённое соединение"},
      {{httpc::ErrorKind::Body, 200, "Operation timed out after 6000 milliseconds", CURLE_OPERATION_TIMEDOUT}, Cause::TimedOut,
       "ответ сайта не дочитался: сервер не ответил вовремя"},
      {{httpc::ErrorKind::Send, 0, "Empty reply from server", CURLE_GOT_NOTHING}, Cause::NoAnswer,
       "сайт со списком серверов недоступен: нет ответа — имя сервера не удалось проверить"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    // The cause is checked apart from the finished line, so a failure shows whether the code was
    // misread or the sentence was put together wrongly.
    EXPECT_EQ(oserr::classify_curl(c.error.transport_code), c.cause);
    EXPECT_EQ(servers::list_error_text(c.error), c.line);
  }
  // A status has no transport code: its number, not the server's reason phrase.
  EXPECT_EQ(servers::list_error_text({httpc::ErrorKind::Status, 503, "HTTP 503 Service Unavailable", 0}),
            "сайт со списком серверов недоступен: сайт ответил ошибкой HTTP 503");
}

}  // namespace
