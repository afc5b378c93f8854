#pragma once
// NetCommand: what the user interface asks of the network side, one value
// per action. The variant's position is its number (0..81); it is never put
// on the wire. Most variants become exactly one control message in the
// session's command step, whose field names they share; the connection loop
// serves the few that need no server. Field order follows the command table,
// not the wire order of the message a command becomes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "messages/records.h"
#include "net/commands/update_installer.h"
#include "net/commands/video_frames.h"

namespace net {

// Index of this file (grep "[SECTION]"; the numbers are positions in the variant):
//   0–3    CONNECTION
//   4–5    CHAT
//   6–12   JOINING AND CHANNEL PROXY
//   13–14  SITE SIGN-IN
//   15–17  TYPING AND MEMBERSHIP
//   18–21  DIRECT MESSAGES
//   22–32  REACTIONS, POLLS, PINS, EDITS AND COMMENTS
//   33–36  CHANNEL MANAGEMENT
//   37–42  VOICE, REPLIES AND STATUS
//   43–44  AVATARS
//   45–47  FILES
//   48–49  CLIENT UPDATE
//   50–52  MODERATION
//   53     VIDEO QUALITY
//   54–60  SQUADS, WAVES AND ROLES
//   61–66  BOARD AND MAPS
//   67–71  ACCOUNTS
//   72     FEEDBACK
//   73–75  CHANNEL EMBLEMS
//   76–80  ROOMS
//   81     TRANSCRIPTION
//   after  THE VARIANT, and the frame types that travel beside it

namespace cmd {
using Bytes = std::vector<std::uint8_t>;

// ============================================================
// [SECTION] CONNECTION (0–3)
// connect, disconnect, look for servers on the LAN, refresh the server list
// ============================================================
struct Connect {
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct DiscoverLan {
  friend bool operator==(const DiscoverLan&, const DiscoverLan&) = default;
};
struct RefreshServers {
  friend bool operator==(const RefreshServers&, const RefreshServers&) = default;
};

// ============================================================
// [SECTION] CHAT (4–5)
// a line to the channel, a private line
// ============================================================
struct SendText {
  std::string body;
  friend bool operator==(const SendText&, const SendText&) = default;
};
struct SendPrivate {
  std::string body;
  std::uint64_t to = 0;
  friend bool operator==(const SendPrivate&, const SendPrivate&) = default;
};

// ============================================================
// [SECTION] JOINING AND CHANNEL PROXY (6–12)
// join by id, name or pin; a channel's pin; its proxy and proxy flag
// ============================================================
struct JoinChannel {
  std::optional<std::string> password;
  std::uint32_t channel_id = 0;
  friend bool operator==(const JoinChannel&, const JoinChannel&) = default;
};
struct JoinChannelByName {
  std::string name;
  std::optional<std::string> password;
  friend bool operator==(const JoinChannelByName&, const JoinChannelByName&) = default;
};
struct JoinByPin {
  std::string pin;
  friend bool operator==(const JoinByPin&, const JoinByPin&) = default;
};
struct RequestChannelPin {
  std::uint32_t channel_id = 0;
  bool rotate = false;
  friend bool operator==(const RequestChannelPin&, const RequestChannelPin&) = default;
};
struct SetChannelProxy {
  std::uint8_t kind = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string login;
  std::optional<std::string> password;
  std::uint8_t sharing = 0;
  std::vector<std::string> apps;
  std::uint32_t channel_id = 0;
  bool enabled = false;
  friend bool operator==(const SetChannelProxy&, const SetChannelProxy&) = default;
};
struct RequestChannelProxy {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelProxy&, const RequestChannelProxy&) = default;
};
struct SetChannelProxyFlag {
  std::uint32_t channel_id = 0;
  bool flag = false;
  friend bool operator==(const SetChannelProxyFlag&, const SetChannelProxyFlag&) = default;
};

// ============================================================
// [SECTION] SITE SIGN-IN (13–14)
// the authorisation link, a login begun on a site
// ============================================================
struct RequestYandexAuthUrl {
  friend bool operator==(const RequestYandexAuthUrl&, const RequestYandexAuthUrl&) = default;
};
struct BeginSiteLogin {
  friend bool operator==(const BeginSiteLogin&, const BeginSiteLogin&) = default;
};

// ============================================================
// [SECTION] TYPING AND MEMBERSHIP (15–17)
// typing, leaving a channel, its members
// ============================================================
struct Typing {
  friend bool operator==(const Typing&, const Typing&) = default;
};
struct LeaveChannel {
  std::uint32_t channel_id = 0;
  friend bool operator==(const LeaveChannel&, const LeaveChannel&) = default;
};
struct RequestChannelMembers {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelMembers&, const RequestChannelMembers&) = default;
};

// ============================================================
// [SECTION] DIRECT MESSAGES (18–21)
// send, the list, the history, read marks
// ============================================================
struct SendDm {
  std::string body;
  std::optional<Bytes> image;
  std::uint64_t to = 0;
  friend bool operator==(const SendDm&, const SendDm&) = default;
};
struct RequestDmList {
  friend bool operator==(const RequestDmList&, const RequestDmList&) = default;
};
struct RequestDmHistory {
  std::uint64_t peer = 0;
  friend bool operator==(const RequestDmHistory&, const RequestDmHistory&) = default;
};
struct MarkDmRead {
  std::uint64_t peer = 0;
  friend bool operator==(const MarkDmRead&, const MarkDmRead&) = default;
};

// ============================================================
// [SECTION] REACTIONS, POLLS, PINS, EDITS AND COMMENTS (22–32)
// and the page of older history
// ============================================================
struct React {
  std::string emoji;
  std::uint64_t msg_ts = 0;
  bool on = false;
  friend bool operator==(const React&, const React&) = default;
};
struct PollCreate {
  std::string question;
  std::vector<std::string> options;
  friend bool operator==(const PollCreate&, const PollCreate&) = default;
};
struct PollVote {
  std::uint64_t poll_ts = 0;
  std::uint8_t option = 0;
  friend bool operator==(const PollVote&, const PollVote&) = default;
};
struct PollClose {
  std::uint64_t poll_ts = 0;
  friend bool operator==(const PollClose&, const PollClose&) = default;
};
struct PinMessage {
  std::uint64_t msg_ts = 0;
  bool on = false;
  friend bool operator==(const PinMessage&, const PinMessage&) = default;
};
struct EditMessage {
  std::string body;
  std::uint64_t msg_ts = 0;
  friend bool operator==(const EditMessage&, const EditMessage&) = default;
};
struct DeleteMessage {
  std::uint64_t msg_ts = 0;
  friend bool operator==(const DeleteMessage&, const DeleteMessage&) = default;
};
struct Comment {
  std::string body;
  std::uint64_t msg_ts = 0;
  friend bool operator==(const Comment&, const Comment&) = default;
};
struct RequestComments {
  std::uint64_t msg_ts = 0;
  friend bool operator==(const RequestComments&, const RequestComments&) = default;
};
struct CloseComments {
  friend bool operator==(const CloseComments&, const CloseComments&) = default;
};
struct RequestChatHistoryBefore {
  friend bool operator==(const RequestChatHistoryBefore&, const RequestChatHistoryBefore&) = default;
};

// ============================================================
// [SECTION] CHANNEL MANAGEMENT (33–36)
// create, theme, delete, rename
// ============================================================
struct CreateChannel {
  std::string name;
  std::optional<std::string> password;
  std::uint8_t theme = 0;
  friend bool operator==(const CreateChannel&, const CreateChannel&) = default;
};
struct SetChannelTheme {
  std::uint32_t channel_id = 0;
  std::uint8_t theme = 0;
  friend bool operator==(const SetChannelTheme&, const SetChannelTheme&) = default;
};
struct DeleteChannel {
  std::uint32_t channel_id = 0;
  friend bool operator==(const DeleteChannel&, const DeleteChannel&) = default;
};
struct RenameChannel {
  std::string new_name;
  std::uint32_t channel_id = 0;
  friend bool operator==(const RenameChannel&, const RenameChannel&) = default;
};

// ============================================================
// [SECTION] VOICE, REPLIES AND STATUS (37–42)
// muted, the channel's voice, a reply, the mute and deafen toggles, the status
// ============================================================
struct SetMuted {
  bool muted = false;
  friend bool operator==(const SetMuted&, const SetMuted&) = default;
};
struct SetVoiceActive {
  bool active = false;
  friend bool operator==(const SetVoiceActive&, const SetVoiceActive&) = default;
};
struct SendReply {
  std::string body;
  messages::ReplyTo reply;
  friend bool operator==(const SendReply&, const SendReply&) = default;
};
struct ToggleMute {
  friend bool operator==(const ToggleMute&, const ToggleMute&) = default;
};
struct ToggleDeafen {
  friend bool operator==(const ToggleDeafen&, const ToggleDeafen&) = default;
};
struct SetStatus {
  std::uint8_t status = 0;
  friend bool operator==(const SetStatus&, const SetStatus&) = default;
};

// ============================================================
// [SECTION] AVATARS (43–44)
// upload one, ask for one
// ============================================================
struct UploadAvatar {
  Bytes data;
  messages::AvatarKind kind = messages::AvatarKind::Png;
  friend bool operator==(const UploadAvatar&, const UploadAvatar&) = default;
};
struct RequestAvatar {
  std::uint64_t user = 0;
  friend bool operator==(const RequestAvatar&, const RequestAvatar&) = default;
};

// ============================================================
// [SECTION] FILES (45–47)
// upload, delete, download
// ============================================================
struct UploadFile {
  std::filesystem::path path;
  std::string caption;
  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};
struct DeleteFile {
  std::uint64_t file_id = 0;
  friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};
struct DownloadFile {
  std::filesystem::path save_path;
  std::uint64_t file_id = 0;
  // A fill of the client's own cache (a voice memo fetched to be played):
  // saved without the "✔ Сохранено" chat line, the user saved nothing.
  bool to_cache = false;
  friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
};

// ============================================================
// [SECTION] CLIENT UPDATE (48–49)
// check, install
// ============================================================
struct CheckUpdate {
  friend bool operator==(const CheckUpdate&, const CheckUpdate&) = default;
};
struct InstallUpdate {
  friend bool operator==(const InstallUpdate&, const InstallUpdate&) = default;
};

// ============================================================
// [SECTION] MODERATION (50–52)
// kick, ban, server mute
// ============================================================
struct KickUser {
  std::uint64_t user = 0;
  friend bool operator==(const KickUser&, const KickUser&) = default;
};
struct BanUser {
  std::uint64_t user = 0;
  friend bool operator==(const BanUser&, const BanUser&) = default;
};
struct SetServerMute {
  std::uint64_t user = 0;
  bool muted = false;
  friend bool operator==(const SetServerMute&, const SetServerMute&) = default;
};

// ============================================================
// [SECTION] VIDEO QUALITY (53)
// the quality wished of a sender
// ============================================================
struct VideoQualityRequest {
  std::uint64_t target = 0;
  std::uint16_t max_dim = 0;
  std::uint8_t level = 0;
  std::uint8_t codecs = 0;
  std::uint8_t loss = 0;
  friend bool operator==(const VideoQualityRequest&, const VideoQualityRequest&) = default;
};

// ============================================================
// [SECTION] SQUADS, WAVES AND ROLES (54–60)
// holds, commander votes, roles picked and given, the active wave, channel roles
// ============================================================
struct HoldStart {
  bool down = false;
  friend bool operator==(const HoldStart&, const HoldStart&) = default;
};
struct VoteCommander {
  std::optional<std::uint64_t> candidate;
  friend bool operator==(const VoteCommander&, const VoteCommander&) = default;
};
struct PickRole {
  std::string role;
  std::uint8_t freq = 0;
  friend bool operator==(const PickRole&, const PickRole&) = default;
};
struct AssignRole {
  std::string role;
  std::uint64_t user = 0;
  std::uint8_t freq = 0;
  friend bool operator==(const AssignRole&, const AssignRole&) = default;
};
struct SetActiveFreq {
  std::uint8_t freq = 0;
  friend bool operator==(const SetActiveFreq&, const SetActiveFreq&) = default;
};
struct SetChannelRoles {
  std::vector<messages::RoleDef> roles;
  std::uint32_t channel_id = 0;
  friend bool operator==(const SetChannelRoles&, const SetChannelRoles&) = default;
};
struct RequestChannelRoles {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelRoles&, const RequestChannelRoles&) = default;
};

