#pragma once
// App: the application object, the frame loop over a few owned parts. Its
// per-frame update (update, app_update.cpp) is the only bridge between the
// shared State that the core changes on its own threads and the
// immediate-mode screens; every request to the core goes through send()
// and never waits for an answer. One frame:
//
//   1. the snapshot: SnapshotCache::begin_frame, rebuilt only when State's
//      revision moved;
//   2. the reactions to it (connection edges, notices, events taken out of
//      State, the invite, the update check, downloads, dialogs), each acting
//      only on a change against what a part remembers;
//   3. the screens: step_screens decides and draws each screen from its own
//      state, then one apply_<screen> per intents type carries out what the
//      draws returned;
//   4. the side effects (remembered channel, push-to-talk, settings, close
//      to tray, away, dropped files), then, while connected, the board's
//      window (board/board.h); the snapshot goes back to the cache;
//   5. what the frame showed of the other threads' cells and the clock is
//      kept: between frames, tick() asks for the next one only when that
//      changed (app/tick.h).
//
// What the loop works on is held in parts, so a field's owner shows in its
// name:
//   - session    (session/session.h): the connect, connection edges, the
//                 token login, invite, remembered channel, members request,
//                 away, the update check, the links it opens, crash file;
//                 its reactions return what the screens show (SessionShows),
//                 which apply_session routes;
//   - local_proxy (local_proxy/local_proxy.h): the channel's local proxy
//                 listener and the system proxy settings pointed at it;
//   - broadcast  (broadcast/broadcast.h): the own camera or screen
//                 broadcast, its preview, and the received video;
//   - files      (files/files.h): drafts, downloads, save dialogs, memo,
//                 avatar crop and emblem pick;
//   - pictures   (pictures/picture_caches.h): the process's picture caches;
//   - seams      (seams.h): the clocks, spawners and platform callbacks,
//                 built once, replaced by tests;
//   - one state per screen (client/ui/README.md): main_window,
//     channel_list, chat, composer, header, members, dm, login.
// App itself keeps the loop's own bits: the frame count, the snapshot
// cache, the settings and channel preferences, the accent, the
// settings window's open flag, and the cells shared with other threads.
//
// Thread contract: GUI thread only, except the shared cells (screen_ptt,
// voice_level, quit_requested, tray_ready, and the keyboard hook's
// HotkeyConfig, whose grace deadline the frame writes), which other threads
// read or write atomically.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/board/board.h"
#include "app/broadcast/broadcast.h"
#include "app/core_link.h"
#include "ui/video/video_tiles.h"
#include "app/file_picks.h"
#include "app/keys/keys.h"
#include "app/files/files.h"
#include "app/local_proxy/local_proxy.h"
#include "app/overlay/overlay.h"
#include "app/pictures/picture_caches.h"
#include "app/seams.h"
#include "app/session/session.h"
#include "app/tick.h"
#include "audio/audio_engine.h"
#include "chanprefs/channel_prefs.h"
#include "hotkey/hotkey_capture.h"
#include "net/commands/net_command.h"
#include "net/base/runtime_names.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "state/shared/state_cell.h"
#include "state/shared/wall_clock.h"
#include "textures/avatar/avatar.h"
#include "ui/channel_header/channel_header_state.h"
#include "ui/channel_list/channel_list_state.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/composer_state.h"
#include "ui/dm/dm_state.h"
#include "ui/feedback/feedback_state.h"
#include "ui/main_window/main_window_state.h"
#include "ui/main_window/media_windows.h"
#include "ui/members_column/members_column_state.h"
#include "ui/offline/login_state.h"
#include "ui/common/helpers.h"
#include "ui/proxy/local_proxy_section.h"
#include "ui/settings/settings_state.h"
#include "uictx/colour.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace net {
struct NetHandle;
}
namespace audio {
class MemoBuffer;
}
namespace hotkey {
struct HotkeyConfig;
}
namespace state {
struct SharedVoicePrefs;
}
namespace ui {
struct MainWindowIntents;
struct DialogHostInputs;
struct DialogHostIntents;
struct MainWindowInputs;
struct MembersColumnIntents;
struct VoiceBarIntents;
struct ParticipantMenuIntents;
struct DmCentreIntents;
struct SettingsWindowIntents;
struct ChannelListIntents;
struct ChannelFormIntents;
struct ChannelHeaderInputs;
struct ChannelHeaderIntents;
struct ChannelPrefsView;
}

