#pragma once
// Texts of the executable swap, returned to the caller, which logs them and
// shows them as the update status. "{}" holds the system's error message.

#include <string_view>

namespace updater::texts {

inline constexpr std::string_view kNotExecutable = "скачанный файл не похож на исполняемый (.exe)";
inline constexpr std::string_view kCurrentExe = "current_exe: {}";
inline constexpr std::string_view kNoParent = "нет родительской папки exe";
inline constexpr std::string_view kWriteNew = "запись нового бинаря: {}";
inline constexpr std::string_view kRenameCurrent = "переименование текущего: {}";
inline constexpr std::string_view kInstallNew = "установка нового бинаря: {}";
inline constexpr std::string_view kRestart = "перезапуск: {}";
// A second install while one is under way (two downloads, or a download
// and a server's transfer, finishing together) would work on the same files.
inline constexpr std::string_view kInstallBusy = "обновление уже ставится";

}  // namespace updater::texts