// ============================================================
// [SECTION] BOARD AND MAPS (61–66)
// the board, map uploads, the warehouse, map downloads
// ============================================================
struct ToggleBoard {
  friend bool operator==(const ToggleBoard&, const ToggleBoard&) = default;
};
struct UploadMap {
  std::filesystem::path path;
  friend bool operator==(const UploadMap&, const UploadMap&) = default;
};
struct RequestWarehouseMaps {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestWarehouseMaps&, const RequestWarehouseMaps&) = default;
};
struct UnpinMap {
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  friend bool operator==(const UnpinMap&, const UnpinMap&) = default;
};
struct RenameMap {
  std::string new_name;
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  friend bool operator==(const RenameMap&, const RenameMap&) = default;
};
struct DownloadMap {
  std::uint64_t file_id = 0;
  friend bool operator==(const DownloadMap&, const DownloadMap&) = default;
};

// ============================================================
// [SECTION] ACCOUNTS (67–71)
// register, log in, log in with a token, log out, the profile
// ============================================================
struct AuthRegister {
  std::string email;
  std::string password;
  friend bool operator==(const AuthRegister&, const AuthRegister&) = default;
};
struct AuthLogin {
  std::string email;
  std::string password;
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
struct LoginWithToken {
  std::string token;
  friend bool operator==(const LoginWithToken&, const LoginWithToken&) = default;
};
struct Logout {
  friend bool operator==(const Logout&, const Logout&) = default;
};
struct SaveProfile {
  std::string bio;
  std::uint8_t accent_idx = 0;
  friend bool operator==(const SaveProfile&, const SaveProfile&) = default;
};

// ============================================================
// [SECTION] FEEDBACK (72)
// a report from the user
// ============================================================
struct Feedback {
  std::string text;
  std::optional<Bytes> image;
  std::uint8_t kind = 0;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

// ============================================================
// [SECTION] CHANNEL EMBLEMS (73–75)
// upload, remove, ask for
// ============================================================
struct UploadChannelEmblem {
  Bytes image;
  std::uint32_t channel_id = 0;
  friend bool operator==(const UploadChannelEmblem&, const UploadChannelEmblem&) = default;
};
struct RemoveChannelEmblem {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RemoveChannelEmblem&, const RemoveChannelEmblem&) = default;
};
struct RequestChannelEmblem {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelEmblem&, const RequestChannelEmblem&) = default;
};

