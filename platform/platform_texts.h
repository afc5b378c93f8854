#pragma once
// Russian texts of the platform layers, one place for all of them.

namespace platform::texts {

inline constexpr const char* kKeyUnavailable = "ключ защиты данных недоступен: {}";
inline constexpr const char* kKeyCreate = "не удалось создать ключ защиты данных: {}";
inline constexpr const char* kMalformed = "защищённые данные повреждены";
inline constexpr const char* kRejected = "защищённые данные не подходят к ключу этого пользователя";
inline constexpr const char* kCrypto = "ошибка шифрования: {}";
inline constexpr const char* kNoKeyPath = "не задан ни XDG_DATA_HOME, ни HOME";

}  // namespace platform::texts
