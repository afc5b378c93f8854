#pragma once
// Texts of the connection side: status texts the user sees and the client
// log templates, exactly as written ("c" in the templates is Latin).

#include <string_view>

namespace net::texts {

// Connection status.
inline constexpr std::string_view kAttempt = "попытка {}…";
inline constexpr std::string_view kBackingOff = "обрыв связи — переподключение через {} c (попытка {})";
inline constexpr std::string_view kFailingOver = "{} недоступен — подключаюсь к основному…";
inline constexpr std::string_view kGaveUp = "{}: {}. Переподключиться не удалось.";
// The give-up after a failover names the user's server first: it is the one
// the user chose, and the main server only stood in for it.
inline constexpr std::string_view kGaveUpAfterFailover =
    "Ваш сервер {} недоступен ({}), основной {} — тоже: {}. Переподключиться не удалось.";

// Client log.
inline constexpr std::string_view kLogConnecting = "[net] подключаюсь к {}, попытка {}";
inline constexpr std::string_view kLogSessionEnded = "[net] сеанс с {} завершён через {} c: {}";
inline constexpr std::string_view kLogFailover = "[net] {} недоступен после 2 попыток — перехожу на {}";
inline constexpr std::string_view kLogGiveUp = "[net] сдаюсь: {} попыток к {} впустую ({})";
inline constexpr std::string_view kLogAvatarTooLarge = "[avatar] картинка слишком велика для отправки частями — не отправлена";
inline constexpr std::string_view kLogCommandNotEncodable = "[net] сообщение {} не отправлено: {}";
inline constexpr std::string_view kFrameTooLong = "кадр слишком большой: {} байт (макс 1048576)";
inline constexpr std::string_view kUnknownStatus = "неизвестный статус {}";
inline constexpr std::string_view kLogInstallBusy = "[update] обновление уже ставится — повторная команда пропущена";

// Connecting, handshake and login.
inline constexpr std::string_view kConnectFailed = "не удалось подключиться: {}";
inline constexpr std::string_view kLogConnectError = "[net] {}: {} ({})";
inline constexpr std::string_view kCryptoInit = "криптоинициализация: {}";
inline constexpr std::string_view kHandshakeIo = "ошибка рукопожатия: {}";
inline constexpr std::string_view kHandshakeClosed = "сервер закрыл соединение в рукопожатии";
inline constexpr std::string_view kHandshakeRejected = "рукопожатие отклонено: {}";
inline constexpr std::string_view kLoginSendFailed = "ошибка отправки логина: {}";
inline constexpr std::string_view kConnectTimeout = "сервер не отвечает (таймаут подключения)";

// Token login.
inline constexpr std::string_view kLogRawTokenFallback = "[auth] ключ не привязан ({}) — вход на официальный сервер сырым токеном";
inline constexpr std::string_view kLogBindFailedForeign = "[auth] ключ не привязан ({}) — чужому серверу токен не отдаём, вход отложен";
inline constexpr std::string_view kLogNoHashForeign =
    "[auth] подпись без привязки к соединению не отправлена — чужому серверу токен не отдаём";
inline constexpr std::string_view kLogBindAfterLogin = "[auth] ключ устройства к токену не привязан: {}";

}  // namespace net::texts
