#pragma once
// Texts of the local proxy: its "[proxy]" log lines (fmt placeholders), the
// fixed replies it writes to local programs, and the upstream descriptions.

#include <string_view>

#include "clientlog/tags.h"

namespace proxy_listener::texts {

// Refusals of targets in the local network.
inline constexpr const char* kLocalNetwork = "адрес ведёт в локальную сеть";

// Upstream descriptions; the password is never part of any text.
inline constexpr const char* kUpstreamWithLogin = "{}:{} (логин «{}»)";
inline constexpr const char* kUpstreamNoLogin = "{}:{} (без логина)";
inline constexpr const char* kUpstreamHttpWithLogin = "{}:{} (HTTP CONNECT, логин «{}»)";
inline constexpr const char* kUpstreamHttpNoLogin = "{}:{} (HTTP CONNECT, без логина)";

// Lifecycle.
inline constexpr const char* kPortBusy =
    clientlog::tagged<clientlog::tags::kProxy, "порт {} занят — листенер встал на {}; программам с ручной настройкой адрес придётся поправить">();
inline constexpr const char* kStarted = clientlog::tagged<clientlog::tags::kProxy, "листенер на 127.0.0.1:{}, поколение {}, апстрим {}">();
inline constexpr const char* kRuntimeFailed = clientlog::tagged<clientlog::tags::kProxy, "рантайм листенера не создался: {}">();
inline constexpr const char* kRegisterFailed = clientlog::tagged<clientlog::tags::kProxy, "листенер не поднялся: {}">();
inline constexpr const char* kAcceptFailed = clientlog::tagged<clientlog::tags::kProxy, "листенер: accept не удался: {}">();
inline constexpr const char* kStopped = clientlog::tagged<clientlog::tags::kProxy, "листенер остановлен">();

// Status.
inline constexpr const char* kListenerText = "листенер 127.0.0.1:{} жив, апстрим {}";
inline constexpr const char* kNoTraffic = clientlog::tagged<clientlog::tags::kProxy, "{}; трафика нет">();
inline constexpr const char* kSummary =
    clientlog::tagged<clientlog::tags::kProxy, "{}; за {}с: +{} открыто / +{} отказов / +{} раз отдан PAC; трафик ↑{} КБ ↓{} КБ{}">();
inline constexpr const char* kSummaryLocal = "; {} соединений в локальную сеть не выпущено";

// Upstream switch.
inline constexpr const char* kSwitchRefused = clientlog::tagged<clientlog::tags::kProxy, "апстрим листенера НЕ сменён ({}) — остаёмся на прежнем">();
inline constexpr const char* kSwitched = clientlog::tagged<clientlog::tags::kProxy, "апстрим листенера сменился: {} → {}; порт {} и системная настройка прежние">();

// Connection failures (rate-limited).
inline constexpr const char* kSocksLocal = clientlog::tagged<clientlog::tags::kProxy, "SOCKS5 {}:{}: {} — наружу не выпускаем">();
inline constexpr const char* kSocksDialFailed = clientlog::tagged<clientlog::tags::kProxy, "SOCKS5 {}:{} через прокси не открылся: {}">();
inline constexpr const char* kHttpLocal = clientlog::tagged<clientlog::tags::kProxy, "{} {}:{}: {} — наружу не выпускаем">();
inline constexpr const char* kConnectDialFailed = clientlog::tagged<clientlog::tags::kProxy, "CONNECT {}:{} через прокси не открылся: {}">();
inline constexpr const char* kHttpDialFailed = clientlog::tagged<clientlog::tags::kProxy, "HTTP {}:{} через прокси не открылся: {}">();

// Fixed replies.
inline constexpr std::string_view kReply400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kReply404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kReply502 = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kReplyTunnel = "HTTP/1.1 200 Connection Established\r\n\r\n";
inline constexpr const char* kReply403Head =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
    "close\r\n\r\n";
inline constexpr std::string_view kForbiddenBody = "Прокси канала не выпускает соединения в локальную сеть.\n";
inline constexpr const char* kPacHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: {}\r\nCache-Control: "
    "no-store\r\nConnection: close\r\n\r\n";

}  // namespace proxy_listener::texts