namespace app {


// Timers and thresholds of the per-frame update (the tick's own: app/tick.h).
// A command the network side did not take (net::kCommandRefused): shown this long.
inline constexpr double kCommandRefusedNoticeS = 6.0;

// The premultiplied clear colour of the main window, normalised.
uictx::Rgba32f clear_color();

// The region picker over `shot` (the texture "region_shot"), a picture of
// the monitor `shown` (none: the primary screen as it is at the
// confirmation); none for a picture whose bytes do not match its size.
std::optional<ui::RegionPickerState> region_picker_for(uictx::Context& ctx, const platform::RgbImage& shot,
                                                      std::optional<platform::ScreenRegion> shown = std::nullopt);

// Resend or delete of undelivered own lines (the chat, the direct
// conversation and the comments window all ask through this): each line
// taken out of State under its lock before anything is sent, so a line
// clicked twice sends once.
void apply_outgoing(const CoreLink& core, const std::vector<ui::OutgoingIntent>& intents);

// The zoom of the first frame: ui_scale clamped to [0.8, 1.5].
float startup_zoom(float ui_scale);

// What App::create needs beyond the GUI context; the defaults start the
// real core, hook thread and so on, tests replace them.
struct AppStart {
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> tray_ready = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> args;  // the command line after the program path
  // net::start_network with the build's own wiring (app::start_core).
  std::function<std::unique_ptr<net::NetHandle>(state::RepaintHook, state::StateHandle, const state::Settings&)> start_core;
  std::function<void()> spawn_hotkey_thread;  // default hotkey::spawn
  hotkey::HotkeyConfig* hotkey_config = nullptr;  // default: the process-wide one
};

class App {
  // First, so the parts built from it see it whole.
  CoreLink core_;

 public:
  App(CoreLink core, state::Settings settings);
  ~App();
  // Builds the application object and starts the rest of the system: the
  // settings, the channel preferences, the zoom, the shared State with its
  // repaint hook, the core (voice engine, then "talvorin-net"), the keyboard
  // hook (once per process), the first commands (DiscoverLan,
  // RefreshServers, CheckUpdate), the interface preference and the invite
  // of the command line. Never fails; an internal fault throws.
  static std::unique_ptr<App> create(uictx::Context& ctx, AppStart start);

  // One frame of the main window.
  void update(uictx::Context& ctx);
  // Between frames, at the time it last returned (app/tick.h): the steps
  // that run on a cadence and build no frame (the join-request intake, the
  // away timer, the update check), and a repaint asked for only when what
  // the last frame showed of the other threads' cells or of the clock has
  // changed. `now` is the loop's input time at this turn (a frame's
  // input time stays that of the last frame). Returns the input time of its
  // next turn.
  double tick(uictx::Context& ctx, double now);
  // Posts one command; dropped silently when the core's end is gone.
  void send(net::NetCommand command);

  const CoreLink& core() const { return core_; }

  // ------------------------------------------------ the loop's own bits
  std::uint64_t frame_no = 0;
  state::SnapshotCache snapshot_cache;
  state::Settings settings;
  chanprefs::ChannelPrefs chanprefs;
  bool theme_accent = true;  // ui-prefs.json
  std::uint8_t applied_accent = 0;
  bool settings_open = false, settings_was_open = false;  // the settings window; saved as it closes

