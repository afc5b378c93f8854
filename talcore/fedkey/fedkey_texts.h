#pragma once
// Texts of the device key and its binding, exactly as logged and returned.

namespace fedkey::texts {

inline constexpr char kLogCreated[] = "[auth] заведён ключ устройства для входа по токену";
// The key file exists but cannot be read: this run uses a key of its own and
// leaves the file alone.
inline constexpr char kLogUnreadable[] = "[auth] файл ключа устройства не читается ({}) — ключ только на этот запуск";
inline constexpr char kProviderUnreachable[] = "провайдер недоступен: {}";
inline constexpr char kProviderAnswer[] = "ответ провайдера {}";
inline constexpr char kTokenNotText[] = "токен не является текстом UTF-8";

}  // namespace fedkey::texts
