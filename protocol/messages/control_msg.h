/*
 * Defines the control channel's messages as data records and joins them in ControlMsg, whose
 * alternative index is the tag on the wire. A struct gives its tag, its fields with defaults and a
 * TAL_WIRE line that lists the fields for the codec, so encode_control_msg and decode_control_msg
 * need no code per message. The tag constants, the variant list and CONTROL_MSG_NAMES state the
 * same numbering three times, and compile-time checks at the end compare them. Field types bound
 * little beyond integer width, so limits such as those in constants.h must be kept by the code
 * that fills or handles a message.
 */
#pragma once
// The control-channel message: one enumeration of 136 variants, in both
// directions; the wire tag is the variant index. One message per TCP frame.
// Each struct lists its fields once, in wire order (see reflect.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "messages/records.h"
#include "messages/reflect.h"

namespace messages {

// Index of this file (grep "[SECTION]"; the tags run in wire order):
//   0–3      LOGIN AND CHANNELS
//   4–5      CHAT
//   6–8      VOICE STATE
//   9–10     AVATARS
//   11–12    FILES
//   13       RESERVED
//   14–16    MODERATION
//   17       PING
//   18–19    LOGIN ANSWERS
//   20       USERS
//   21–22    CHAT BROADCASTS
//   23–26    CHANNEL ANSWERS AND NOTICES
//   27–28    CLIENT UPDATE
//   29–31    FILE ANSWERS
//   32–35    SPEAKING AND CHANNEL LIST
//   36–38    VIDEO AND MEDIA
//   39–40    CLIENT UPDATE REQUEST
//   41–43    CHANNEL ROLES
//   44–50    SQUADS AND WAVES
//   51–55    MAPS
//   56–61    ACCOUNTS
//   62       FEEDBACK
//   63–66    CHANNEL EMBLEMS
//   67       VOICE ACTIVITY
//   68–69    CHAT HISTORY
//   70–74    JOINING BY NAME AND PIN
//   75–76    SITE AUTHORISATION LINK
//   77–79    CHANNEL MEMBERSHIP
//   80–86    DIRECT MESSAGES
//   87–96    REACTIONS, PINS AND COMMENTS
//   97–100   POLLS
//   101–103  SITE LOGIN
//   104–105  TYPING
//   106–108  CHANNEL ACTIVITY
//   109–114  ROOMS
//   115      ROSTER
//   116–118  CHANNEL PROXY
//   119–120  TRANSCRIPTION
//   121–123  CHANNEL THEMES
//   124–125  FILE DELETION
//   126–129  EDITS AND DELETIONS
//   130–135  KEYS AND PROOFS
//   after    THE VARIANT

// ============================================================
// [SECTION] LOGIN AND CHANNELS (tags 0–3)
// the first requests: log in, join, create, delete a channel
// ============================================================

struct Login {
  // The tag is not in the TAL_WIRE list because it is no field: the variant index supplies it.
  // This constant exists so that the check at the end of the header can compare it with the
  // struct's place in ControlMsg.
  static constexpr std::uint32_t tag = 0;
  // The default 0 is not the version to announce. The sender has to store PROTOCOL_VERSION (31)
  // here itself.
  std::uint16_t protocol_version = 0;
  std::string nickname;
  std::array<std::uint8_t, 16> client_udp_token{};
  // An absent password and an empty one are different values of this type, so code that fills it
  // from a text box must choose which of the two a blank box means.
  std::optional<std::string> admin_pass;
  // The order of names here is the order of bytes. The checks at the end compare tags and struct
  // names, not fields, so swapping two names in this list still builds and only shows up as peers
  // misreading each other.
  TAL_WIRE(Login, protocol_version, nickname, client_udp_token, admin_pass)
};

struct JoinChannel {
  static constexpr std::uint32_t tag = 1;
  std::uint32_t channel_id = 0;
  // nullopt says that no password was given, which is not the same as giving an empty one.
  std::optional<std::string> password;
  TAL_WIRE(JoinChannel, channel_id, password)
};

// Adding a field here would change the bytes of tag 2 for peers that already speak it. The variant
// with a theme therefore has a tag of its own, CreateChannelV2 (121), and repeats these two
// fields.
struct CreateChannel {
  static constexpr std::uint32_t tag = 2;
  std::string name;
  std::optional<std::string> password;
  TAL_WIRE(CreateChannel, name, password)
};

struct DeleteChannel {
  static constexpr std::uint32_t tag = 3;
  std::uint32_t channel_id = 0;
  TAL_WIRE(DeleteChannel, channel_id)
};

// ============================================================
// [SECTION] CHAT (tags 4–5)
// a line to the channel, a private line
// ============================================================

struct TextMessage {
  // Carries no channel, sender or time. TextBroadcast has those fields, so whoever turns one into
  // the other must take them from what it knows about the connection.
  static constexpr std::uint32_t tag = 4;
  std::string body;
  std::optional<ReplyTo> reply;
  TAL_WIRE(TextMessage, body, reply)
};

// Names the receiver only. PrivateBroadcast adds the sender, both nicks and a time, which the side
// that passes the line on has to supply.
struct PrivateMessage {
  static constexpr std::uint32_t tag = 5;
  std::uint64_t to = 0;
  std::string body;
  TAL_WIRE(PrivateMessage, to, body)
};

// ============================================================
// [SECTION] VOICE STATE (tags 6–8)
// speaking, muted, away
// ============================================================

struct SetSpeaking {
  // States the new condition instead of toggling it, so sending the same value twice does no harm.
  // The user is not named here; SpeakingUpdate (32) is the form that pairs the flag with a user.
  static constexpr std::uint32_t tag = 6;
  bool speaking = false;
  TAL_WIRE(SetSpeaking, speaking)
};

struct SetMuted {
  static constexpr std::uint32_t tag = 7;
  bool muted = false;
  TAL_WIRE(SetMuted, muted)
};

struct SetStatus {
  static constexpr std::uint32_t tag = 8;
  // A status that was never set goes out as Online, so the default is a real statement and not a
  // mark for "unknown".
  UserStatus status = UserStatus::Online;
  TAL_WIRE(SetStatus, status)
};

// ============================================================
// [SECTION] AVATARS (tags 9–10)
// an avatar sent in pieces, an avatar asked for
// ============================================================

struct AvatarChunk {
  // The pieces carry no upload id and no total size. The receiver learns the end from last alone,
  // and two avatars sent interleaved on one connection could not be told apart, so one has to be
  // finished before the next begins.
  static constexpr std::uint32_t tag = 9;
  AvatarKind kind = AvatarKind::Png;
  // Sixteen bits number at most 65,536 pieces. At UPLOAD_PIECE_SIZE (49,152 bytes) that is
  // 3,221,225,472 bytes, beyond which the number would wrap to 0.
  std::uint16_t seq = 0;
  bool last = false;
  Bytes data;
  TAL_WIRE(AvatarChunk, kind, seq, last, data)
};

struct RequestAvatar {
  static constexpr std::uint32_t tag = 10;
  std::uint64_t user = 0;
  TAL_WIRE(RequestAvatar, user)
};

// ============================================================
// [SECTION] FILES (tags 11–12)
// an upload, a file asked for
// ============================================================

struct UploadFile {
  // One struct serves for every piece of an upload, so the descriptive fields travel again with
  // each. Cut at UPLOAD_PIECE_SIZE, a file of 100,000 bytes makes three messages with 49,152,
  // 49,152 and 1,696 bytes of data, the third with last set, and total stays 100,000 in all three.
  static constexpr std::uint32_t tag = 11;
  // Ties the pieces together, so uploads with different ids can be interleaved on one connection.
  std::uint32_t upload_id = 0;
  std::string name;
  std::string mime;
  FileKind kind = FileKind::Image;
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  // nullopt means no thumbnail; a present but empty byte string is a different value, so test the
  // optional before looking at its size.
  std::optional<Bytes> thumb;
  std::uint32_t seq = 0;
  bool last = false;
  Bytes data;
  std::string caption;
  TAL_WIRE(UploadFile, upload_id, name, mime, kind, total, hash, thumb, seq, last, data, caption)
};

struct RequestFile {
  static constexpr std::uint32_t tag = 12;
  std::uint64_t file_id = 0;
  TAL_WIRE(RequestFile, file_id)
};

// ============================================================
// [SECTION] RESERVED (tags 13)
// a tag no peer sends, kept so the tags after it stay put
// ============================================================

struct Reserved13 {
  // Holds index 13. Without it KickUser would slide from 14 to 13 and the messages behind it would
  // move too, which the tag check refuses to build. It is an ordinary alternative of ControlMsg,
  // so code that switches on the tag still has to do something sensible with 13.
  static constexpr std::uint32_t tag = 13;
  TAL_WIRE_UNIT(Reserved13)
};

// ============================================================
// [SECTION] MODERATION (tags 14–16)
// kick, ban, server mute
// ============================================================

struct KickUser {
  // Has no reason field although Kicked (25), the notice with the reason, does. The text must come
  // from the side that sends Kicked.
  static constexpr std::uint32_t tag = 14;
  std::uint64_t user = 0;
  TAL_WIRE(KickUser, user)
};

struct BanUser {
  static constexpr std::uint32_t tag = 15;
  std::uint64_t user = 0;
  TAL_WIRE(BanUser, user)
};

// One message both mutes and unmutes. Since muted gives the wanted state and not a change, a
// repeated or late duplicate leaves the user as the first one did.
struct SetServerMute {
  static constexpr std::uint32_t tag = 16;
  std::uint64_t user = 0;
  bool muted = false;
  TAL_WIRE(SetServerMute, user, muted)
};

// ============================================================
// [SECTION] PING (tags 17)
// the keepalive
// ============================================================

struct Ping {
  // Has no number or time to be echoed, and neither has Pong (34). With two pings outstanding an
  // answer cannot be matched to one of them, so a round-trip measurement needs a single ping in
  // flight.
  static constexpr std::uint32_t tag = 17;
  TAL_WIRE_UNIT(Ping)
};

// ============================================================
// [SECTION] LOGIN ANSWERS (tags 18–19)
// the session granted or refused
// ============================================================

struct LoginOk {
  // The first two fields are both 64-bit numbers, so exchanging them in the TAL_WIRE list or in an
  // initialiser compiles without a word. Keep session_id first and your_user second on both sides.
  static constexpr std::uint32_t tag = 18;
  std::uint64_t session_id = 0;
  std::uint64_t your_user = 0;
  std::array<std::uint8_t, 32> voice_key{};
  std::uint16_t voice_port = 0;
  std::vector<ChannelInfo> channels;
  // This is a 32-bit application version, a separate number from the 16-bit protocol_version in
  // Login; comparing one with the other has no meaning.
  std::uint32_t server_app_version = 0;
  TAL_WIRE(LoginOk, session_id, your_user, voice_key, voice_port, channels, server_app_version)
};

struct LoginRejected {
  static constexpr std::uint32_t tag = 19;
  std::string reason;
  TAL_WIRE(LoginRejected, reason)
};

// ============================================================
// [SECTION] USERS (tags 20)
// the member list
// ============================================================

struct UserListUpdate {
  // The list comes without marks for added or removed entries, so the message describes a list and
  // not a change to one. The channel_id says which channel's list it is, which matters when
  // updates for several channels follow each other.
  static constexpr std::uint32_t tag = 20;
  std::uint32_t channel_id = 0;
  std::vector<UserInfo> users;
  TAL_WIRE(UserListUpdate, channel_id, users)
};

// ============================================================
// [SECTION] CHAT BROADCASTS (tags 21–22)
// lines to the channel and private lines, as the server passes them on
// ============================================================

struct TextBroadcast {
  // Later messages such as React, PinMessage, EditMessage and DeleteMessage point at a line with
  // channel_id and a 64-bit msg_ts and no other id. The ts given here must therefore be kept
  // exactly, without rounding, and two lines of one channel with the same ts could not be told
  // apart.
  static constexpr std::uint32_t tag = 21;
  std::uint32_t channel_id = 0;
  std::uint64_t from = 0;
  std::string nick;
  std::string body;
  std::uint64_t ts = 0;
  std::optional<ReplyTo> reply;
  TAL_WIRE(TextBroadcast, channel_id, from, nick, body, ts, reply)
};

struct PrivateBroadcast {
  // Both ends are named, so the same message can serve the sender's own copy and the receiver's:
  // comparing its own id with from and to tells a client which side it is on.
  static constexpr std::uint32_t tag = 22;
  std::uint64_t from = 0;
  std::string from_nick;
  std::uint64_t to = 0;
  std::string to_nick;
  std::string body;
  std::uint64_t ts = 0;
  TAL_WIRE(PrivateBroadcast, from, from_nick, to, to_nick, body, ts)
};

// ============================================================
// [SECTION] CHANNEL ANSWERS AND NOTICES (tags 23–26)
// a join refused, an avatar piece, a kick, a notice
// ============================================================

struct ChannelJoinDenied {
  static constexpr std::uint32_t tag = 23;
  std::uint32_t channel_id = 0;
  // Free text for people, not a code. Program logic should rest on the message type, as the
  // wording can change without a change of protocol.
  std::string reason;
  TAL_WIRE(ChannelJoinDenied, channel_id, reason)
};

// Unlike AvatarChunk it repeats user and ver in each piece. A receiver should collect pieces under
// both, so that pieces of a newer picture are not joined to those of an older one.
struct AvatarPiece {
  static constexpr std::uint32_t tag = 24;
  std::uint64_t user = 0;
  AvatarKind kind = AvatarKind::Png;
  std::uint32_t ver = 0;
  std::uint16_t seq = 0;
  bool last = false;
  Bytes data;
  TAL_WIRE(AvatarPiece, user, kind, ver, seq, last, data)
};

struct Kicked {
  static constexpr std::uint32_t tag = 25;
  std::string reason;
  TAL_WIRE(Kicked, reason)
};

struct Notice {
  static constexpr std::uint32_t tag = 26;
  std::string text;
  TAL_WIRE(Notice, text)
};

// ============================================================
// [SECTION] CLIENT UPDATE (tags 27–28)
// no update, an update in pieces
// ============================================================

struct ClientUpdateUnavailable {
  static constexpr std::uint32_t tag = 27;
  TAL_WIRE_UNIT(ClientUpdateUnavailable)
};

// The size and hash stand in each piece, so a receiver can check the joined file whichever piece
// it looks at. A matching hash shows only that the bytes agree with these messages; the signature
// comes separately in ClientUpdateSignature (40).
struct ClientUpdateChunk {
  static constexpr std::uint32_t tag = 28;
  std::uint32_t seq = 0;
  bool last = false;
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  Bytes data;
  TAL_WIRE(ClientUpdateChunk, seq, last, total, hash, data)
};

// ============================================================
// [SECTION] FILE ANSWERS (tags 29–31)
// a file's meta, its pieces, a file not to be had
// ============================================================

struct FileMeta {
  // Describes a file without its content, which comes in FilePiece under the same file_id. The
  // field size here corresponds to total there.
  static constexpr std::uint32_t tag = 29;
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  std::uint64_t from = 0;
  std::string nick;
  std::string name;
  std::string mime;
  FileKind kind = FileKind::Image;
  std::uint64_t size = 0;
  std::optional<Bytes> thumb;
  std::uint64_t ts = 0;
  std::string caption;
  // A separate number from the 64-bit from above. Both have the same type, so the compiler will
  // not notice if one is passed for the other.
  std::uint64_t owner_acc = 0;
  TAL_WIRE(FileMeta, file_id, channel_id, from, nick, name, mime, kind, size, thumb, ts, caption, owner_acc)
};

// Has no name, type or channel. A receiver that wants to show or store the file needs the FileMeta
// with the same file_id, and should keep pieces by file_id because several files may be on their
// way at once.
struct FilePiece {
  static constexpr std::uint32_t tag = 30;
  std::uint64_t file_id = 0;
  std::uint32_t seq = 0;
  bool last = false;
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  Bytes data;
  TAL_WIRE(FilePiece, file_id, seq, last, total, hash, data)
};

// Carries the file_id so that a waiting request can be closed; without handling it a download
// would wait for pieces that are not coming.
struct FileUnavailable {
  static constexpr std::uint32_t tag = 31;
  std::uint64_t file_id = 0;
  TAL_WIRE(FileUnavailable, file_id)
};

// ============================================================
// [SECTION] SPEAKING AND CHANNEL LIST (tags 32–35)
// who speaks, the channels, the pong, a rename
// ============================================================

struct SpeakingUpdate {
  static constexpr std::uint32_t tag = 32;
  std::uint64_t user = 0;
  bool speaking = false;
  TAL_WIRE(SpeakingUpdate, user, speaking)
};

// Holds the same ChannelInfo records as LoginOk.channels, so one routine can take both the first
// list and later ones.
struct ChannelListUpdate {
  static constexpr std::uint32_t tag = 33;
  std::vector<ChannelInfo> channels;
  TAL_WIRE(ChannelListUpdate, channels)
};

struct Pong {
  static constexpr std::uint32_t tag = 34;
  TAL_WIRE_UNIT(Pong)
};

// Names the channel by id, while ChannelRenamed (107) gives the old and the new name and no id.
// Code that handles the notice must find its entry by old_name before it overwrites the name.
struct RenameChannel {
  static constexpr std::uint32_t tag = 35;
  std::uint32_t channel_id = 0;
  std::string new_name;
  TAL_WIRE(RenameChannel, channel_id, new_name)
};

// ============================================================
// [SECTION] VIDEO AND MEDIA (tags 36–38)
// video quality asked and wanted, media carried over TCP
// ============================================================

struct VideoQualityRequest {
  // The last four fields match VideoQualityWanted in type and order; only target and from differ.
  // A relay can copy them across one by one, and a new field belongs in both structs.
  static constexpr std::uint32_t tag = 36;
  std::uint64_t target = 0;
  std::uint8_t level = 0;
  std::uint8_t codecs = 0;
  std::uint16_t max_dim = 0;
  std::uint8_t loss = 0;
  TAL_WIRE(VideoQualityRequest, target, level, codecs, max_dim, loss)
};

struct VideoQualityWanted {
  static constexpr std::uint32_t tag = 37;
  std::uint64_t from = 0;
  std::uint8_t level = 0;
  std::uint8_t codecs = 0;
  std::uint16_t max_dim = 0;
  std::uint8_t loss = 0;
  TAL_WIRE(VideoQualityWanted, from, level, codecs, max_dim, loss)
};

// Decoding a ControlMsg yields these bytes untouched. What they contain takes a second decode with
// its own result to check, so success of the outer message says nothing about the inner one.
struct MediaOverTcp {
  static constexpr std::uint32_t tag = 38;
  Bytes data;
  TAL_WIRE_NEWTYPE(MediaOverTcp, data)
};

// ============================================================
// [SECTION] CLIENT UPDATE REQUEST (tags 39–40)
// an update asked for, its signature
// ============================================================

struct RequestClientUpdate {
  // Tells nothing about the version the sender runs, so the answer cannot depend on this message
  // alone.
  static constexpr std::uint32_t tag = 39;
  TAL_WIRE_UNIT(RequestClientUpdate)
};

struct ClientUpdateSignature {
  // Nothing here links the signature to a particular set of ClientUpdateChunk pieces. The receiver
  // has to pair them itself and should drop a stored signature when it starts a new download.
  static constexpr std::uint32_t tag = 40;
  Bytes data;
  TAL_WIRE_NEWTYPE(ClientUpdateSignature, data)
};

// ============================================================
// [SECTION] CHANNEL ROLES (tags 41–43)
// roles set, asked for, told
// ============================================================

struct SetChannelRoles {
  // Has the same fields as ChannelRoles (43). The tag is what separates a wish to set roles from a
  // statement of them, so the two must not be treated as one type.
  static constexpr std::uint32_t tag = 41;
  std::uint32_t channel_id = 0;
  std::vector<RoleDef> roles;
  TAL_WIRE(SetChannelRoles, channel_id, roles)
};

struct RequestChannelRoles {
  static constexpr std::uint32_t tag = 42;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestChannelRoles, channel_id)
};

