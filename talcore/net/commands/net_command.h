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

namespace cmd {
using Bytes = std::vector<std::uint8_t>;

// 0
struct Connect {
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
  friend bool operator==(const Connect&, const Connect&) = default;
};
// 1
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
// 2
struct DiscoverLan {
  friend bool operator==(const DiscoverLan&, const DiscoverLan&) = default;
};
// 3
struct RefreshServers {
  friend bool operator==(const RefreshServers&, const RefreshServers&) = default;
};
// 4
struct SendText {
  std::string body;
  friend bool operator==(const SendText&, const SendText&) = default;
};
// 5
struct SendPrivate {
  std::string body;
  std::uint64_t to = 0;
  friend bool operator==(const SendPrivate&, const SendPrivate&) = default;
};
// 6
struct JoinChannel {
  std::optional<std::string> password;
  std::uint32_t channel_id = 0;
  friend bool operator==(const JoinChannel&, const JoinChannel&) = default;
};
// 7
struct JoinChannelByName {
  std::string name;
  std::optional<std::string> password;
  friend bool operator==(const JoinChannelByName&, const JoinChannelByName&) = default;
};
// 8
struct JoinByPin {
  std::string pin;
  friend bool operator==(const JoinByPin&, const JoinByPin&) = default;
};
// 9
struct RequestChannelPin {
  std::uint32_t channel_id = 0;
  bool rotate = false;
  friend bool operator==(const RequestChannelPin&, const RequestChannelPin&) = default;
};
// 10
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
// 11
struct RequestChannelProxy {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelProxy&, const RequestChannelProxy&) = default;
};
// 12
struct SetChannelProxyFlag {
  std::uint32_t channel_id = 0;
  bool flag = false;
  friend bool operator==(const SetChannelProxyFlag&, const SetChannelProxyFlag&) = default;
};
// 13
struct RequestYandexAuthUrl {
  friend bool operator==(const RequestYandexAuthUrl&, const RequestYandexAuthUrl&) = default;
};
// 14
struct BeginSiteLogin {
  friend bool operator==(const BeginSiteLogin&, const BeginSiteLogin&) = default;
};
// 15
struct Typing {
  friend bool operator==(const Typing&, const Typing&) = default;
};
// 16
struct LeaveChannel {
  std::uint32_t channel_id = 0;
  friend bool operator==(const LeaveChannel&, const LeaveChannel&) = default;
};
// 17
struct RequestChannelMembers {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelMembers&, const RequestChannelMembers&) = default;
};
// 18
struct SendDm {
  std::string body;
  std::optional<Bytes> image;
  std::uint64_t to = 0;
  friend bool operator==(const SendDm&, const SendDm&) = default;
};
// 19
struct RequestDmList {
  friend bool operator==(const RequestDmList&, const RequestDmList&) = default;
};
// 20
struct RequestDmHistory {
  std::uint64_t peer = 0;
  friend bool operator==(const RequestDmHistory&, const RequestDmHistory&) = default;
};
// 21
struct MarkDmRead {
  std::uint64_t peer = 0;
  friend bool operator==(const MarkDmRead&, const MarkDmRead&) = default;
};
// 22
struct React {
  std::string emoji;
  std::uint64_t msg_ts = 0;
  bool on = false;
  friend bool operator==(const React&, const React&) = default;
};
// 23
struct PollCreate {
  std::string question;
  std::vector<std::string> options;
  friend bool operator==(const PollCreate&, const PollCreate&) = default;
};
// 24
struct PollVote {
  std::uint64_t poll_ts = 0;
  std::uint8_t option = 0;
  friend bool operator==(const PollVote&, const PollVote&) = default;
};
// 25
struct PollClose {
  std::uint64_t poll_ts = 0;
  friend bool operator==(const PollClose&, const PollClose&) = default;
};
// 26
struct PinMessage {
  std::uint64_t msg_ts = 0;
  bool on = false;
  friend bool operator==(const PinMessage&, const PinMessage&) = default;
};
// 27
struct EditMessage {
  std::string body;
  std::uint64_t msg_ts = 0;
  friend bool operator==(const EditMessage&, const EditMessage&) = default;
};
// 28
struct DeleteMessage {
  std::uint64_t msg_ts = 0;
  friend bool operator==(const DeleteMessage&, const DeleteMessage&) = default;
};
// 29
struct Comment {
  std::string body;
  std::uint64_t msg_ts = 0;
  friend bool operator==(const Comment&, const Comment&) = default;
};
// 30
struct RequestComments {
  std::uint64_t msg_ts = 0;
  friend bool operator==(const RequestComments&, const RequestComments&) = default;
};
// 31
struct CloseComments {
  friend bool operator==(const CloseComments&, const CloseComments&) = default;
};
// 32
struct RequestChatHistoryBefore {
  friend bool operator==(const RequestChatHistoryBefore&, const RequestChatHistoryBefore&) = default;
};
// 33
struct CreateChannel {
  std::string name;
  std::optional<std::string> password;
  std::uint8_t theme = 0;
  friend bool operator==(const CreateChannel&, const CreateChannel&) = default;
};
// 34
struct SetChannelTheme {
  std::uint32_t channel_id = 0;
  std::uint8_t theme = 0;
  friend bool operator==(const SetChannelTheme&, const SetChannelTheme&) = default;
};
// 35
struct DeleteChannel {
  std::uint32_t channel_id = 0;
  friend bool operator==(const DeleteChannel&, const DeleteChannel&) = default;
};
// 36
struct RenameChannel {
  std::string new_name;
  std::uint32_t channel_id = 0;
  friend bool operator==(const RenameChannel&, const RenameChannel&) = default;
};
// 37
struct SetMuted {
  bool muted = false;
  friend bool operator==(const SetMuted&, const SetMuted&) = default;
};
// 38
struct SetVoiceActive {
  bool active = false;
  friend bool operator==(const SetVoiceActive&, const SetVoiceActive&) = default;
};
// 39
struct SendReply {
  std::string body;
  messages::ReplyTo reply;
  friend bool operator==(const SendReply&, const SendReply&) = default;
};
// 40
struct ToggleMute {
  friend bool operator==(const ToggleMute&, const ToggleMute&) = default;
};
// 41
struct ToggleDeafen {
  friend bool operator==(const ToggleDeafen&, const ToggleDeafen&) = default;
};
// 42
struct SetStatus {
  std::uint8_t status = 0;
  friend bool operator==(const SetStatus&, const SetStatus&) = default;
};
// 43
struct UploadAvatar {
  Bytes data;
  messages::AvatarKind kind = messages::AvatarKind::Png;
  friend bool operator==(const UploadAvatar&, const UploadAvatar&) = default;
};
// 44
struct RequestAvatar {
  std::uint64_t user = 0;
  friend bool operator==(const RequestAvatar&, const RequestAvatar&) = default;
};
// 45
struct UploadFile {
  std::filesystem::path path;
  std::string caption;
  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};
