#pragma once
// The "[sysproxy]" log lines (fmt placeholders).

namespace sysproxy::texts {

inline constexpr const char* kRestored = "[sysproxy] системный прокси возвращён к прежнему состоянию";
inline constexpr const char* kPointed = "[sysproxy] системный прокси = скрипт {}";
inline constexpr const char* kDisplaced = "[sysproxy] вытеснено: чужой скрипт={}, оставлен ProxyServer={}";
inline constexpr const char* kDeadLeftover = "[sysproxy] снимаю мёртвый прокси прошлого запуска (было: server={} auto={})";

}  // namespace sysproxy::texts