struct ChannelRoles {
  static constexpr std::uint32_t tag = 43;
  std::uint32_t channel_id = 0;
  std::vector<RoleDef> roles;
  TAL_WIRE(ChannelRoles, channel_id, roles)
};

// ============================================================
// [SECTION] SQUADS AND WAVES (tags 44–50)
// holds, commander votes, roles picked and given, the active wave
// ============================================================

struct HoldStart {
  // In spite of its name it also reports the end of a hold, with down set to false. A handler that
  // looks at the tag alone would take a release for a press.
  static constexpr std::uint32_t tag = 44;
  bool down = false;
  TAL_WIRE(HoldStart, down)
};

struct VoteCommander {
  static constexpr std::uint32_t tag = 45;
  // The optional lets a vote name nobody without reserving an id for it: nullopt and candidate 0
  // are different values.
  std::optional<std::uint64_t> candidate;
  TAL_WIRE(VoteCommander, candidate)
};

struct SquadVoteBegin {
  static constexpr std::uint32_t tag = 46;
  std::uint32_t channel_id = 0;
  std::vector<std::uint64_t> candidates;
  std::uint64_t deadline_ms = 0;
  TAL_WIRE(SquadVoteBegin, channel_id, candidates, deadline_ms)
};

// The commander is a plain number here, where VoteCommander has an optional, so the message has no
// way of its own to say that nobody was chosen.
struct SquadCommander {
  static constexpr std::uint32_t tag = 47;
  std::uint32_t channel_id = 0;
  std::uint64_t commander = 0;
  std::uint64_t seed = 0;
  std::uint64_t roles_deadline_ms = 0;
  TAL_WIRE(SquadCommander, channel_id, commander, seed, roles_deadline_ms)
};

