/*
 * Writes the session's decisions into the shared State. Most operations hand update_state one
 * lambda, so fields changed together in a lambda reach readers in one revision; set_rtt goes
 * through change_when instead and repaints when the figure differs. Chat notices pass through
 * push_system_line, which works on a State already being changed and can therefore join another
 * edit. The helpers at the end take no handle and change no State: they build a proxy record or
 * scan the lines and wishes they are given.
 */
#include "net/dispatch/session_state_ops.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "net/dispatch/dispatch_texts.h"

namespace net {

using state::State;

// Takes the State itself, not the handle, so an operation already inside a change can add its line
// to the same revision, as update_download_entry does. lines_mut() is the writable access to a
// list that snapshots may share.
void push_system_line(State& st, std::string text) {
  // No cap and no sorting: system lines are few and belong at the end.
  st.lines_mut().push_back(state::share_line(state::ChatLine::system_line(std::move(text))));
}

namespace {

// The lambda moves `text` out, so it has to run no more than once per call.
void say(const StateHandle& s, const RepaintHook& hook, std::string text) {
  update_state(s, hook, [&](State& st) { push_system_line(st, std::move(text)); });
}

// Overwrites the whole entry, or creates it when the id has none: the error text is set, both byte
// counts fall to 0 and the last field is true, as at the end of a download in
// update_download_entry.
void fail_download(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id, const char* text) {
  update_state(s, hook, [&](State& st) { st.downloads[file_id] = state::DownloadEntry{std::string(text), 0, 0, true}; });
}

// The limit is inclusive: in recent_wanted_loss a wish aged 4,999 ms still counts and one aged
// 5,000 ms does not.
constexpr std::uint64_t kWishCountsMs = 4'999;

}  // namespace

// ---- own voice, media fallback and round trip

void set_voice_active(const StateHandle& s, const RepaintHook& hook, bool value) {
  update_state(s, hook, [&](State& st) {
    st.self_voice_active = value;
    // Switching voice off leaves the mark as it was.
    if (value) st.channel_is_gone = false;
    st.voice_active_to_save = value;
  });
}

void sync_voice_active(const StateHandle& s, const RepaintHook& hook, bool value) {
  // Leaves voice_active_to_save alone, unlike set_voice_active, so a value that came from the
  // preferences is not queued to be written back to them.
  update_state(s, hook, [&](State& st) { st.self_voice_active = value; });
}

void set_muted(const StateHandle& s, const RepaintHook& hook, bool value) {
  update_state(s, hook, [&](State& st) { st.self_muted = value; });
}

void set_deafened(const StateHandle& s, const RepaintHook& hook, bool value) {
  update_state(s, hook, [&](State& st) { st.self_deafened = value; });
}

void set_self_speaking(const StateHandle& s, const RepaintHook& hook, bool value) {
  update_state(s, hook, [&](State& st) { st.self_speaking = value; });
}

void set_tcp_fallback(const StateHandle& s, const RepaintHook& hook) {
  update_state(s, hook, [](State& st) { st.tcp_fallback = true; });
}

void clear_tcp_fallback(const StateHandle& s, const RepaintHook& hook) {
  update_state(s, hook, [](State& st) { st.tcp_fallback = false; });
}

// std::exchange stores the new figure and yields the old one for the comparison. After clear_rtt
// the old value is empty, which differs from any number, so the first answer repaints; 40 followed
// by 40 does not.
void set_rtt(const StateHandle& s, const RepaintHook& hook, std::uint32_t ms) {
  // Every keepalive's answer measures it; a figure the window already shows
  // moves no revision and builds no frame.
  if (s->change_when([&](State& st) { return std::exchange(st.rtt_ms, ms) != ms; })) hook();
}

void clear_rtt(const StateHandle& s, const RepaintHook& hook) {
  // Empties the value instead of writing 0, which would read as a measured round trip of 0 ms.
  update_state(s, hook, [](State& st) { st.rtt_ms.reset(); });
}

// ---- downloads, avatars, maps and upload notices

void begin_download(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id) {
  // Replaces whatever an earlier attempt left under this id, so its error text and byte counts do
  // not carry over into the new one.
  update_state(s, hook, [&](State& st) { st.downloads[file_id] = state::DownloadEntry{}; });
}

void set_download_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id, std::uint64_t received,
                           std::uint64_t total) {
  // The entry is rewritten whole with no error and the last field false. A call made after
  // update_download_entry would turn a finished entry back into a running one, so progress has to
  // be reported before the end.
  update_state(s, hook, [&](State& st) { st.downloads[file_id] = state::DownloadEntry{std::nullopt, received, total, false}; });
}

