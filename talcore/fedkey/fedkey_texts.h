#pragma once
// Texts of the device key and its binding, exactly as logged and returned.

#include "clientlog/tags.h"

namespace fedkey::texts {

inline constexpr const char* kLogCreated = clientlog::tagged<clientlog::tags::kAuth, "заведён ключ устройства для входа по токену">();
// The key file exists but cannot be read: this run uses a key of its own and
// leaves the file alone.
inline constexpr const char* kLogUnreadable = clientlog::tagged<clientlog::tags::kAuth, "файл ключа устройства не читается ({}) — ключ только на этот запуск">();
inline constexpr char kProviderUnreachable[] = "провайдер недоступен: {}";
inline constexpr char kProviderAnswer[] = "ответ провайдера {}";
inline constexpr char kTokenNotText[] = "токен не является текстом UTF-8";

}  // namespace fedkey::texts