// Speaks for the sender and so has no user field; AssignRole (49) has the same role and freq for a
// named user. The role is a string, and decoding does not check that it occurs in the channel's
// list.
struct PickRole {
  static constexpr std::uint32_t tag = 48;
  std::string role;
  std::uint8_t freq = 0;
  TAL_WIRE(PickRole, role, freq)
};

struct AssignRole {
  static constexpr std::uint32_t tag = 49;
  std::uint64_t user = 0;
  std::string role;
  std::uint8_t freq = 0;
  TAL_WIRE(AssignRole, user, role, freq)
};

struct SetActiveFreq {
  static constexpr std::uint32_t tag = 50;
  // Waves run from WAVE_ALL (0) to WAVE_MAX (10), but the byte can hold up to 255, so 11 decodes
  // without complaint and the handler has to test the range. The default 0 means the whole
  // channel.
  std::uint8_t freq = 0;
  TAL_WIRE(SetActiveFreq, freq)
};

// ============================================================
// [SECTION] MAPS (tags 51–55)
// map uploads and the warehouse
// ============================================================

struct UploadMap {
  // Follows UploadFile without kind, thumb and caption. A map of the largest size, MAP_MAX_BYTES
  // (8,388,608), gives 170 full pieces of 49,152 bytes, together 8,355,840, and a last one of
  // 32,768: 171 messages in all.
  static constexpr std::uint32_t tag = 51;
  std::uint32_t upload_id = 0;
  std::string name;
  std::string mime;
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  std::uint32_t seq = 0;
  bool last = false;
  Bytes data;
  TAL_WIRE(UploadMap, upload_id, name, mime, total, hash, seq, last, data)
};