void update_download_entry(const StateHandle& s, const RepaintHook& hook, std::optional<std::string> error, std::uint64_t file_id,
                           std::uint64_t received, std::uint64_t total, std::string_view saved_path, bool announce) {
  update_state(s, hook, [&](State& st) {
    // The absence of an error text is the sole sign of success, and it is read before `error` is
    // moved into the entry.
    const bool saved = !error.has_value();
    st.downloads[file_id] = state::DownloadEntry{std::move(error), received, total, true};
    // The finished entry and its chat line belong to the same change, so a snapshot cannot show
    // one without the other. fmt::runtime puts off the check of the pattern until this call, so
    // the text in texts:: must keep a placeholder that fits one string.
    if (saved && announce) push_system_line(st, fmt::format(fmt::runtime(texts::kFileSaved), saved_path));
  });
}

void say_file_unavailable(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id) {
  fail_download(s, hook, file_id, texts::kFileUnavailable);
}

void say_file_too_large(const StateHandle& s, const RepaintHook& hook, std::uint64_t file_id) {
  fail_download(s, hook, file_id, texts::kFileTooLarge);
}

void forget_file(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, std::uint64_t file_id) {
  update_state(s, hook, [&](State& st) {
    // Chat lines are searched just when the list on show belongs to this channel; the erasures by
    // file id below run for any channel, or with none open.
    if (st.current_channel && *st.current_channel == channel_id) {
      const auto& shown = *st.lines;
      const bool any = std::any_of(shown.begin(), shown.end(),
                                   [&](const state::ChatLinePtr& l) { return l->file && l->file->file_id == file_id; });
      // Only copy a list a snapshot holds when a line really goes.
      if (any) std::erase_if(st.lines_mut(), [&](const state::ChatLinePtr& l) { return l->file && l->file->file_id == file_id; });
    }
    // Erasing an id that a map does not hold does nothing, so a repeated deletion notice or a file
    // never downloaded needs no check.
    st.downloads.erase(file_id);
    st.file_data.erase(file_id);
    st.voice_texts.erase(file_id);
  });
}

void store_avatar(const StateHandle& s, const RepaintHook& hook, messages::Bytes picture, std::uint64_t user_id,
                  messages::AvatarKind kind, std::uint32_t version) {
  // Kept only for a listed user, within the avatar budget.
  update_state(s, hook, [&](State& st) { st.store_avatar(user_id, state::AvatarEntry{std::move(picture), kind, version}); });
}

void store_map_download(const StateHandle& s, const RepaintHook& hook, messages::Bytes picture, std::uint64_t file_id) {
  // A second picture for the same id replaces the first; forget_file erases it by that id.
  update_state(s, hook, [&](State& st) { st.file_data[file_id] = std::move(picture); });
}

void say_wait_previous_upload(const StateHandle& s, const RepaintHook& hook) { say(s, hook, texts::kWaitPreviousUpload); }
void say_map_not_image(const StateHandle& s, const RepaintHook& hook) { say(s, hook, texts::kMapNotImage); }
void say_map_too_large(const StateHandle& s, const RepaintHook& hook) { say(s, hook, texts::kMapTooLarge); }

