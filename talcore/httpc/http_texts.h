/*
 * Fixed texts for HttpError::message; those with {} are parsed by fmt at run time, so a
 * placeholder without a matching argument throws instead of failing the build.
 */
#pragma once
// The HTTP client's own error texts (they fill the callers' placeholders).

namespace httpc::texts {

inline constexpr char kNoCurl[] = "libcurl не запустился";
inline constexpr char kNoTls[] = "libcurl собран без OpenSSL или без HTTPS";
// Also returned when setting an option or growing the header list fails.
inline constexpr char kNoHandle[] = "libcurl не создал передачу";
inline constexpr char kBadUrl[] = "адрес не вида http:// или https://";
inline constexpr char kBadProxy[] = "прокси не вида http://адрес:порт";
inline constexpr char kBadHeader[] = "недопустимый заголовок запроса";
// Announced length first, then the cap.
inline constexpr char kDeclaredTooLarge[] = "ответ объявлен длиной {} байт, допустимо {}";
inline constexpr char kBodyTooLarge[] = "ответ длиннее {} байт";
inline constexpr char kAborted[] = "передача прервана";
inline constexpr char kStatus[] = "HTTP {}";
// For statuses status_text knows: 404 gives "HTTP 404 Not Found", while 418 falls back to kStatus.
inline constexpr char kStatusReason[] = "HTTP {} {}";

}  // namespace httpc::texts