// 46
struct DeleteFile {
  std::uint64_t file_id = 0;
  friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};
// 47
struct DownloadFile {
  std::filesystem::path save_path;
  std::uint64_t file_id = 0;
  friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
};
// 48
struct CheckUpdate {
  friend bool operator==(const CheckUpdate&, const CheckUpdate&) = default;
};
// 49
struct InstallUpdate {
  friend bool operator==(const InstallUpdate&, const InstallUpdate&) = default;
};
// 50
struct KickUser {
  std::uint64_t user = 0;
  friend bool operator==(const KickUser&, const KickUser&) = default;
};
// 51
struct BanUser {
  std::uint64_t user = 0;
  friend bool operator==(const BanUser&, const BanUser&) = default;
};
// 52
struct SetServerMute {
  std::uint64_t user = 0;
  bool muted = false;
  friend bool operator==(const SetServerMute&, const SetServerMute&) = default;
};
// 53
struct VideoQualityRequest {
  std::uint64_t target = 0;
  std::uint16_t max_dim = 0;
  std::uint8_t level = 0;
  std::uint8_t codecs = 0;
  std::uint8_t loss = 0;
  friend bool operator==(const VideoQualityRequest&, const VideoQualityRequest&) = default;
};
// 54
struct HoldStart {
  bool down = false;
  friend bool operator==(const HoldStart&, const HoldStart&) = default;
};
// 55
struct VoteCommander {
  std::optional<std::uint64_t> candidate;
  friend bool operator==(const VoteCommander&, const VoteCommander&) = default;
};
// 56
struct PickRole {
  std::string role;
  std::uint8_t freq = 0;
  friend bool operator==(const PickRole&, const PickRole&) = default;
};
// 57
struct AssignRole {
  std::string role;
  std::uint64_t user = 0;
  std::uint8_t freq = 0;
  friend bool operator==(const AssignRole&, const AssignRole&) = default;
};
// 58
struct SetActiveFreq {
  std::uint8_t freq = 0;
  friend bool operator==(const SetActiveFreq&, const SetActiveFreq&) = default;
};
// 59
struct SetChannelRoles {
  std::vector<messages::RoleDef> roles;
  std::uint32_t channel_id = 0;
  friend bool operator==(const SetChannelRoles&, const SetChannelRoles&) = default;
};
// 60
struct RequestChannelRoles {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelRoles&, const RequestChannelRoles&) = default;
};
// 61
struct ToggleBoard {
  friend bool operator==(const ToggleBoard&, const ToggleBoard&) = default;
};
// 62
struct UploadMap {
  std::filesystem::path path;
  friend bool operator==(const UploadMap&, const UploadMap&) = default;
};
// 63
struct RequestWarehouseMaps {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestWarehouseMaps&, const RequestWarehouseMaps&) = default;
};
// 64
struct UnpinMap {
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  friend bool operator==(const UnpinMap&, const UnpinMap&) = default;
};
// 65
struct RenameMap {
  std::string new_name;
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  friend bool operator==(const RenameMap&, const RenameMap&) = default;
};
// 66
struct DownloadMap {
  std::uint64_t file_id = 0;
  friend bool operator==(const DownloadMap&, const DownloadMap&) = default;
};
// 67
struct AuthRegister {
  std::string email;
  std::string password;
  friend bool operator==(const AuthRegister&, const AuthRegister&) = default;
};
// 68
struct AuthLogin {
  std::string email;
  std::string password;
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
// 69
struct LoginWithToken {
  std::string token;
  friend bool operator==(const LoginWithToken&, const LoginWithToken&) = default;
};
// 70
struct Logout {
  friend bool operator==(const Logout&, const Logout&) = default;
};
// 71
struct SaveProfile {
  std::string bio;
  std::uint8_t accent_idx = 0;
  friend bool operator==(const SaveProfile&, const SaveProfile&) = default;
};
// 72
struct Feedback {
  std::string text;
  std::optional<Bytes> image;
  std::uint8_t kind = 0;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};
// 73
struct UploadChannelEmblem {
  Bytes image;
  std::uint32_t channel_id = 0;
  friend bool operator==(const UploadChannelEmblem&, const UploadChannelEmblem&) = default;
};
// 74
struct RemoveChannelEmblem {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RemoveChannelEmblem&, const RemoveChannelEmblem&) = default;
};
// 75
struct RequestChannelEmblem {
  std::uint32_t channel_id = 0;
  friend bool operator==(const RequestChannelEmblem&, const RequestChannelEmblem&) = default;
};
// 76
struct CreateRoom {
  std::string name;
  std::uint32_t parent = 0;
  std::uint32_t ttl_min = 0;
  bool voice = false;
  bool temp = false;
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
// 77
struct DeleteRoom {
  std::uint32_t room = 0;
  friend bool operator==(const DeleteRoom&, const DeleteRoom&) = default;
};
// 78
struct SetRoomLife {
  std::uint32_t room = 0;
  std::uint32_t ttl_min = 0;
  bool temp = false;
  friend bool operator==(const SetRoomLife&, const SetRoomLife&) = default;
};
// 79
struct SetVideoActive {
  bool active = false;
  friend bool operator==(const SetVideoActive&, const SetVideoActive&) = default;
};
// 80
struct SetRoomVoice {
  std::uint32_t room = 0;
  bool voice = false;
  friend bool operator==(const SetRoomVoice&, const SetRoomVoice&) = default;
};
// 81
struct TranscribeVoice {
  std::uint64_t file_id = 0;
  friend bool operator==(const TranscribeVoice&, const TranscribeVoice&) = default;
};
}  // namespace cmd