struct RequestWarehouseMaps {
  static constexpr std::uint32_t tag = 52;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestWarehouseMaps, channel_id)
};

struct WarehouseMapList {
  static constexpr std::uint32_t tag = 53;
  std::uint32_t channel_id = 0;
  std::vector<MapInfo> maps;
  TAL_WIRE(WarehouseMapList, channel_id, maps)
};

struct UnpinMap {
  static constexpr std::uint32_t tag = 54;
  std::uint32_t channel_id = 0;
  std::uint64_t file_id = 0;
  TAL_WIRE(UnpinMap, channel_id, file_id)
};

// The map is found by channel_id and file_id, and the name is merely what changes. Names are thus
// no keys, and a client should hold on to file_id.
struct RenameMap {
  static constexpr std::uint32_t tag = 55;
  std::uint32_t channel_id = 0;
  std::uint64_t file_id = 0;
  std::string new_name;
  TAL_WIRE(RenameMap, channel_id, file_id, new_name)
};

// ============================================================
// [SECTION] ACCOUNTS (tags 56–61)
// register, log in, tokens, log out, the result, the profile
// ============================================================

struct AuthRegister {
  // MIN_PASSWORD_CHARS (8) is a limit the client applies before sending. Decoding accepts a
  // shorter password, so a receiver that depends on the limit tests it again.
  static constexpr std::uint32_t tag = 56;
  std::string email;
  std::string password;
  TAL_WIRE(AuthRegister, email, password)
};

// Has the same two fields as AuthRegister, and the tag alone separates signing in from signing up.
struct AuthLogin {
  static constexpr std::uint32_t tag = 57;
  std::string email;
  std::string password;
  TAL_WIRE(AuthLogin, email, password)
};

// Sends the token itself. AuthTokenProof (131) and AuthTokenProofV2 (134) send a token_id and a
// sig in its place.
struct AuthToken {
  static constexpr std::uint32_t tag = 58;
  std::string token;
  TAL_WIRE(AuthToken, token)
};

struct AuthLogout {
  static constexpr std::uint32_t tag = 59;
  TAL_WIRE_UNIT(AuthLogout)
};

// The type does not tie ok to the optionals: ok with no token, or a failure with no error text,
// can both be decoded. Read ok first and then test each optional, since dereferencing an empty one
// is undefined behaviour.
struct AuthResult {
  static constexpr std::uint32_t tag = 60;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> token;
  std::optional<std::string> email;
  std::optional<std::string> bio;
  std::optional<std::uint8_t> accent_idx;
  TAL_WIRE(AuthResult, ok, error, token, email, bio, accent_idx)
};

// Both fields are plain values, so a profile cannot be saved in part. To change the bio alone, a
// client must send the current accent_idx along, or the default 0 goes out in its place.
struct SaveProfile {
  static constexpr std::uint32_t tag = 61;
  std::string bio;
  std::uint8_t accent_idx = 0;
  TAL_WIRE(SaveProfile, bio, accent_idx)
};

// ============================================================
// [SECTION] FEEDBACK (tags 62)
// a report from the user
// ============================================================

struct Feedback {
  // The kind is a bare byte and not an enum, so values a receiver does not know arrive like the
  // others. The image goes whole in this one message: FEEDBACK_IMAGE_MAX_BYTES (57,344) is already
  // more than one upload piece of 49,152.
  static constexpr std::uint32_t tag = 62;
  std::uint8_t kind = 0;
  std::string text;
  std::optional<Bytes> image;
  TAL_WIRE(Feedback, kind, text, image)
};

// ============================================================
// [SECTION] CHANNEL EMBLEMS (tags 63–66)
// an emblem uploaded, removed, asked for, sent
// ============================================================

struct UploadChannelEmblem {
  // There is no seq or last, so the emblem must fit in one message, within EMBLEM_MAX_BYTES
  // (57,344). As image is not optional, taking an emblem away needs RemoveChannelEmblem.
  static constexpr std::uint32_t tag = 63;
  std::uint32_t channel_id = 0;
  Bytes image;
  TAL_WIRE(UploadChannelEmblem, channel_id, image)
};

struct RemoveChannelEmblem {
  static constexpr std::uint32_t tag = 64;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RemoveChannelEmblem, channel_id)
};

struct RequestChannelEmblem {
  static constexpr std::uint32_t tag = 65;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestChannelEmblem, channel_id)
};

// The ver stands outside the optional, so it is there even without an image. A client can then
// remember "no emblem at this version" and need not ask again.
struct ChannelEmblem {
  static constexpr std::uint32_t tag = 66;
  std::uint32_t channel_id = 0;
  std::uint32_t ver = 0;
  std::optional<Bytes> image;
  TAL_WIRE(ChannelEmblem, channel_id, ver, image)
};

// ============================================================
// [SECTION] VOICE ACTIVITY (tags 67)
// the channel's voice switched on or off
// ============================================================

struct SetVoiceActive {
  // Has no user or channel field; VoiceActiveState (108) is the form that says whose state it is.
  static constexpr std::uint32_t tag = 67;
  bool active = false;
  TAL_WIRE(SetVoiceActive, active)
};

// ============================================================
// [SECTION] CHAT HISTORY (tags 68–69)
// the latest page of a channel's lines
// ============================================================

struct RequestChatHistory {
  static constexpr std::uint32_t tag = 68;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestChatHistory, channel_id)
};

// Unlike ChatHistoryOlder it has no flag for further pages. A client that wants to know asks with
// RequestChatHistoryBefore.
struct ChatHistory {
  static constexpr std::uint32_t tag = 69;
  std::uint32_t channel_id = 0;
  std::vector<HistLine> lines;
  TAL_WIRE(ChatHistory, channel_id, lines)
};