void say_map_failed(const StateHandle& s, const RepaintHook& hook, std::string_view reason) {
  update_state(s, hook, [&](State& st) { push_system_line(st, fmt::format(fmt::runtime(texts::kMapFailed), reason)); });
}

void say_file_not_sent(const StateHandle& s, const RepaintHook& hook, std::string_view reason) {
  update_state(s, hook, [&](State& st) { push_system_line(st, fmt::format(fmt::runtime(texts::kFileNotSent), reason)); });
}

// ---- chat side

void open_comments(const StateHandle& s, const RepaintHook& hook, std::uint64_t msg_ts) {
  update_state(s, hook, [&](State& st) {
    // The time stamp and the empty list change together, so a reader never sees the new message
    // paired with the previous thread's lines.
    st.comments_for = msg_ts;
    st.comments = state::SharedBox<state::LineList>();  // a new list: a snapshot keeps the old one
  });
}

void close_comments(const StateHandle& s, const RepaintHook& hook) {
  // Since comments_for keeps its value, it cannot tell whether a thread is open; `comments` does.
  update_state(s, hook, [](State& st) { st.comments.reset(); });
}

void mark_dm_read(const StateHandle& s, const RepaintHook& hook, std::uint64_t peer_acc) {
  update_state(s, hook, [&](State& st) {
    // A peer missing from the list changes no entry, though the operation still counts as a
    // change.
    auto it = std::find_if(st.dm_peers.begin(), st.dm_peers.end(), [&](const messages::DmPeer& p) { return p.acc == peer_acc; });
    if (it != st.dm_peers.end()) it->unread = 0;
  });
}

void set_channel_proxy_flag(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, bool value) {
  update_state(s, hook, [&](State& st) { st.set_open_channel_flag(channel_id, value); });
}

void toggle_panel_flag(const StateHandle& s, const RepaintHook& hook) {
  // The flag is read and inverted inside the change, so two toggles in quick succession cancel out
  // instead of both writing the same value.
  update_state(s, hook, [](State& st) { st.board_open = !st.board_open; });
}

// ---- pure helpers

std::optional<messages::ProxyCfg> proxy_cfg_for_request(bool enabled, ProxyRequestValues values) {
  if (!enabled) return std::nullopt;
  messages::ProxyCfg cfg;
  cfg.kind = values.kind;
  cfg.host = std::move(values.host);
  cfg.port = values.port;
  cfg.login = std::move(values.login);
  // An absent password and an empty one become the same record here; the difference is lost past
  // this point.
  cfg.password = values.password ? std::move(*values.password) : std::string();
  cfg.sharing = values.sharing;
  cfg.apps = std::move(values.apps);
  cfg.reserved = 0;
  return cfg;
}

// Looks at the whole list because no order is assumed. For stamps 0, 50, 30 it skips the 0, takes
// 50, then replaces it with 30; an empty list gives nothing.
std::optional<std::uint64_t> oldest_line_ts(const state::LineList& lines) {
  std::optional<std::uint64_t> oldest;
  for (const auto& l : lines)
    if (l->ts != 0 && (!oldest || l->ts < *oldest)) oldest = l->ts;
  return oldest;
}

// Returns 0 when no wish is recent enough, the same as when the recent ones report no loss.
std::uint8_t recent_wanted_loss(const State& st) {
  const std::uint64_t now = st.now_ms();
  std::uint8_t loss = 0;
  for (const auto& [viewer, wish] : st.quality_wanted) {
    // A wish stamped later than `now` gets age 0. Plain unsigned subtraction would wrap, so a
    // stamp of 10,005 at time 10,000 would look enormously old and be ignored.
    const std::uint64_t age = wish.received_at > now ? 0 : now - wish.received_at;
    if (age <= kWishCountsMs) loss = std::max(loss, wish.loss);
  }
  return loss;
}

}  // namespace net