// ============================================================
// [SECTION] ROOMS (76–80)
// create, delete, their life, video and voice in them
// ============================================================
struct CreateRoom {
  std::string name;
  std::uint32_t parent = 0;
  std::uint32_t ttl_min = 0;
  bool voice = false;
  bool temp = false;
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
struct DeleteRoom {
  std::uint32_t room = 0;
  friend bool operator==(const DeleteRoom&, const DeleteRoom&) = default;
};
struct SetRoomLife {
  std::uint32_t room = 0;
  std::uint32_t ttl_min = 0;
  bool temp = false;
  friend bool operator==(const SetRoomLife&, const SetRoomLife&) = default;
};
struct SetVideoActive {
  bool active = false;
  friend bool operator==(const SetVideoActive&, const SetVideoActive&) = default;
};
struct SetRoomVoice {
  std::uint32_t room = 0;
  bool voice = false;
  friend bool operator==(const SetRoomVoice&, const SetRoomVoice&) = default;
};

// ============================================================
// [SECTION] TRANSCRIPTION (81)
// a voice line to text
// ============================================================
struct TranscribeVoice {
  std::uint64_t file_id = 0;
  friend bool operator==(const TranscribeVoice&, const TranscribeVoice&) = default;
};
}  // namespace cmd

// ============================================================
// [SECTION] THE VARIANT
// one line a section above, in position order; then the frame types
// ============================================================
using NetCommandAlternatives = std::variant<
    cmd::Connect, cmd::Disconnect, cmd::DiscoverLan, cmd::RefreshServers,
    cmd::SendText, cmd::SendPrivate,
    cmd::JoinChannel, cmd::JoinChannelByName, cmd::JoinByPin, cmd::RequestChannelPin, cmd::SetChannelProxy,
    cmd::RequestChannelProxy, cmd::SetChannelProxyFlag,
    cmd::RequestYandexAuthUrl, cmd::BeginSiteLogin,
    cmd::Typing, cmd::LeaveChannel, cmd::RequestChannelMembers,
    cmd::SendDm, cmd::RequestDmList, cmd::RequestDmHistory, cmd::MarkDmRead,
    cmd::React, cmd::PollCreate, cmd::PollVote, cmd::PollClose, cmd::PinMessage, cmd::EditMessage,
    cmd::DeleteMessage, cmd::Comment, cmd::RequestComments, cmd::CloseComments,
    cmd::RequestChatHistoryBefore,
    cmd::CreateChannel, cmd::SetChannelTheme, cmd::DeleteChannel, cmd::RenameChannel,
    cmd::SetMuted, cmd::SetVoiceActive, cmd::SendReply, cmd::ToggleMute, cmd::ToggleDeafen, cmd::SetStatus,
    cmd::UploadAvatar, cmd::RequestAvatar,
    cmd::UploadFile, cmd::DeleteFile, cmd::DownloadFile,
    cmd::CheckUpdate, cmd::InstallUpdate,
    cmd::KickUser, cmd::BanUser, cmd::SetServerMute,
    cmd::VideoQualityRequest,
    cmd::HoldStart, cmd::VoteCommander, cmd::PickRole, cmd::AssignRole, cmd::SetActiveFreq,
    cmd::SetChannelRoles, cmd::RequestChannelRoles,
    cmd::ToggleBoard, cmd::UploadMap, cmd::RequestWarehouseMaps, cmd::UnpinMap, cmd::RenameMap,
    cmd::DownloadMap,
    cmd::AuthRegister, cmd::AuthLogin, cmd::LoginWithToken, cmd::Logout, cmd::SaveProfile,
    cmd::Feedback,
    cmd::UploadChannelEmblem, cmd::RemoveChannelEmblem, cmd::RequestChannelEmblem,
    cmd::CreateRoom, cmd::DeleteRoom, cmd::SetRoomLife, cmd::SetVideoActive, cmd::SetRoomVoice,
    cmd::TranscribeVoice>;

// The command itself: the variant with its copy, move and destruction
// compiled once, in net_command.cpp. Left inline, every file that passes a
// command along instantiated the 82-way visitation tables of each of them,
// which made a screen of fifty lines take a minute and a half to build.
// std::visit, std::get and std::holds_alternative take it as the variant.
struct NetCommand : NetCommandAlternatives {
  using NetCommandAlternatives::NetCommandAlternatives;
  using NetCommandAlternatives::operator=;
  NetCommand();
  NetCommand(const NetCommand&);
  NetCommand(NetCommand&&) noexcept;
  NetCommand& operator=(const NetCommand&);
  NetCommand& operator=(NetCommand&&) noexcept;
  ~NetCommand();
};

inline constexpr std::size_t kNetCommandCount = 82;
static_assert(std::variant_size_v<NetCommandAlternatives> == kNetCommandCount);

}  // namespace net

// The variant traits see the command as its variant.
template <>
struct std::variant_size<net::NetCommand> : std::variant_size<net::NetCommandAlternatives> {};
template <std::size_t I>
struct std::variant_alternative<I, net::NetCommand> : std::variant_alternative<I, net::NetCommandAlternatives> {};