// ============================================================
// [SECTION] JOINING BY NAME AND PIN (tags 70–74)
// join by name, a channel's pin, join by pin
// ============================================================

struct JoinChannelByName {
  static constexpr std::uint32_t tag = 70;
  std::string name;
  std::optional<std::string> password;
  TAL_WIRE(JoinChannelByName, name, password)
};

struct RequestChannelPin {
  static constexpr std::uint32_t tag = 71;
  std::uint32_t channel_id = 0;
  // The default only asks for the pin. A new one is requested by setting rotate, so leave it false
  // when merely showing the pin.
  bool rotate = false;
  TAL_WIRE(RequestChannelPin, channel_id, rotate)
};

struct ChannelPin {
  static constexpr std::uint32_t tag = 72;
  std::uint32_t channel_id = 0;
  // A string keeps leading zeros. With PIN_DIGITS at 8, "00420017" stays eight characters, while a
  // number would turn it into 420017 and a comparison by text would fail.
  std::string pin;
  std::uint64_t expires = 0;
  TAL_WIRE(ChannelPin, channel_id, pin, expires)
};

struct JoinByPin {
  static constexpr std::uint32_t tag = 73;
  std::string pin;
  TAL_WIRE(JoinByPin, pin)
};

// Brings together what JoinChannel needs (id and password) and what JoinChannelByName needs (name
// and password), so a client can build either request later without the pin.
struct PinJoined {
  static constexpr std::uint32_t tag = 74;
  std::uint32_t channel_id = 0;
  std::string name;
  std::optional<std::string> password;
  TAL_WIRE(PinJoined, channel_id, name, password)
};

// ============================================================
// [SECTION] SITE AUTHORISATION LINK (tags 75–76)
// the address a browser signs in at
// ============================================================

struct RequestYandexAuthUrl {
  static constexpr std::uint32_t tag = 75;
  TAL_WIRE_UNIT(RequestYandexAuthUrl)
};

struct YandexAuthUrl {
  static constexpr std::uint32_t tag = 76;
  // The address may be absent, and the message has no reason field to explain it. Test the
  // optional before opening anything.
  std::optional<std::string> url;
  TAL_WIRE(YandexAuthUrl, url)
};

// ============================================================
// [SECTION] CHANNEL MEMBERSHIP (tags 77–79)
// leave a channel, its members
// ============================================================

struct LeaveChannel {
  static constexpr std::uint32_t tag = 77;
  std::uint32_t channel_id = 0;
  TAL_WIRE(LeaveChannel, channel_id)
};

struct RequestChannelMembers {
  static constexpr std::uint32_t tag = 78;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestChannelMembers, channel_id)
};

// Uses MemberInfo where UserListUpdate uses UserInfo. They are different record types for the same
// channel_id, so one list cannot simply replace the other.
struct ChannelMembers {
  static constexpr std::uint32_t tag = 79;
  std::uint32_t channel_id = 0;
  std::vector<MemberInfo> members;
  TAL_WIRE(ChannelMembers, channel_id, members)
};

// ============================================================
// [SECTION] DIRECT MESSAGES (tags 80–86)
// send, broadcast, the list, the history, read marks
// ============================================================

struct SendDm {
  static constexpr std::uint32_t tag = 80;
  std::uint64_t to = 0;
  std::string body;
  // The picture is not cut into pieces. Since one message fills one frame, MAX_FRAME has to leave
  // room for DM_IMAGE_MAX_BYTES (921,600) and the text beside it.
  std::optional<Bytes> image;
  TAL_WIRE(SendDm, to, body, image)
};

// Gives a nick for the sender but only an id for the receiver, unlike PrivateBroadcast. A client
// showing its own sent line must look up the other name itself.
struct DmBroadcast {
  static constexpr std::uint32_t tag = 81;
  std::uint64_t from = 0;
  std::string from_nick;
  std::uint64_t to = 0;
  std::string body;
  std::uint64_t ts = 0;
  std::optional<Bytes> image;
  TAL_WIRE(DmBroadcast, from, from_nick, to, body, ts, image)
};

struct RequestDmList {
  static constexpr std::uint32_t tag = 82;
  TAL_WIRE_UNIT(RequestDmList)
};

struct DmList {
  static constexpr std::uint32_t tag = 83;
  std::uint64_t me = 0;
  std::vector<DmPeer> peers;
  TAL_WIRE(DmList, me, peers)
};

struct RequestDmHistory {
  static constexpr std::uint32_t tag = 84;
  std::uint64_t peer = 0;
  TAL_WIRE(RequestDmHistory, peer)
};

// Repeats the peer of the request, so a client that has opened several conversations in quick
// succession can file each answer under the right one.
struct DmHistory {
  static constexpr std::uint32_t tag = 85;
  std::uint64_t peer = 0;
  std::vector<DmLine> lines;
  TAL_WIRE(DmHistory, peer, lines)
};

// Names a conversation and no line in it, so it cannot say how far the user has read. A line
// arriving just as this is sent may be counted either way.
struct DmRead {
  static constexpr std::uint32_t tag = 86;
  std::uint64_t peer = 0;
  TAL_WIRE(DmRead, peer)
};

// ============================================================
// [SECTION] REACTIONS, PINS AND COMMENTS (tags 87–96)
// reactions, message meta, pinned lines, comments, older history
// ============================================================

struct React {
  // The on flag gives the wanted state, so a repeated message does not flip the reaction back. The
  // emoji is a string because one symbol can take several code points: a thumbs-up is 4 bytes in
  // UTF-8, and 8 with a skin tone.
  static constexpr std::uint32_t tag = 87;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  std::string emoji;
  bool on = false;
  TAL_WIRE(React, channel_id, msg_ts, emoji, on)
};

struct MsgMetaUpdate {
  static constexpr std::uint32_t tag = 88;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  MsgMeta meta;
  TAL_WIRE(MsgMetaUpdate, channel_id, msg_ts, meta)
};

struct PinMessage {
  static constexpr std::uint32_t tag = 89;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  bool on = false;
  TAL_WIRE(PinMessage, channel_id, msg_ts, on)
};

// Carries a list of pins and not a single change, although PinMessage sets one pin at a time.
struct PinnedUpdate {
  static constexpr std::uint32_t tag = 90;
  std::uint32_t channel_id = 0;
  std::vector<PinnedMsg> pins;
  TAL_WIRE(PinnedUpdate, channel_id, pins)
};

// Here msg_ts names the line being commented on, not the comment. The comment has no time of its
// own until it comes back as a HistLine in CommentBroadcast or Comments.
struct Comment {
  static constexpr std::uint32_t tag = 91;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  std::string body;
  TAL_WIRE(Comment, channel_id, msg_ts, body)
};

struct RequestComments {
  static constexpr std::uint32_t tag = 92;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  TAL_WIRE(RequestComments, channel_id, msg_ts)
};

struct Comments {
  static constexpr std::uint32_t tag = 93;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  std::vector<HistLine> lines;
  TAL_WIRE(Comments, channel_id, msg_ts, lines)
};

// Brings one comment, where Comments brings a list for the same line. A client that asks for the
// list while comments arrive may see one twice and should merge them.
struct CommentBroadcast {
  static constexpr std::uint32_t tag = 94;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  HistLine line;
  TAL_WIRE(CommentBroadcast, channel_id, msg_ts, line)
};

