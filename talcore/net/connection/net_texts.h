#pragma once
// Texts of the connection side: status texts the user sees and the client
// log templates, exactly as written ("c" in the templates is Latin).

#include <string_view>

#include "clientlog/tags.h"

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
inline constexpr std::string_view kLogConnecting = clientlog::tagged<clientlog::tags::kNet, "подключаюсь к {}, попытка {}">();
inline constexpr std::string_view kLogSessionEnded = clientlog::tagged<clientlog::tags::kNet, "сеанс с {} завершён через {} c: {}">();
inline constexpr std::string_view kLogFailover = clientlog::tagged<clientlog::tags::kNet, "{} недоступен после 2 попыток — перехожу на {}">();
inline constexpr std::string_view kLogGiveUp = clientlog::tagged<clientlog::tags::kNet, "сдаюсь: {} попыток к {} впустую ({})">();
inline constexpr std::string_view kLogAvatarTooLarge = clientlog::tagged<clientlog::tags::kAvatar, "картинка слишком велика для отправки частями — не отправлена">();
inline constexpr std::string_view kLogCommandNotEncodable = clientlog::tagged<clientlog::tags::kNet, "сообщение {} не отправлено: {}">();
inline constexpr std::string_view kFrameTooLong = "кадр слишком большой: {} байт (макс 1048576)";
inline constexpr std::string_view kUnknownStatus = "неизвестный статус {}";
inline constexpr std::string_view kLogInstallBusy = clientlog::tagged<clientlog::tags::kUpdate, "обновление уже ставится — повторная команда пропущена">();

// Connecting, handshake and login.
inline constexpr std::string_view kConnectFailed = "не удалось подключиться: {}";
inline constexpr std::string_view kLogConnectError = clientlog::tagged<clientlog::tags::kNet, "{}: {} ({})">();
inline constexpr std::string_view kCryptoInit = "криптоинициализация: {}";
inline constexpr std::string_view kHandshakeIo = "ошибка рукопожатия: {}";
inline constexpr std::string_view kHandshakeClosed = "сервер закрыл соединение в рукопожатии";
inline constexpr std::string_view kHandshakeRejected = "рукопожатие отклонено: {}";
inline constexpr std::string_view kLoginSendFailed = "ошибка отправки логина: {}";
inline constexpr std::string_view kConnectTimeout = "сервер не отвечает (таймаут подключения)";

// Token login.
inline constexpr std::string_view kLogRawTokenFallback = clientlog::tagged<clientlog::tags::kAuth, "ключ не привязан ({}) — вход на официальный сервер сырым токеном">();
inline constexpr std::string_view kLogBindFailedForeign = clientlog::tagged<clientlog::tags::kAuth, "ключ не привязан ({}) — чужому серверу токен не отдаём, вход отложен">();
inline constexpr std::string_view kLogNoHashForeign =
    clientlog::tagged<clientlog::tags::kAuth, "подпись без привязки к соединению не отправлена — чужому серверу токен не отдаём">();
inline constexpr std::string_view kLogBindAfterLogin = clientlog::tagged<clientlog::tags::kAuth, "ключ устройства к токену не привязан: {}">();

}  // namespace net::texts
