#pragma once
// Texts of the transfers (uploads, received files, maps, avatars and the
// server-pushed build): log templates and error texts, exactly as they are
// written and shown.

#include <string_view>

#include "clientlog/tags.h"

namespace net::texts {

// Pushed build.
inline constexpr std::string_view kLogUpdateTooLarge = clientlog::tagged<clientlog::tags::kUpdate, "раздача сервера превысила {} байт — приём прерван">();
inline constexpr std::string_view kLogUpdateDamaged = clientlog::tagged<clientlog::tags::kUpdate, "целостность нарушена: получено {} из {} байт">();
inline constexpr std::string_view kLogUpdateApplying = clientlog::tagged<clientlog::tags::kUpdate, "применяю раздачу сервера, {} байт">();
inline constexpr std::string_view kLogUpdateInstallFailed = clientlog::tagged<clientlog::tags::kUpdate, "установка не удалась: {}">();
inline constexpr std::string_view kLogUpdateBadSignature = clientlog::tagged<clientlog::tags::kUpdate, "подпись раздачи не сошлась — отклонено">();
inline constexpr std::string_view kLogUpdateNotServed = clientlog::tagged<clientlog::tags::kUpdate, "сервер анонсировал версию, но раздать бинарь не смог">();
// Shown as the installer's text when the core was started without one.
inline constexpr std::string_view kNoInstaller = "установщик обновлений не подключён";

// Received files and maps.
inline constexpr std::string_view kLogMapTooLarge = clientlog::tagged<clientlog::tags::kNet, "карта #{}: раздача больше {} байт — приём прерван">();
inline constexpr std::string_view kLogFileTooLarge = clientlog::tagged<clientlog::tags::kNet, "файл #{}: раздача больше {} байт — приём прерван">();
inline constexpr std::string_view kFileDamaged = "целостность файла нарушена";
inline constexpr std::string_view kFileWriteFault = "сбой записи файла: {}";

// Upload preparation that did not come back.
inline constexpr std::string_view kFilePrepareFault = "сбой подготовки файла: {}";
inline constexpr std::string_view kMapPrepareFault = "сбой подготовки карты: {}";

}  // namespace net::texts
