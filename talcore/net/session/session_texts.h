/*
 * Holds the session's wording as compile-time string views, so using one allocates nothing until
 * it is formatted. End reasons are bare text, while the log templates get their tag joined on by
 * clientlog::tagged. Each {} is filled by position, so a changed template must keep the number and
 * order of its arguments in step with the code that formats it.
 */
#pragma once
// Texts of the session loop: end reasons and client-log templates, exactly
// as they are shown and written.

#include <string_view>

#include "clientlog/tags.h"

namespace net::texts {

// End reasons.
inline constexpr std::string_view kServerClosed = "сервер закрыл соединение";
inline constexpr std::string_view kDecryptFailed = "ошибка расшифровки";
inline constexpr std::string_view kDecodeFailed = "ошибка декодирования";
inline constexpr std::string_view kServerSilent = "сервер не отвечает — обрыв связи";
// The one end reason with a placeholder: it takes the write error and has to be formatted before
// it becomes a SessionEnd reason.
inline constexpr std::string_view kWriteFailed = "обрыв соединения: {}";

// Reasons for giving the return up.
inline constexpr std::string_view kReturnDenied = "вход отклонён";
inline constexpr std::string_view kReturnChannelGone = "канала больше нет";
inline constexpr std::string_view kReturnNoAnswer = "сервер не ответил на возврат";

// Client log.
inline constexpr std::string_view kLogVoiceChannelDown = clientlog::tagged<clientlog::tags::kNet, "голосовой канал не поднят: {}">();
inline constexpr std::string_view kLogTcpFallback = clientlog::tagged<clientlog::tags::kNet, "исходящий UDP не работает — медиа через TCP-fallback">();
inline constexpr std::string_view kLogStalled = clientlog::tagged<clientlog::tags::kNet, "от сервера ничего нет {} мс — показываю, что он не отвечает">();
inline constexpr std::string_view kLogStallOver = clientlog::tagged<clientlog::tags::kNet, "сервер снова отвечает">();
// Takes a plain count of milliseconds, such as 30000, since the unit is in the text.
inline constexpr std::string_view kLogSilence = clientlog::tagged<clientlog::tags::kNet, "сервер молчит {} мс — считаю связь потерянной">();
// The number is the channel we are in now, not the one being returned to.
inline constexpr std::string_view kLogVoiceHeld = clientlog::tagged<clientlog::tags::kChannel, "исходящий голос придержан: мы в #{}, идёт возврат в намеренный канал">();
inline constexpr std::string_view kLogVideoHeld = clientlog::tagged<clientlog::tags::kChannel, "исходящее видео придержано: мы в #{}, идёт возврат в намеренный канал">();
// The last {} follows the unit with no space because it takes an optional tail:
// kLogVideoStatsDrops, which brings its own leading space, or nothing.
inline constexpr std::string_view kLogVideoStats = clientlog::tagged<clientlog::tags::kVideoNetTx, "кадров={} фрагм={} объём={}КБ шифр={}мкс/кадр отправка={}мкс/кадр{}">();
inline constexpr std::string_view kLogVideoStatsDrops = " сброшено_очередью={} (опорных={})";
inline constexpr std::string_view kLogReturnById = clientlog::tagged<clientlog::tags::kChannel, "возвращаю человека в канал #{}">();
inline constexpr std::string_view kLogReturnByName = clientlog::tagged<clientlog::tags::kChannel, "возвращаю человека в канал «{}» по имени">();
// Room first, then the channel used instead; both are names, so swapped arguments would still
// format.
inline constexpr std::string_view kLogRoomGone = clientlog::tagged<clientlog::tags::kChannel, "комната «{}» не пережила обрыв — возвращаю в канал «{}»">();
inline constexpr std::string_view kLogNoNonce =
    clientlog::tagged<clientlog::tags::kAuth, "сервер не выдал nonce — тихий вход без передачи токена невозможен, чужому серверу токен не отдаём">();

}  // namespace net::texts
