/*
 * Holds the log line templates of the system proxy guard; those with placeholders are formatted
 * through fmt::runtime, so a mismatch with the arguments shows only at run time.
 */
#pragma once
// The "[sysproxy]" log lines (fmt placeholders).

#include "clientlog/tags.h"

namespace sysproxy::texts {

inline constexpr const char* kRestored = clientlog::tagged<clientlog::tags::kSysproxy, "системный прокси возвращён к прежнему состоянию">();
inline constexpr const char* kPointed = clientlog::tagged<clientlog::tags::kSysproxy, "системный прокси = скрипт {}">();
// The script comes first, then the kept ProxyServer.
inline constexpr const char* kDisplaced = clientlog::tagged<clientlog::tags::kSysproxy, "вытеснено: чужой скрипт={}, оставлен ProxyServer={}">();
inline constexpr const char* kDeadLeftover = clientlog::tagged<clientlog::tags::kSysproxy, "снимаю мёртвый прокси прошлого запуска (было: server={} auto={})">();

}  // namespace sysproxy::texts
