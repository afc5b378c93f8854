#pragma once
// Russian texts of the settings file's errors and log lines, kept in one place.

#include "clientlog/tags.h"

namespace state::texts {

// {0}: file name, {1}: the system's reason.
inline constexpr const char* kWriteFailed = "не удалось записать файл {}: {}";
inline constexpr const char* kReplaceFailed = "не удалось заменить файл {}: {}";
inline constexpr const char* kPrepareFailed = "не удалось подготовить замену файла {}: {}";

// Settings log lines ("[start]": they belong to start-up and its first save).
inline constexpr const char* kSettingsKeptBad =
    clientlog::tagged<clientlog::tags::kStart, "settings.json не прочитан при запуске; прежний файл сохранён как settings.json.bad">();
inline constexpr const char* kSettingsKeepBadFailed =
    clientlog::tagged<clientlog::tags::kStart, "settings.json не прочитан при запуске, и его не удалось сохранить как settings.json.bad ({}); "
    "настройки не записаны">();
inline constexpr const char* kSettingsFromTmp =
    clientlog::tagged<clientlog::tags::kStart, "settings.json нет; настройки прочитаны из settings.json.tmp">();
// {0}: the file's size, {1}: the cap (both in bytes).
inline constexpr const char* kSettingsTooLarge =
    clientlog::tagged<clientlog::tags::kStart, "settings.json не прочитан: {} байт, больше предела в {} байт; файл считается испорченным, "
    "настройки по умолчанию">();
// {0}: the key name (never its value).
inline constexpr const char* kSettingsUnprotectFailed =
    clientlog::tagged<clientlog::tags::kStart, "settings.json: защищённое значение {} не удалось расшифровать ({}); значение пропущено">();
inline constexpr const char* kSettingsProtectFailed =
    clientlog::tagged<clientlog::tags::kStart, "settings.json не записан: не удалось защитить значение {} ({})">();

}  // namespace state::texts
