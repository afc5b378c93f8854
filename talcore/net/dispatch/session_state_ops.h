#pragma once
// The State operations the session calls on its own decisions (commands,
// keepalive answers, file and map streams), and three pure helpers it uses
// before sending. Each operation is one update_state() change: lock, store,
// revision + 1 (also when nothing changed), unlock, one repaint. None logs,
// sends or touches a file: the caller does that, in its own order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "net/base/state_ops.h"

namespace net {

// A system line at the end of the chat, from inside an update_state change.
void push_system_line(state::State& st, std::string text);

// ---- own voice, media fallback and round trip ------------------------------
// Voice activity chosen by the user: also pending for the settings file, and
// switching it on lifts the channel-gone mark.
void set_voice_active(const StateHandle& s, const RepaintHook& hook, bool value);
// Voice activity mirrored from the voice preferences after a login.
void sync_voice_active(const StateHandle& s, const RepaintHook& hook, bool value);
void set_muted(const StateHandle& s, const RepaintHook& hook, bool value);
void set_deafened(const StateHandle& s, const RepaintHook& hook, bool value);
void set_self_speaking(const StateHandle& s, const RepaintHook& hook, bool value);
void set_tcp_fallback(const StateHandle& s, const RepaintHook& hook);
void clear_tcp_fallback(const StateHandle& s, const RepaintHook& hook);
void set_rtt(const StateHandle& s, const RepaintHook& hook, std::uint32_t ms);
void clear_rtt(const StateHandle& s, const RepaintHook& hook);

// ---- downloads, avatars, maps and upload notices ---------------------------
void begin_download(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id);
void set_download_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id, std::uint64_t received,
                           std::uint64_t total);
// The end of a download: saved (no error; pushes "✔ Сохранено: <path>"
// unless `announce` is false) or failed with the error text.
void update_download_entry(const StateHandle& s, const RepaintHook& hook, std::optional<std::string> error,
                           std::uint64_t file_id, std::uint64_t received, std::uint64_t total, std::string_view saved_path,
                           bool announce = true);
void say_file_unavailable(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id);
void say_file_too_large(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id);
// FileDeleted: its lines go from the current channel (when it is `channel_id`)
// and the file id from the download, map-image and voice-text maps.
void forget_file(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, std::uint64_t file_id);
void store_avatar(const StateHandle& s, const RepaintHook& hook, messages::Bytes picture, std::uint64_t user_id,
                  messages::AvatarKind kind, std::uint32_t version);
void store_map_download(const StateHandle& s, const RepaintHook& hook, messages::Bytes picture, std::uint64_t file_id);
void say_wait_previous_upload(const StateHandle& s, const RepaintHook& hook);
void say_map_not_image(const StateHandle& s, const RepaintHook& hook);
void say_map_too_large(const StateHandle& s, const RepaintHook& hook);
void say_map_failed(const StateHandle& s, const RepaintHook& hook, std::string_view reason);
void say_file_not_sent(const StateHandle& s, const RepaintHook& hook, std::string_view reason);

// ---- chat side ---------------------------------------------------------------
// Opens an empty comments thread of the message (replacing any open one).
void open_comments(const StateHandle& s, const RepaintHook& hook, std::uint64_t msg_ts);
// Closes the thread; its time stamp stays.
void close_comments(const StateHandle& s, const RepaintHook& hook);
// unread := 0 on the first DM list entry of the peer.
void mark_dm_read(const StateHandle& s, const RepaintHook& hook, std::uint64_t peer_acc);
// The user's consent to the channel's proxy; a room id counts as its parent.
void set_channel_proxy_flag(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, bool value);
// ToggleBoard: inverts the board-open flag.
void toggle_panel_flag(const StateHandle& s, const RepaintHook& hook);

// ---- pure helpers --------------------------------------------------------------
// The values of the SetChannelProxy command that become the wire record.
struct ProxyRequestValues {
  std::uint8_t kind = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string login;
  std::optional<std::string> password;
  std::uint8_t sharing = 0;
  std::vector<std::string> apps;
};
// Nothing when the proxy is switched off; a missing password goes as "".
std::optional<messages::ProxyCfg> proxy_cfg_for_request(bool enabled, ProxyRequestValues values);
// The smallest non-zero ts of the lines, wherever it stands; nothing when
// every line has ts 0.
std::optional<std::uint64_t> oldest_line_ts(const state::LineList& lines);
// The largest loss among the viewers' wishes of the last 4,999 ms. Caller
// holds the lock.
std::uint8_t recent_wanted_loss(const state::State& st);

}  // namespace net