using NetCommandAlternatives = std::variant<cmd::Connect, cmd::Disconnect, cmd::DiscoverLan, cmd::RefreshServers, cmd::SendText, cmd::SendPrivate, cmd::JoinChannel, cmd::JoinChannelByName, cmd::JoinByPin, cmd::RequestChannelPin, cmd::SetChannelProxy, cmd::RequestChannelProxy, cmd::SetChannelProxyFlag, cmd::RequestYandexAuthUrl, cmd::BeginSiteLogin, cmd::Typing, cmd::LeaveChannel, cmd::RequestChannelMembers, cmd::SendDm, cmd::RequestDmList, cmd::RequestDmHistory, cmd::MarkDmRead, cmd::React, cmd::PollCreate, cmd::PollVote, cmd::PollClose, cmd::PinMessage, cmd::EditMessage, cmd::DeleteMessage, cmd::Comment, cmd::RequestComments, cmd::CloseComments, cmd::RequestChatHistoryBefore, cmd::CreateChannel, cmd::SetChannelTheme, cmd::DeleteChannel, cmd::RenameChannel, cmd::SetMuted, cmd::SetVoiceActive, cmd::SendReply, cmd::ToggleMute, cmd::ToggleDeafen, cmd::SetStatus, cmd::UploadAvatar, cmd::RequestAvatar, cmd::UploadFile, cmd::DeleteFile, cmd::DownloadFile, cmd::CheckUpdate, cmd::InstallUpdate, cmd::KickUser, cmd::BanUser, cmd::SetServerMute, cmd::VideoQualityRequest, cmd::HoldStart, cmd::VoteCommander, cmd::PickRole, cmd::AssignRole, cmd::SetActiveFreq, cmd::SetChannelRoles, cmd::RequestChannelRoles, cmd::ToggleBoard, cmd::UploadMap, cmd::RequestWarehouseMaps, cmd::UnpinMap, cmd::RenameMap, cmd::DownloadMap, cmd::AuthRegister, cmd::AuthLogin, cmd::LoginWithToken, cmd::Logout, cmd::SaveProfile, cmd::Feedback, cmd::UploadChannelEmblem, cmd::RemoveChannelEmblem, cmd::RequestChannelEmblem, cmd::CreateRoom, cmd::DeleteRoom, cmd::SetRoomLife, cmd::SetVideoActive, cmd::SetRoomVoice, cmd::TranscribeVoice>;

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
