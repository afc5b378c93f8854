/*
 * Supplies the wording for failures of the exchange with the upstream as compile-time constants.
 * Texts with a placeholder are parsed by fmt at run time, as read_reply_addr does through
 * fmt::runtime, so the compiler does not check that a changed placeholder still matches the
 * arguments at its call.
 */
#pragma once
// Russian texts of the upstream client. "{}" is filled with fmt.

namespace socks5::texts {

inline constexpr const char* kNotResolved = "прокси не резолвится";
inline constexpr const char* kPrivateNetwork = "прокси {} ведёт во внутреннюю сеть — отказ";
inline constexpr const char* kTimedOut = "прокси молчит дольше {} с";
inline constexpr const char* kEarlyEof = "early eof";
inline constexpr const char* kNotSocks5 = "это не SOCKS5 (версия {})";
inline constexpr const char* kNoMethod = "прокси не принял ни один метод авторизации";
inline constexpr const char* kUnknownMethod = "прокси выбрал неизвестный метод {}";
inline constexpr const char* kLoginRequired = "прокси требует логин и пароль, а они не заданы";
inline constexpr const char* kLoginTooLong = "логин или пароль длиннее 255 байт";
inline constexpr const char* kLoginRejected = "прокси отверг логин или пароль";
inline constexpr const char* kBadReply = "испорченный ответ прокси";
inline constexpr const char* kRefused = "прокси отказал: {}";
// Receives the raw ATYP byte, which fmt prints as a number: 0x05 gives "неизвестный тип адреса 5".
inline constexpr const char* kUnknownAtyp = "неизвестный тип адреса {}";

// The texts from here to kNoPort each name the point where read_reply_addr ran out of bytes.
inline constexpr const char* kEmptyReplyAddr = "пустой адрес в ответе прокси";
inline constexpr const char* kShortIpv4 = "обрезанный IPv4 в ответе прокси";
inline constexpr const char* kNoNameLength = "нет длины имени";
inline constexpr const char* kShortName = "обрезанное имя в ответе прокси";
inline constexpr const char* kShortIpv6 = "обрезанный IPv6 в ответе прокси";
inline constexpr const char* kNoPort = "нет порта в ответе прокси";

// REP codes 1-8 of the CONNECT reply; 9-255 share the last text.
inline constexpr const char* kRepTexts[] = {
    "общий отказ прокси",        "соединение запрещено правилами", "сеть недоступна",
    "хост недоступен",           "соединение отвергнуто",          "TTL истёк",
    "команда не поддерживается", "тип адреса не поддерживается",
};
// rep_text also falls back to this for 0, which has no entry in kRepTexts.
inline constexpr const char* kRepUnknown = "неизвестный код";

// HTTP CONNECT upstreams.
inline constexpr const char* kHttpRefused = "HTTP {}";
// http_connect_request also returns this for a plain space in the host, not just for control
// bytes.
inline constexpr const char* kTargetControlChars = "в имени цели управляющие символы";

}  // namespace socks5::texts
