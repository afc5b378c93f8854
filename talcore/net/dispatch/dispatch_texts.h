#pragma once
// Russian texts and log lines of the server-message dispatcher and of the
// State operations the session calls around it, kept in one place.

#include "clientlog/tags.h"

namespace net::texts {

// ---- log lines
// {0} session id, {1} own user id, {2} channel count, {3} server's app version.
inline constexpr const char* kLogLoginOk = clientlog::tagged<clientlog::tags::kNet, "вход принят: сессия={} uid={} каналов={} версия сервера={}">();
inline constexpr const char* kLogLoginRejected = clientlog::tagged<clientlog::tags::kNet, "сервер отказал во входе: {}">();
inline constexpr const char* kLogKicked = clientlog::tagged<clientlog::tags::kNet, "отключён сервером: {}">();
// {0} the remembered place, {1} the reason.
inline constexpr const char* kLogReturnAbandoned =
    clientlog::tagged<clientlog::tags::kChannel, "возврат в «{}» не удался ({}) — гашу трансляцию, оставляю в лобби">();

// ---- connection status
inline constexpr const char* kStatusRejected = "отказ: {}";
inline constexpr const char* kStatusKicked = "Отключён: {}";

// ---- system lines
inline constexpr const char* kConnectedEncrypted = "Подключение установлено (зашифровано)";
inline constexpr const char* kJoinDenied = "Вход в канал отклонён: {}";
// {0} hold label of the channel's vocabulary, {1} leader word (genitive).
inline constexpr const char* kSquadVote = "{} — голосование за {} (10 сек)";
// {0} room name, {1} channel name.
inline constexpr const char* kRoomVanished = "Комната «{}» больше не существует — вы в канале «{}»";
// {0} channel name, {1} room name: how a remembered room is named.
inline constexpr const char* kPlaceInRoom = "{} › {}";

// ---- "not found" notices: prefix, name, suffix
inline constexpr const char* kNoticeChannelPrefix = "Канал «";
inline constexpr const char* kNoticeWarehousePrefix = "Склад «";
inline constexpr const char* kNoticeNotFoundSuffix = "» не найден";

// ---- account
inline constexpr const char* kAccountError = "ошибка аккаунта";
inline constexpr const char* kYandexNotConfigured = "Вход через Яндекс на этом сервере не настроен";

// ---- direct messages
inline constexpr const char* kDmPhotoPreview = "📷 фото";

// ---- files, maps and downloads
inline constexpr const char* kWaitPreviousUpload = "Дождитесь окончания предыдущей отправки";
inline constexpr const char* kMapNotImage = "Карта должна быть изображением (PNG/JPG)";
inline constexpr const char* kMapTooLarge = "Файл больше 8 МБ — сожми изображение";
inline constexpr const char* kMapFailed = "Карта не загружена: {}";
inline constexpr const char* kFileNotSent = "Файл не отправлен: {}";
inline constexpr const char* kFileSaved = "✔ Сохранено: {}";
inline constexpr const char* kFileUnavailable = "файл больше недоступен";
inline constexpr const char* kFileTooLarge = "файл больше допустимого размера";

}  // namespace net::texts