  // ------------------------------------------------ the parts
  Seams seams;          // clocks, spawners, platform callbacks (seams.h)
  Keys keys{core_, seams};  // the keyboard hook's grace, push-to-talk, the key capture (keys/keys.h)
  LocalProxy local_proxy{core_, seams};  // the channel's local proxy listener (local_proxy/local_proxy.h)
  Session session{core_, seams, settings, chanprefs};  // the connection and the sign-in (session/session.h)
  Broadcast broadcast{core_, seams};  // the own broadcast and the received video (broadcast/broadcast.h)
  FileWork files{core_, seams};  // drafts, downloads, dialogs, memo, picks (files/files.h)
  Board board{core_, files};  // the channel board's window (board/board.h)
  FilePicks picks;      // the screens' choosers and reads under way (file_picks.h)
  PictureCaches pictures;  // the picture caches of the process (pictures/picture_caches.h)
  Overlay overlay{core_, pictures, broadcast};  // the overlay HUD tiles (overlay/overlay.h)

  // ------------------------------------------------ the screens' own states
  // One per screen (client/ui/README.md). The main window's groups hold the
  // frame's, the dialogs' and the media viewers' fields, the notice and the
  // pending confirmation; the screens it lays out keep theirs beside it.
  ui::MainWindowState main_window;
  ui::ChannelListState channel_list;  // the left side panel's list and the channel forms
  ui::ChatState chat;                 // the channel chat column's measurements, caches and menu
  ui::ComposerFields composer;        // the channel composer
  ui::ChannelHeaderState header;      // the chat search, the media flag, the theme icon's animation
  ui::MembersColumnState members;     // the members column, roles and squad
  ui::DmState dm;                     // the direct messages: which area, draft, photos
  ui::FeedbackState feedback;         // the feedback dialog: kind, text, screenshot, last send
  ui::LoginState login;               // the login and offline screens: e-mail, password, logo
  ui::SettingsState settings_ui;      // the settings window: its section, the microphone's peak
  // ------------------------------------------------ shared with other threads
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> tray_ready = std::make_shared<std::atomic<bool>>(false);