struct RequestChatHistoryBefore {
  static constexpr std::uint32_t tag = 95;
  std::uint32_t channel_id = 0;
  std::uint64_t before_ts = 0;
  TAL_WIRE(RequestChatHistoryBefore, channel_id, before_ts)
};

// The before_ts is there to match a page to its request. If a client has last asked for lines
// before 5,000 and a page with 7,000 arrives, the page belongs to an earlier request and must not
// be added at the new position.
struct ChatHistoryOlder {
  static constexpr std::uint32_t tag = 96;
  std::uint32_t channel_id = 0;
  std::uint64_t before_ts = 0;
  std::vector<HistLine> lines;
  // False unless set, so a sender that forgets it tells the client that it has reached the
  // beginning.
  bool has_more = false;
  TAL_WIRE(ChatHistoryOlder, channel_id, before_ts, lines, has_more)
};

// ============================================================
// [SECTION] POLLS (tags 97–100)
// create, vote, close, the state
// ============================================================

struct PollCreate {
  static constexpr std::uint32_t tag = 97;
  std::uint32_t channel_id = 0;
  std::string question;
  // PollVote names an option with one byte in which 255 means withdrawal, so only 0 to 254 can be
  // voted for. The vector itself would hold more.
  std::vector<std::string> options;
  TAL_WIRE(PollCreate, channel_id, question, options)
};

struct PollVote {
  static constexpr std::uint32_t tag = 98;
  std::uint32_t channel_id = 0;
  std::uint64_t poll_ts = 0;
  // The default 0 is an ordinary option number. Taking a vote back requires POLL_VOTE_WITHDRAW
  // (255) to be stored here.
  std::uint8_t option = 0;
  TAL_WIRE(PollVote, channel_id, poll_ts, option)
};

struct PollClose {
  static constexpr std::uint32_t tag = 99;
  std::uint32_t channel_id = 0;
  std::uint64_t poll_ts = 0;
  TAL_WIRE(PollClose, channel_id, poll_ts)
};

// The options and counts are separate vectors, and decoding does not compare their lengths. Three
// options with two counts are a valid message, and reading counts[2] would then run past the end,
// so check both sizes first.
struct PollState {
  static constexpr std::uint32_t tag = 100;
  std::uint32_t channel_id = 0;
  std::uint64_t poll_ts = 0;
  std::string question;
  std::vector<std::string> options;
  std::vector<std::uint32_t> counts;
  // This depends on who receives the message, so one encoded PollState cannot be sent to a whole
  // channel. No vote is nullopt here, not 255 as in PollVote.
  std::optional<std::uint8_t> my_vote;
  std::string author;
  bool closed = false;
  TAL_WIRE(PollState, channel_id, poll_ts, question, options, counts, my_vote, author, closed)
};

// ============================================================
// [SECTION] SITE LOGIN (tags 101–103)
// a login begun on a site, offered, approved
// ============================================================

struct BeginSiteLogin {
  // Sends nothing but its tag; BeginSiteLoginV2 (132) is the variant that brings a pubkey.
  static constexpr std::uint32_t tag = 101;
  TAL_WIRE_UNIT(BeginSiteLogin)
};

struct SiteLoginOffer {
  static constexpr std::uint32_t tag = 102;
  std::string url;
  std::string user_code;
  TAL_WIRE(SiteLoginOffer, url, user_code)
};

struct ApproveLogin {
  static constexpr std::uint32_t tag = 103;
  std::string nonce;
  TAL_WIRE(ApproveLogin, nonce)
};

// ============================================================
// [SECTION] TYPING (tags 104–105)
// typing notices, as sent and as passed on
// ============================================================

struct TypingNotice {
  // Neither this nor TypingBroadcast can say that typing has stopped, so the side that shows the
  // notice has to let it lapse after a time of its own.
  static constexpr std::uint32_t tag = 104;
  TAL_WIRE_UNIT(TypingNotice)
};

struct TypingBroadcast {
  static constexpr std::uint32_t tag = 105;
  std::uint64_t user_id = 0;
  std::string nick;
  TAL_WIRE(TypingBroadcast, user_id, nick)
};

// ============================================================
// [SECTION] CHANNEL ACTIVITY (tags 106–108)
// activity, renames, voice state of a channel
// ============================================================

struct ChannelActivity {
  // Gives the time of the latest line without its text, enough to mark a channel unread by
  // comparing last_msg_ts with the last line seen.
  static constexpr std::uint32_t tag = 106;
  std::uint32_t channel_id = 0;
  std::uint64_t last_msg_ts = 0;
  TAL_WIRE(ChannelActivity, channel_id, last_msg_ts)
};

struct ChannelRenamed {
  static constexpr std::uint32_t tag = 107;
  std::string old_name;
  std::string new_name;
  TAL_WIRE(ChannelRenamed, old_name, new_name)
};

struct VoiceActiveState {
  static constexpr std::uint32_t tag = 108;
  std::uint64_t user_id = 0;
  bool active = false;
  TAL_WIRE(VoiceActiveState, user_id, active)
};

// ============================================================
// [SECTION] ROOMS (tags 109–114)
// the room list, rooms created, deleted, their life, video and voice in them
// ============================================================

struct RoomListUpdate {
  // The list belongs to one parent. Replace only the rooms kept under that parent, or an update
  // for one channel would wipe the rooms of another.
  static constexpr std::uint32_t tag = 109;
  std::uint32_t parent = 0;
  std::vector<RoomInfo> rooms;
  TAL_WIRE(RoomListUpdate, parent, rooms)
};

struct CreateRoom {
  static constexpr std::uint32_t tag = 110;
  std::uint32_t parent = 0;
  std::string name;
  bool voice = false;
  // The codec does not link temp and ttl_min, so a lasting room with a nonzero ttl_min can arrive.
  // SetRoomLife sends the same pair, and both values must be filled there even if just one
  // changes.
  bool temp = false;
  std::uint32_t ttl_min = 0;
  TAL_WIRE(CreateRoom, parent, name, voice, temp, ttl_min)
};

struct DeleteRoom {
  static constexpr std::uint32_t tag = 111;
  std::uint32_t room = 0;
  TAL_WIRE(DeleteRoom, room)
};

struct SetRoomLife {
  static constexpr std::uint32_t tag = 112;
  std::uint32_t room = 0;
  bool temp = false;
  std::uint32_t ttl_min = 0;
  TAL_WIRE(SetRoomLife, room, temp, ttl_min)
};

// Stands among the room messages but names no room. Its place follows from tag 113 and it must not
// be moved to tidy the list.
struct SetVideoActive {
  static constexpr std::uint32_t tag = 113;
  bool active = false;
  TAL_WIRE(SetVideoActive, active)
};

struct SetRoomVoice {
  static constexpr std::uint32_t tag = 114;
  std::uint32_t room = 0;
  bool voice = false;
  TAL_WIRE(SetRoomVoice, room, voice)
};

// ============================================================
// [SECTION] ROSTER (tags 115)
// the accounts of the server
// ============================================================

struct RosterAccounts {
  static constexpr std::uint32_t tag = 115;
  std::uint32_t channel_id = 0;
  // Both halves of a pair have the same type, so the compiler cannot catch them being exchanged.
  // Sender and receiver have to agree on which comes first.
  std::vector<std::tuple<std::uint64_t, std::uint64_t>> pairs;
  TAL_WIRE(RosterAccounts, channel_id, pairs)
};

