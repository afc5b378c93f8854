#pragma once
// Texts of the transfers (uploads, received files, maps, avatars and the
// server-pushed build): log templates and error texts, exactly as they are
// written and shown.

#include <string_view>

namespace net::texts {

// Pushed build.
inline constexpr std::string_view kLogUpdateTooLarge = "[update] раздача сервера превысила {} байт — приём прерван";
inline constexpr std::string_view kLogUpdateDamaged = "[update] целостность нарушена: получено {} из {} байт";
inline constexpr std::string_view kLogUpdateApplying = "[update] применяю раздачу сервера, {} байт";
inline constexpr std::string_view kLogUpdateInstallFailed = "[update] установка не удалась: {}";
inline constexpr std::string_view kLogUpdateBadSignature = "[update] подпись раздачи не сошлась — отклонено";
inline constexpr std::string_view kLogUpdateNotServed = "[update] сервер анонсировал версию, но раздать бинарь не смог";
// Shown as the installer's text when the core was started without one.
inline constexpr std::string_view kNoInstaller = "установщик обновлений не подключён";

// Received files and maps.
inline constexpr std::string_view kLogMapTooLarge = "[net] карта #{}: раздача больше {} байт — приём прерван";
inline constexpr std::string_view kLogFileTooLarge = "[net] файл #{}: раздача больше {} байт — приём прерван";
inline constexpr std::string_view kFileDamaged = "целостность файла нарушена";
inline constexpr std::string_view kFileWriteFault = "сбой записи файла: {}";

// Upload preparation that did not come back.
inline constexpr std::string_view kFilePrepareFault = "сбой подготовки файла: {}";
inline constexpr std::string_view kMapPrepareFault = "сбой подготовки карты: {}";

}  // namespace net::texts