  // ------------------------------------------------ what the screens and reactions ask of the loop
  // Empties what belongs to the old server's ids: texture maps, queues, the
  // roles request, the viewers' wants kept in State (a new connection).
  void reset_connection_caches();
  // Starts the camera (no request), or a screen or window broadcast of the
  // request (Broadcast::start_camera, start_screen with the picker's
  // app-sound option); false, and the notice, when no worker could be started.
  bool start_broadcast(uictx::Context& ctx, const std::optional<ui::ScreenBroadcastRequest>& screen = std::nullopt);
  // The region picker's "Транслировать" with `picked` in screenshot pixels:
  // placed on the desktop through the monitor the screenshot shows; a
  // rectangle on one monitor closes the picker and starts its broadcast,
  // any other stays in the picker with the refusal and sends nothing.
  void start_picked_region(uictx::Context& ctx, const ui::ScreenArea& picked);
  // A new profile photo (FileWork::set_avatar); the name is remembered as
  // avatar_path when a file of that name exists.
  void set_avatar(std::vector<std::uint8_t> bytes, const std::string& name);
  // The file cards' actions (FileWork::apply_file_actions in the current
  // server's cache folder), a photo then opened in the viewer.
  void apply_file_actions(uictx::Context& ctx, const ui::FileActions& actions);
  // The chat inputs of this frame (clock, proxy, cards, avatars, stickers).
  ui::ChatInputs chat_inputs(uictx::Context& ctx);
  // What the video grid's clicks change (it is drawn beside the chat).
  void apply_video_grid(uictx::Context& ctx, const ui::VideoGridIntents& grid);
  // The channel-proxy window opened for the channel with a fresh form (port
  // "1080", sharing 1, not editing); the server is asked for its proxy.
  void open_channel_proxy_panel(std::uint32_t channel);
  // What a start or re-target of the local proxy left, shown: the window's
  // status line, the failed link cards fetched again; with `notice_now` a
  // status is also the application's notice for 25 s after it (the globe's
  // way). Returns the status.
  std::optional<std::string> show_local_proxy(const LocalProxy::Applied& applied,
                                              std::optional<double> notice_now = std::nullopt);
  // The route switch (LocalProxy::set_route) with what it left shown.
  void set_proxy_route(const state::StateSnapshot& snapshot, std::optional<std::uint32_t> channel, bool on,
                       std::optional<double> notice_now = std::nullopt);
  // The window's "point the system proxy here" switch; a refusal becomes
  // the window's status line.
  void set_system_proxy_wanted(bool on);
  // The PIN button and the channel menu: the PIN window's request instant
  // and RequestChannelPin (rotation off) for the channel.
  void request_channel_pin(std::uint32_t channel);
 private:
  // The frame's steps, in update's order (app_update.cpp).
  // What a session's reaction left for the screens and the other parts,
  // carried out (apply_session.cpp).
  void apply_session(uictx::Context& ctx, const SessionShows& shows);
  void step_settings_closed();
  // The settings window over every screen while settings_open (settings_steps.cpp).
  void step_settings_window(uictx::Context& ctx, const state::StateSnapshot& s);
  void step_close_to_tray(uictx::Context& ctx);
  // Remembers what this frame shows, for the tick to compare against.
  void step_shown(const state::StateSnapshot& s);
  void step_screens(uictx::Context& ctx, const state::StateSnapshot& s);
  // The channel-proxy window's requests carried out after drawing.
  void apply_proxy_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::DialogHostIntents& dialogs);
  // What the screens' draws returned, one apply per screen's intents type;
  // apply_main_window runs them in the frame's order.
  void apply_main_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents intents);
  void apply_chat(uictx::Context& ctx, ui::ChatIntents& chat);
  void apply_voice_bar(ui::VoiceBarIntents& bar);
  void apply_settings_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::SettingsWindowIntents& window);
  // The profile photo's pick: started by the profile section, its outcome
  // taken on a later frame (the refusal, an animated GIF straight to
  // set_avatar, anything else to the crop dialog).
  void take_photo_pick(uictx::Context& ctx, bool start);
  void apply_participant_menu(ui::ParticipantMenuIntents& menu);
  void apply_members_column(uictx::Context& ctx, ui::MembersColumnIntents& column);
  void apply_dm_centre(uictx::Context& ctx, ui::DmCentreIntents& centre);
  void apply_channel_list(uictx::Context& ctx, const state::StateSnapshot& s, const ui::ChannelListIntents& channel_list);
  void apply_channel_forms(ui::ChannelFormIntents& forms);
  void apply_dialogs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents& intents);
  void apply_media(uictx::Context& ctx, const ui::MediaWindowsView& view, const ui::MediaIntents& intents);
  // The offline and login screens' inputs (and the once-only opening of a
  // pending site-login page), and what their clicks change (offline_steps.cpp).
  void step_offline_inputs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowInputs& in);
  void apply_offline_intents(ui::MainWindowIntents& intents);
  ui::ChannelHeaderInputs header_inputs(const state::StateSnapshot& s, const ui::ChannelPrefsView& prefs, double now,
                                        bool escape);
  void apply_header(uictx::Context& ctx, ui::ChannelHeaderIntents& intents);

  // The frame's one Escape and whether a confirmation was pending when it
  // came, taken by step_screens for the settings window drawn after it.
  bool frame_escape_ = false, frame_confirm_pending_ = false;
  OutsideFigures shown_figures_;                  // as the last frame drew them
  std::optional<std::int64_t> shown_text_change_;  // wall ms: a text of the last frame changes
  bool level_capturing_ = false;                   // the level cell has held a level
  double frame_now_ = 0;  // the frame's input time (s), for a notice that send() sets
  int tick_level_step_ = -2;                       // the level's step at the last tick
  std::unique_ptr<net::NetHandle> net_;  // the started core (none in tests built on a CoreLink)
  const state::StateSnapshot* frame_snapshot_ = nullptr;
};

// The repaint hook handed to the core: repaints the viewport being drawn (the
// main window between frames), then each open overlay tile in list order.
state::RepaintHook repaint_hook(state::StateHandle state, std::shared_ptr<uictx::RepaintScheduler> repaint);

}  // namespace app