// ============================================================
// [SECTION] CHANNEL PROXY (tags 116–118)
// a channel's proxy set, asked for, told
// ============================================================

struct SetChannelProxy {
  // Leaving cfg empty is how the message expresses having no proxy, so there is no separate
  // message for removal as there is for emblems.
  static constexpr std::uint32_t tag = 116;
  std::uint32_t channel_id = 0;
  std::optional<ProxyCfg> cfg;
  TAL_WIRE(SetChannelProxy, channel_id, cfg)
};

struct RequestChannelProxy {
  static constexpr std::uint32_t tag = 117;
  std::uint32_t channel_id = 0;
  TAL_WIRE(RequestChannelProxy, channel_id)
};

// As in ChannelEmblem, ver is present even when cfg is not, so the absence of a proxy has a
// version too.
struct ChannelProxy {
  static constexpr std::uint32_t tag = 118;
  std::uint32_t channel_id = 0;
  std::uint32_t ver = 0;
  std::optional<ProxyCfg> cfg;
  TAL_WIRE(ChannelProxy, channel_id, ver, cfg)
};

// ============================================================
// [SECTION] TRANSCRIPTION (tags 119–120)
// a voice line to text, and the text
// ============================================================

struct TranscribeVoice {
  static constexpr std::uint32_t tag = 119;
  std::uint64_t file_id = 0;
  TAL_WIRE(TranscribeVoice, file_id)
};

// The file_id ties the text to its request, so answers may come back in any order. There is no
// field for failure.
struct VoiceText {
  static constexpr std::uint32_t tag = 120;
  std::uint64_t file_id = 0;
  std::string text;
  TAL_WIRE(VoiceText, file_id, text)
};

// ============================================================
// [SECTION] CHANNEL THEMES (tags 121–123)
// a channel created with a theme, themes set and told
// ============================================================

struct CreateChannelV2 {
  static constexpr std::uint32_t tag = 121;
  std::string name;
  std::optional<std::string> password;
  std::uint8_t theme = 0;
  TAL_WIRE(CreateChannelV2, name, password, theme)
};

struct SetChannelTheme {
  static constexpr std::uint32_t tag = 122;
  std::uint32_t channel_id = 0;
  std::uint8_t theme = 0;
  TAL_WIRE(SetChannelTheme, channel_id, theme)
};

struct ChannelThemes {
  static constexpr std::uint32_t tag = 123;
  std::vector<ThemeEntry> themes;
  TAL_WIRE(ChannelThemes, themes)
};

// ============================================================
// [SECTION] FILE DELETION (tags 124–125)
// a file deleted, as asked and as told
// ============================================================

struct DeleteFile {
  static constexpr std::uint32_t tag = 124;
  std::uint64_t file_id = 0;
  TAL_WIRE(DeleteFile, file_id)
};

// Adds the channel_id that DeleteFile lacks, which lets a receiver go straight to the channel
// whose list shows the file.
struct FileDeleted {
  static constexpr std::uint32_t tag = 125;
  std::uint64_t file_id = 0;
  std::uint32_t channel_id = 0;
  TAL_WIRE(FileDeleted, file_id, channel_id)
};

// ============================================================
// [SECTION] EDITS AND DELETIONS (tags 126–129)
// a line edited or deleted, as asked and as told
// ============================================================

struct EditMessage {
  // The msg_ts finds the line and no new time is sent, so an edited line keeps its place and its
  // key. MessageEdited (128) has the same fields and reports the change.
  static constexpr std::uint32_t tag = 126;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  std::string body;
  TAL_WIRE(EditMessage, channel_id, msg_ts, body)
};

struct DeleteMessage {
  static constexpr std::uint32_t tag = 127;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  TAL_WIRE(DeleteMessage, channel_id, msg_ts)
};

struct MessageEdited {
  static constexpr std::uint32_t tag = 128;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  std::string body;
  TAL_WIRE(MessageEdited, channel_id, msg_ts, body)
};

struct MessageDeleted {
  static constexpr std::uint32_t tag = 129;
  std::uint32_t channel_id = 0;
  std::uint64_t msg_ts = 0;
  TAL_WIRE(MessageDeleted, channel_id, msg_ts)
};

// ============================================================
// [SECTION] KEYS AND PROOFS (tags 130–135)
// federation challenge, token proofs, a site login by key, the UDP secret, the channel's media key
// ============================================================

struct FedChallenge {
  static constexpr std::uint32_t tag = 130;
  std::string nonce;
  TAL_WIRE(FedChallenge, nonce)
};

struct AuthTokenProof {
  static constexpr std::uint32_t tag = 131;
  std::string token_id;
  std::string sig;
  TAL_WIRE(AuthTokenProof, token_id, sig)
};

struct BeginSiteLoginV2 {
  static constexpr std::uint32_t tag = 132;
  std::string pubkey;
  TAL_WIRE(BeginSiteLoginV2, pubkey)
};

struct UdpSecret {
  static constexpr std::uint32_t tag = 133;
  std::array<std::uint8_t, 32> secret{};
  TAL_WIRE(UdpSecret, secret)
};

// Has the same fields as AuthTokenProof, so nothing but the tag shows which of the two a sig was
// made for. Keep the type up to the point of verification and do not convert one into the other.
struct AuthTokenProofV2 {
  static constexpr std::uint32_t tag = 134;
  std::string token_id;
  std::string sig;
  TAL_WIRE(AuthTokenProofV2, token_id, sig)
};

struct ChannelMediaKey {
  // The highest tag in use. A further message takes 136 and needs its struct, an entry at the end
  // of ControlMsg and of CONTROL_MSG_NAMES, and both counts of 136 raised to 137.
  static constexpr std::uint32_t tag = 135;
  std::uint32_t channel_id = 0;
  std::array<std::uint8_t, 32> key{};
  bool exclusive = false;
  TAL_WIRE(ChannelMediaKey, channel_id, key, exclusive)
};

// ============================================================
// [SECTION] THE VARIANT
// the list in tag order, its name table and the checks that hold them together
// ============================================================

