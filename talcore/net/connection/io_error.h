#pragma once
// The error of frame operations: a kind and a text. The session turns it
// into its end reason ("обрыв соединения: {}"), the login step into
// "ошибка отправки логина: {}".

#include <string>
#include <system_error>

#include "oserr/failure_text.h"

namespace net {

enum class IoErrorKind : unsigned char {
  InvalidData,    // bad frame length, codec or sealing failure
  UnexpectedEof,  // the stream ended inside a frame body
  WriteZero,      // the stream accepted no bytes
  Other,          // the system's own error
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;    // the user's words
  std::string detail;  // the system's own message, for the client log only

  // The system's text never becomes `text`: it goes through the one
  // mapping to Russian and stays behind in `detail`.
  static IoError from(const std::error_code& ec) { return {IoErrorKind::Other, oserr::russian_text(ec), ec.message()}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace net
