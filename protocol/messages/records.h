#pragma once
// The records carried inside control messages and the small enumerations of
// their fields. Plain value types: copied freely into State and snapshots.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "messages/reflect.h"

namespace messages {

// ---------------------------------------------------------------- enumerations

// Presence chosen by the user.
enum class UserStatus : std::uint32_t { Online = 0, Away = 1, Busy = 2 };
template <>
struct EnumInfo<UserStatus> {
  static constexpr std::string_view name = "UserStatus";
  static constexpr std::array<std::string_view, 3> names{"Online", "Away", "Busy"};
};

// Picture format of an avatar.
enum class AvatarKind : std::uint32_t { Png = 0, Jpeg = 1, Gif = 2 };
template <>
struct EnumInfo<AvatarKind> {
  static constexpr std::string_view name = "AvatarKind";
  static constexpr std::array<std::string_view, 3> names{"Png", "Jpeg", "Gif"};
};

// What an uploaded file is.
enum class FileKind : std::uint32_t { Image = 0, Video = 1, Other = 2 };
template <>
struct EnumInfo<FileKind> {
  static constexpr std::string_view name = "FileKind";
  static constexpr std::array<std::string_view, 3> names{"Image", "Video", "Other"};
};

// Channel theme codes, carried as a raw u8 (unknown codes read as Ordinary).
enum class ChannelTheme : std::uint8_t {
  Ordinary = 0,
  Family = 1,
  Gaming = 2,
  Business = 3,
  Friends = 4,
  Community = 5,
};

// ProxyCfg.kind and ProxyCfg.sharing, carried as raw u8.
enum class ProxyKind : std::uint8_t { Socks5 = 0, HttpConnect = 1 };
enum class ProxySharing : std::uint8_t { NotShared = 0, OwnDevices = 1, AllMembers = 2 };

// ---------------------------------------------------------------- records

struct ReplyTo {
  std::string nick;
  std::string snippet;
  TAL_WIRE(ReplyTo, nick, snippet)
};

struct UserInfo {
  std::uint64_t user_id = 0;
  std::string nickname;
  std::uint32_t channel_id = 0;
  bool speaking = false;
  bool muted = false;
  bool is_admin = false;
  UserStatus status = UserStatus::Online;
  bool server_muted = false;
  bool has_avatar = false;
  std::uint32_t avatar_ver = 0;
  bool is_commander = false;
  std::optional<std::string> role;
  std::uint8_t freq = 0;
  TAL_WIRE(UserInfo, user_id, nickname, channel_id, speaking, muted, is_admin, status, server_muted,
           has_avatar, avatar_ver, is_commander, role, freq)
};

struct ChannelInfo {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t user_count = 0;
  bool has_password = false;
  std::optional<std::uint64_t> owner;
  bool has_emblem = false;
  std::uint32_t emblem_ver = 0;
  TAL_WIRE(ChannelInfo, id, name, user_count, has_password, owner, has_emblem, emblem_ver)
};

struct RoomInfo {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::string name;
  std::uint32_t user_count = 0;
  bool voice = false;
  bool temp = false;
  std::uint64_t expires_at = 0;  // Unix ms; 0 = no end time
  std::uint64_t owner_acc = 0;
  TAL_WIRE(RoomInfo, id, parent, name, user_count, voice, temp, expires_at, owner_acc)
};

struct HistLine {
  std::string nick;
  std::string body;
  std::uint64_t ts = 0;  // Unix ms; identifies the message in its channel
  std::optional<ReplyTo> reply;
  TAL_WIRE(HistLine, nick, body, ts, reply)
};

struct DmLine {
  std::uint64_t from = 0;  // account number
  std::string body;
  std::uint64_t ts = 0;
  std::optional<Bytes> image;
  TAL_WIRE(DmLine, from, body, ts, image)
};

struct DmPeer {
  std::uint64_t acc = 0;
  std::string nick;
  bool online = false;
  std::uint64_t last_seen = 0;
  std::string last_body;
  std::uint64_t last_ts = 0;
  std::uint32_t unread = 0;
  TAL_WIRE(DmPeer, acc, nick, online, last_seen, last_body, last_ts, unread)
};

struct MapInfo {
  std::uint64_t file_id = 0;
  std::string name;
  std::uint64_t size = 0;
  TAL_WIRE(MapInfo, file_id, name, size)
};

struct MemberInfo {
  std::uint64_t acc = 0;
  std::string nick;
  bool online = false;
  std::uint64_t last_seen = 0;
  TAL_WIRE(MemberInfo, acc, nick, online, last_seen)
};

struct RoleDef {
  std::string name;
  std::uint8_t freq = 0;
  std::string duty;
  TAL_WIRE(RoleDef, name, freq, duty)
};

struct PinnedMsg {
  std::uint64_t msg_ts = 0;
  std::string nick;
  std::string snippet;
  TAL_WIRE(PinnedMsg, msg_ts, nick, snippet)
};

struct ThemeEntry {
  std::uint32_t id = 0;
  std::uint8_t theme = 0;   // ChannelTheme code, kept as received
  std::uint8_t accent = 0;  // carried, not stored
  std::uint32_t flags = 0;  // carried, no meaning here
  TAL_WIRE(ThemeEntry, id, theme, accent, flags)
};

// One reaction of a message: a tuple on the wire.
struct ReactionCount {
  std::string emoji;
  std::uint32_t count = 0;
  bool mine = false;
  TAL_WIRE_TUPLE(ReactionCount, emoji, count, mine)
};

struct MsgMeta {
  std::vector<ReactionCount> reactions;
  std::uint32_t comment_count = 0;
  // No reactions and no comments: the receiver drops its entry instead.
  bool empty() const { return reactions.empty() && comment_count == 0; }
  TAL_WIRE(MsgMeta, reactions, comment_count)
};

struct ProxyCfg {
  std::uint8_t kind = 0;  // ProxyKind
  std::string host;
  std::uint16_t port = 0;
  std::string login;
  std::string password;
  std::uint8_t sharing = 0;  // ProxySharing
  std::vector<std::string> apps;
  std::uint64_t reserved = 0;
  TAL_WIRE(ProxyCfg, kind, host, port, login, password, sharing, apps, reserved)
};

// Label of a theme code; codes above 5 read as "Обычный".
std::string_view channel_theme_label(std::uint8_t code);
// Label of a proxy kind: "HTTP CONNECT" for 1, "SOCKS5" for every other value.
std::string_view proxy_kind_label(std::uint8_t kind);
// Label of a presence status: "В сети", "АФК", "Занят".
std::string_view user_status_label(UserStatus s);

}  // namespace messages
