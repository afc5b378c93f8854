/*
 * Keeps the user-facing messages as plain C strings. Those with {} are fmt patterns: code such as
 * crypto_error and zenity_result fills them through fmt::runtime, so the compiler does not check
 * them, and a pattern that asks for more arguments than it gets throws fmt::format_error while an
 * error is being reported. Those without {} can be used as they stand.
 */
#pragma once
// Russian texts of the platform layers, one place for all of them.

namespace platform::texts {

inline constexpr const char* kKeyUnavailable = "ключ защиты данных недоступен: {}";
inline constexpr const char* kKeyCreate = "не удалось создать ключ защиты данных: {}";
// Returned without formatting, like kRejected, so a {} added to either would reach the user
// literally.
inline constexpr const char* kMalformed = "защищённые данные повреждены";
inline constexpr const char* kRejected = "защищённые данные не подходят к ключу этого пользователя";
// The slot gets the name of the failed step, then OpenSSL's error text in parentheses.
inline constexpr const char* kCrypto = "ошибка шифрования: {}";
inline constexpr const char* kRegKeyMissing = "раздел реестра недоступен: {}";
inline constexpr const char* kRegValueMissing = "значения {} в реестре нет";
inline constexpr const char* kRegInvalidData = "данные реестра испорчены: {}";
inline constexpr const char* kRegIo = "реестр не записан: {}";
inline constexpr const char* kUrlRegistration = "протокол ссылок не зарегистрирован: {}";
inline constexpr const char* kHookUnavailable = "глобальные клавиши недоступны: {}";
inline constexpr const char* kTrayUnavailable = "значок в трее недоступен: {}";
inline constexpr const char* kAudioServer = "звуковой сервер недоступен: {}";
inline constexpr const char* kAudioQuery = "звуковой сервер не ответил: {}";
inline constexpr const char* kAudioNoDevice = "звуковое устройство не найдено: {}";
inline constexpr const char* kAudioFormat = "формат {} не поддерживается звуковым сервером";
inline constexpr const char* kAudioStream = "звуковой поток не создан: {}";
inline constexpr const char* kAudioPlay = "звуковой поток не запустился: {}";
inline constexpr const char* kDialogMissing = "Окно выбора файла недоступно: нужен zenity";
// The file chooser's own window: its title when the caller gives none.
inline constexpr const char* kDialogTitleOpenOne = "Выбор файла";
inline constexpr const char* kDialogTitleOpenMany = "Выбор файлов";
inline constexpr const char* kDialogTitleSave = "Сохранение файла";
// The slot takes a strerror text, an exit code or a word for a chooser that did not exit normally.
inline constexpr const char* kDialogFailed = "Окно выбора файла не открылось: {}";
inline constexpr const char* kNoKeyPath = "не задан ни XDG_DATA_HOME, ни HOME";

}  // namespace platform::texts