using ControlMsg = FlatVariant<
    Login,
    JoinChannel,
    CreateChannel,
    DeleteChannel,
    TextMessage,
    PrivateMessage,
    SetSpeaking,
    SetMuted,
    SetStatus,
    AvatarChunk,
    RequestAvatar,
    UploadFile,
    RequestFile,
    Reserved13,
    KickUser,
    BanUser,
    SetServerMute,
    Ping,
    LoginOk,
    LoginRejected,
    UserListUpdate,
    TextBroadcast,
    PrivateBroadcast,
    ChannelJoinDenied,
    AvatarPiece,
    Kicked,
    Notice,
    ClientUpdateUnavailable,
    ClientUpdateChunk,
    FileMeta,
    FilePiece,
    FileUnavailable,
    SpeakingUpdate,
    ChannelListUpdate,
    Pong,
    RenameChannel,
    VideoQualityRequest,
    VideoQualityWanted,
    MediaOverTcp,
    RequestClientUpdate,
    ClientUpdateSignature,
    SetChannelRoles,
    RequestChannelRoles,
    ChannelRoles,
    HoldStart,
    VoteCommander,
    SquadVoteBegin,
    SquadCommander,
    PickRole,
    AssignRole,
    SetActiveFreq,
    UploadMap,
    RequestWarehouseMaps,
    WarehouseMapList,
    UnpinMap,
    RenameMap,
    AuthRegister,
    AuthLogin,
    AuthToken,
    AuthLogout,
    AuthResult,
    SaveProfile,
    Feedback,
    UploadChannelEmblem,
    RemoveChannelEmblem,
    RequestChannelEmblem,
    ChannelEmblem,
    SetVoiceActive,
    RequestChatHistory,
    ChatHistory,
    JoinChannelByName,
    RequestChannelPin,
    ChannelPin,
    JoinByPin,
    PinJoined,
    RequestYandexAuthUrl,
    YandexAuthUrl,
    LeaveChannel,
    RequestChannelMembers,
    ChannelMembers,
    SendDm,
    DmBroadcast,
    RequestDmList,
    DmList,
    RequestDmHistory,
    DmHistory,
    DmRead,
    React,
    MsgMetaUpdate,
    PinMessage,
    PinnedUpdate,
    Comment,
    RequestComments,
    Comments,
    CommentBroadcast,
    RequestChatHistoryBefore,
    ChatHistoryOlder,
    PollCreate,
    PollVote,
    PollClose,
    PollState,
    BeginSiteLogin,
    SiteLoginOffer,
    ApproveLogin,
    TypingNotice,
    TypingBroadcast,
    ChannelActivity,
    ChannelRenamed,
    VoiceActiveState,
    RoomListUpdate,
    CreateRoom,
    DeleteRoom,
    SetRoomLife,
    SetVideoActive,
    SetRoomVoice,
    RosterAccounts,
    SetChannelProxy,
    RequestChannelProxy,
    ChannelProxy,
    TranscribeVoice,
    VoiceText,
    CreateChannelV2,
    SetChannelTheme,
    ChannelThemes,
    DeleteFile,
    FileDeleted,
    EditMessage,
    DeleteMessage,
    MessageEdited,
    MessageDeleted,
    FedChallenge,
    AuthTokenProof,
    BeginSiteLoginV2,
    UdpSecret,
    AuthTokenProofV2,
    ChannelMediaKey
>;

// The (tag, name) table of the protocol. Each alternative of ControlMsg must
// stand at its tag and carry its name: a reordering fails to build.
inline constexpr std::array<std::string_view, 136> CONTROL_MSG_NAMES{
    "Login", "JoinChannel", "CreateChannel", "DeleteChannel",
    "TextMessage", "PrivateMessage", "SetSpeaking", "SetMuted",
    "SetStatus", "AvatarChunk", "RequestAvatar", "UploadFile",
    "RequestFile", "Reserved13", "KickUser", "BanUser",
    "SetServerMute", "Ping", "LoginOk", "LoginRejected",
    "UserListUpdate", "TextBroadcast", "PrivateBroadcast", "ChannelJoinDenied",
    "AvatarPiece", "Kicked", "Notice", "ClientUpdateUnavailable",
    "ClientUpdateChunk", "FileMeta", "FilePiece", "FileUnavailable",
    "SpeakingUpdate", "ChannelListUpdate", "Pong", "RenameChannel",
    "VideoQualityRequest", "VideoQualityWanted", "MediaOverTcp", "RequestClientUpdate",
    "ClientUpdateSignature", "SetChannelRoles", "RequestChannelRoles", "ChannelRoles",
    "HoldStart", "VoteCommander", "SquadVoteBegin", "SquadCommander",
    "PickRole", "AssignRole", "SetActiveFreq", "UploadMap",
    "RequestWarehouseMaps", "WarehouseMapList", "UnpinMap", "RenameMap",
    "AuthRegister", "AuthLogin", "AuthToken", "AuthLogout",
    "AuthResult", "SaveProfile", "Feedback", "UploadChannelEmblem",
    "RemoveChannelEmblem", "RequestChannelEmblem", "ChannelEmblem", "SetVoiceActive",
    "RequestChatHistory", "ChatHistory", "JoinChannelByName", "RequestChannelPin",
    "ChannelPin", "JoinByPin", "PinJoined", "RequestYandexAuthUrl",
    "YandexAuthUrl", "LeaveChannel", "RequestChannelMembers", "ChannelMembers",
    "SendDm", "DmBroadcast", "RequestDmList", "DmList",
    "RequestDmHistory", "DmHistory", "DmRead", "React",
    "MsgMetaUpdate", "PinMessage", "PinnedUpdate", "Comment",
    "RequestComments", "Comments", "CommentBroadcast", "RequestChatHistoryBefore",
    "ChatHistoryOlder", "PollCreate", "PollVote", "PollClose",
    "PollState", "BeginSiteLogin", "SiteLoginOffer", "ApproveLogin",
    "TypingNotice", "TypingBroadcast", "ChannelActivity", "ChannelRenamed",
    "VoiceActiveState", "RoomListUpdate", "CreateRoom", "DeleteRoom",
    "SetRoomLife", "SetVideoActive", "SetRoomVoice", "RosterAccounts",
    "SetChannelProxy", "RequestChannelProxy", "ChannelProxy", "TranscribeVoice",
    "VoiceText", "CreateChannelV2", "SetChannelTheme", "ChannelThemes",
    "DeleteFile", "FileDeleted", "EditMessage", "DeleteMessage",
    "MessageEdited", "MessageDeleted", "FedChallenge", "AuthTokenProof",
    "BeginSiteLoginV2", "UdpSecret", "AuthTokenProofV2", "ChannelMediaKey",
};

namespace detail {
// Instantiated with the indexes 0 to 135, it expands into one comparison per alternative and joins
// them with &&. It yields a single bool, so a failed build does not say which entry is wrong.
template <std::size_t... I>
constexpr bool control_msg_table_holds(std::index_sequence<I...>) {
  // For I = 7 this asks that alternative 7 has tag 7 and the name "SetMuted". Were SetMuted and
  // SetStatus exchanged in the variant list, SetStatus with tag 8 would stand at 7 and the result
  // would be false.
  return ((ControlMsg::alternative_t<I>::tag == I &&
           ControlMsg::alternative_t<I>::wire_name == CONTROL_MSG_NAMES[I]) &&
          ...);
}
}  // namespace detail

// Written as a number and not taken from ControlMsg::alternatives, since a derived count would
// agree with any list and the next check could not catch an added or lost entry.
inline constexpr std::size_t CONTROL_MSG_COUNT = 136;
static_assert(ControlMsg::alternatives == CONTROL_MSG_COUNT, "ControlMsg has 136 variants");
// This also covers the name table's length: a missing name leaves an empty string_view at the end,
// which matches no struct, and a surplus one does not fit the array at all.
static_assert(detail::control_msg_table_holds(std::make_index_sequence<CONTROL_MSG_COUNT>{}),
              "a ControlMsg variant stands away from its tag: the tag table and the variant list disagree");

// The operation table of the 136 alternatives is compiled in codec.cpp only.
extern template const ControlMsg::Ops* ControlMsg::ops();

// The tag of a message (its variant index).
inline std::uint32_t tag_of(const ControlMsg& m) { return static_cast<std::uint32_t>(m.index()); }
// The index is not checked against the array, which relies on the table having one entry for each
// alternative. The view points at a string literal, so it outlives the message; a Ping, at index
// 17, gives "Ping".
inline std::string_view name_of(const ControlMsg& m) { return CONTROL_MSG_NAMES[m.index()]; }

}  // namespace messages
