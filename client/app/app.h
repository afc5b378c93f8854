#pragma once
// App: the application object. Its per-frame update (update) is the only
// bridge between the shared State that the core changes on its own threads
// and the immediate-mode screens; every request to the core goes through
// send() and never waits for an answer.
//
// Thread contract: GUI thread only, except the shared cells (screen_ptt,
// voice_level, hotkey_grace_deadline_ms, quit_requested, tray_ready), which
// other threads read or write atomically.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/pictures/picture_caches.h"
#include "art/art.h"
#include "avatarcrop/crop_state.h"
#include "chanprefs/channel_prefs.h"
#include "deeplink/invite_link.h"
#include "net/runtime_names.h"
#include "net/net_command.h"
#include "state/settings.h"
#include "state/snapshot.h"
#include "state/state_cell.h"
#include "state/wall_clock.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"
#include "theme_icons/theme_icons.h"
#include "ui/channel_header/channel_header_state.h"
#include "ui/channel_list/channel_list_state.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/composer_state.h"
#include "ui/dm/dm_state.h"
#include "ui/main_window/main_window_state.h"
#include "ui/members_column/members_column_state.h"
#include "uictx/colour.h"
#include "uictx/context.h"
#include "uictx/texture.h"
#include "video/camera_worker.h"
#include "video/live_encoder.h"
#include "video/preview_frame.h"
#include "video/vdec.h"
#include "ui/main_window/media_windows.h"
#include "ui/offline/server_picker.h"
#include "linkcard/link_card.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/file_draft.h"
#include "textures/textures.h"
#include "window_lookup.h"
#include "file_dialog.h"
#include "clipboard_image.h"
#include "imagepick/image_pick.h"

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
struct MainWindowInputs;
struct MembersColumnIntents;
struct DmCentreIntents;
struct ChannelListIntents;
struct ChannelFormIntents;
struct ChannelHeaderInputs;
struct ChannelHeaderIntents;
struct ChannelPrefsView;
}

namespace app {

// What the application object keeps of the started core. Built from the
// NetHandle in the application, from a bare channel and state in tests.
struct CoreLink {
  net::Sender<net::NetCommand> cmd_tx;
  state::StateHandle state;
  std::shared_ptr<std::atomic<float>> voice_level;  // published by the voice engine
  std::shared_ptr<std::atomic<bool>> screen_ptt;    // on-screen push-to-talk, read by the voice engine
  std::shared_ptr<state::SharedVoicePrefs> voice_prefs;  // the voice engine's settings cell (the PTT bar's flag)
  net::Sender<net::EncodedVideoFrame> video_tx;     // capture workers queue encoded frames here
  std::shared_ptr<audio::MemoBuffer> memo_buffer;   // the voice engine's memo recording (none: no engine)
};
CoreLink core_link(const net::NetHandle& handle);

// The members request of the current channel: (in a channel, resolved id).
struct MembersRequested {
  bool in = false;
  std::uint32_t channel_id = 0;
  friend bool operator==(const MembersRequested&, const MembersRequested&) = default;
};

// Timers and thresholds of the per-frame update.
inline constexpr double kAwayAfterS = 300.0;          // no input -> away
inline constexpr double kUpdateCheckEveryS = 300.0;   // periodic update check
inline constexpr double kFastRepaintS = 0.033;        // while the voice level moves
inline constexpr double kSlowRepaintS = 0.250;        // connected, quiet
inline constexpr float kVoiceLevelFast = 0.01f;
inline constexpr std::uint64_t kHotkeyGraceMs = 1'500;
inline constexpr std::uint8_t kStatusOnline = 0, kStatusAway = 1, kStatusBusy = 2;

// A running camera or screen broadcast worker (the video module's); stop()
// sets its stop flag and waits for its thread. running() turns false when
// the worker gave up by itself; preview() is its own-video picture slot.
class BroadcastWorker {
 public:
  virtual ~BroadcastWorker() = default;
  virtual void stop() = 0;
  virtual bool running() const { return true; }
  virtual std::shared_ptr<video::PreviewSlot> preview() const { return nullptr; }
};
// A running source of shared sound beside the broadcast (the camera's
// microphone); stop() ends its thread.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual void stop() = 0;
};
// What is being broadcast: the camera, a rectangle of the screen (none: the
// whole screen) or one window by its handle. Each alternative converts to
// the kind, so `app.broadcast = BroadcastKind::Camera{}` reads as it says.
struct BroadcastKind {
  struct Camera {
    friend bool operator==(const Camera&, const Camera&) = default;
  };
  struct ScreenRegion {
    std::optional<ui::ScreenArea> rect;
    friend bool operator==(const ScreenRegion&, const ScreenRegion&) = default;
  };
  struct Window {
    std::uint64_t handle = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };
  std::variant<Camera, ScreenRegion, Window> what;
  BroadcastKind(Camera c) : what(c) {}
  BroadcastKind(ScreenRegion r) : what(r) {}
  BroadcastKind(Window w) : what(w) {}
  friend bool operator==(const BroadcastKind&, const BroadcastKind&) = default;
};

// The own broadcast's preview picture (the capture worker's slot, filled by
// its thread, emptied by the GUI thread).
using video::PreviewFrame;
using video::PreviewSlot;
// Takes the slot's picture when it is new (seq differs from `last_seq`)
// and complete (width × height × 3 bytes); otherwise leaves the slot as it is.
std::optional<PreviewFrame> take_preview(PreviewSlot& slot, std::uint64_t last_seq);
// Shows the frame in `texture`: replaced in place when the size is the same,
// else a new texture "my_video". False when the manager refused the pixels.
bool show_preview(uictx::TextureManager& textures, uictx::TextureHandle& texture, const PreviewFrame& frame);

// The file offered for sending, its preview slot and the paths behind it.
using ui::FileDraft;
// The preview worker's body: loads the picture and fills the slot once
// (Ready with the texture, or Unavailable), then asks for a repaint.
void draft_preview_thread(std::string path, uictx::SharedUi ui, std::shared_ptr<ui::DraftPreview> slot);

// The profile photo as it is uploaded: compressed by avatar::compress_to_limit
// within this side and budget, its kind sniffed by avatar::sniff_kind.
inline constexpr std::uint32_t kAvatarSide = 256;
inline constexpr std::size_t kAvatarMaxBytes = 10'485'760;

// The zoom of the first frame: ui_scale clamped to [0.8, 1.5].
float startup_zoom(float ui_scale);

// How the update starts a program with one argument (the file manager on
// finished downloads); replaceable in tests.
using SpawnFn = std::function<void(const std::string& program, const std::string& arg)>;
void spawn_detached(const std::string& program, const std::string& arg);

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

  // Posts one command; dropped silently when the core's end is gone.
  void send(net::NetCommand command);
  // Connects to the setting last_server with the nickname (trimmed; empty
  // becomes "Без имени"), saving the settings first.
  void connect();
  // Files for sending: the first starts a draft preview when none runs,
  // the rest wait in its queue; while one runs all join its queue.
  void queue_file_drafts(uictx::Context& ctx, const std::vector<std::string>& paths);
  // A draft of `path` with `queue` behind it: its size, and for a picture a
  // detached worker that makes the preview (the slot starts Loading; any
  // other file has no preview).
  FileDraft spawn_draft_preview(uictx::Context& ctx, const std::string& path, std::vector<std::string> queue);
  // Ends the camera, screen or window broadcast and its sound sources.
  void stop_broadcast();
  // Starts a camera, or a screen or window broadcast of the request, with
  // start_capture when a test set it, else (camera) the video module's
  // worker; false (and a notice) when no worker could be started.
  bool start_camera_broadcast(uictx::Context& ctx);
  bool start_screen_broadcast(uictx::Context& ctx, const ui::ScreenBroadcastRequest& request);
  // Stops any broadcast, then starts the camera worker on the core's video
  // channel and, with camera_sound on, the camera microphone.
  void start_camera_worker(uictx::Context& ctx);
  // A new profile photo: compressed to fit, its kind from the compressed
  // bytes and the name, then uploaded; an unusable picture only sets
  // avatar_rejected. The name is remembered as avatar_path when a file of
  // that name exists.
  void set_avatar(std::vector<std::uint8_t> bytes, const std::string& name);
  // The crop dialog's hosting step, once per frame from the settings
  // window: shown while `crop` holds a state; "Поставить" goes to
  // set_avatar with the PNG and the source path + ".png".
  void show_crop_dialog(uictx::Context& ctx);
  // The premultiplied clear colour of the main window, normalised.
  static uictx::Rgba32f clear_color();

  // One frame of the main window.
  void update(uictx::Context& ctx);

  // The snapshot the current frame draws from (valid inside update only).
  const state::StateSnapshot& frame_snapshot() const { return *frame_snapshot_; }
  const state::StateHandle& shared_state() const { return core_.state; }
  const CoreLink& core() const { return core_; }

  // ------------------------------------------------ fields of the update
  std::uint64_t frame_no = 0;
  state::SnapshotCache snapshot_cache;
  state::Settings settings;
  // The decode thread's tables (LatestFrames, LastArrivals, StreamRequests).
  video::vdec::Tables video_tables;
  bool auto_connect_done = false;
  std::optional<deeplink::InviteLink> pending_invite;  // an invite waiting to be carried out
  bool invite_switching = false;
  chanprefs::ChannelPrefs chanprefs;
  bool theme_accent = true;        // ui-prefs.json
  std::uint8_t applied_accent = 0;
  float zoom_factor = 1.0f;
  // The user asked to choose another server (the offline screen's compact
  // form); connect() clears it.
  bool picker_requested = false;
  // When the saved-token login was last sent (the login screen shows it as
  // running for 8 s); set by the connection reactions.
  std::optional<std::chrono::steady_clock::time_point> token_login_at;
  // The login screen's fields and flags. The e-mail and password stay
  // across frames and reconnections and are never logged.
  std::string login_email, login_password;
  bool token_login_pending = false;  // a failed manual login must not erase the saved token
  bool login_offer_opened = false;   // the pending offer's page was opened once
  bool profile_pending = false;      // "СОЗДАТЬ АККАУНТ": the profile follows the new account
  // The offline screen's logo plays once per process from its first frame.
  std::optional<std::chrono::steady_clock::time_point> logo_anim_started;
  // The service's domain in both forms (the ASCII one from normalize_addr, once).
  ui::ServiceDomain service_domain;
  std::optional<FileDraft> file_draft;
  bool avatar_rejected = false;
  std::optional<avatarcrop::CropState> crop;  // the crop dialog, while open
  std::unique_ptr<BroadcastWorker> camera_worker, screen_worker;  // broadcasts running
  std::optional<BroadcastKind> broadcast;         // what is being broadcast now
  std::optional<BroadcastKind> paused_broadcast;  // stopped by a lost connection, to be resumed
  uictx::TextureHandle broadcast_texture;     // released with its last handle
  std::uint64_t broadcast_started_ms = 0;       // zeroed when a broadcast stops
  bool broadcast_picker_open = false;
  std::shared_ptr<std::atomic<bool>> apploop_stop;
  std::unique_ptr<SoundSource> cammic;
  // The program's one send state, handed to every capture worker.
  std::shared_ptr<video::VideoSendState> video_send_state = video::new_send_state();
  bool camera_sound = false;           // the picker's "Звук с камеры (микрофон)"
  video::CameraDeps camera_deps;       // the camera worker's seams (defaults: the system's)
  std::function<std::unique_ptr<SoundSource>()> spawn_cammic;  // set when a core runs; tests replace it
  bool voice_on_latch = false;
  MembersRequested members_requested;
  std::optional<std::uint64_t> seen_user;
  bool was_connected = false;
  double update_check_at = 0;
  double last_input_at = 0;
  bool auto_away = false;
  std::map<std::uint64_t, std::string> explorer_queue;
  std::map<std::uint64_t, std::string> voice_play_queue;
  bool settings_open = false, settings_was_open = false;
  bool screen_ptt_held = false;
  // The picture caches of the process (app/pictures/picture_caches.h).
  PictureCaches pictures;
  // The screens' own UI state, one per screen (client/ui/README.md). The
  // main window's groups hold the frame's, the dialogs' and the media
  // viewers' fields, the notice and the pending confirmation; the screens
  // it lays out keep theirs beside it.
  ui::MainWindowState main_window;
  ui::ChannelListState channel_list;  // the left side panel's list and the channel forms
  ui::ChatState chat;                 // the channel chat column's measurements, caches and menu
  ui::ComposerFields composer;        // the channel composer
  ui::ChannelHeaderState header;      // the chat search, the media flag, the theme icon's animation
  ui::MembersColumnState members;     // the members column, roles and squad
  ui::DmState dm;                     // the direct messages: which area, draft, photos
  // The states above as the main window's decide and draw take them.
  ui::MainWindowParts screen_parts() {
    return {main_window, channel_list, chat, composer, header, members, dm};
  }
  // The own broadcast's preview picture ("my_video") and the seq last uploaded.
  uictx::TextureHandle own_video_texture;
  std::uint64_t own_video_seq = 0;
  // The latest picture of each received stream (the video reactions fill
  // it), shown full screen by the main window.
  std::map<std::uint64_t, ui::VideoPicture> video_textures;
  // Seams of the media windows, replaceable in tests. The capture worker
  // of a new broadcast (none: capture is not available and the user is
  // told so); the open windows the window picker offers; where a picked
  // window is on screen (and, without list_windows, the windows it lists);
  // the bytes of a received photo for the viewer.
  std::function<std::unique_ptr<BroadcastWorker>(BroadcastKind, const ui::ScreenBroadcastRequest&)> start_capture;
  std::function<std::vector<ui::PickableWindow>()> list_windows;
  std::unique_ptr<platform::WindowLookup> window_lookup;
  std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t photo_id)> photo_source;

  // Shared with other threads.
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> tray_ready = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> hotkey_grace_deadline_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The keyboard hook's clock (ms since it started); replaceable in tests.
  std::function<std::uint64_t()> hotkey_clock_ms;
  // The wall clock the screens' timers read (room lifetimes, the PIN
  // countdown), Unix ms; replaceable in tests.
  std::function<std::uint64_t()> wall_clock_ms = state::system_wall_ms;
  // The steady clock of the servers section's 30 s refresh; empty: the
  // system's. Replaceable in tests.
  std::function<std::chrono::steady_clock::time_point()> servers_clock;
  // The file chooser of the screens' pickers (zenity, made on first use;
  // tests put a fake in first) and the emblem pick running on it, for the
  // edited channel or (none) the create form.
  std::unique_ptr<platform::FileDialog> file_dialog;
  std::unique_ptr<imagepick::ImagePick> emblem_pick;
  std::optional<std::uint32_t> emblem_pick_channel;
  SpawnFn spawn = spawn_detached;
  // Whether a widget holds the keyboard focus this frame (ImGui's WantTextInput).
  std::function<bool()> text_focus;
  // The local proxy's port while it runs (the chat's link cards go through it).
  std::optional<std::uint16_t> local_proxy_port;
  // The file cards': open save dialogs (ticket -> file id) and the
  // transcripts asked for in this run.
  std::map<std::uint64_t, std::uint64_t> save_dialogs;
  std::set<std::uint64_t> pending_transcripts;
  bool memo_recording = false;  // a voice memo is being recorded
  // The chat inputs of this frame (clock, proxy, cards, avatars, stickers).
  ui::ChatInputs chat_inputs(uictx::Context& ctx);

  // ------------------------------------------------ connection lifecycle and event intake
  std::optional<std::string> last_notice;  // the channel-gone text seen last
  bool return_seen = false;                // the return target was present last frame
  bool token_login_tried = false;          // a token login was sent on this connection
  std::optional<std::uint64_t> connected_frame;  // frame_no of the frame the connection came up
  std::optional<std::uint32_t> remembered_channel;  // the resolved channel last looked at for remembering
  // An emblem chosen in the create-channel form, uploaded once the channel is listed.
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> pending_emblem;
  // Where crash.txt lives (the application-data folder), fixed when the
  // object is built so the reader and the crash handlers agree.
  std::filesystem::path crash_file;
  // The host whose https pages may carry the provider's sign-in (the build's setting).
  std::string oauth_host;
  // Starts a broadcast again after a reconnect; the video-send module
  // fills it (tests record). Unset: the camera and screen starters above.
  std::function<void(const BroadcastKind&)> start_broadcast;
  // Starts a program with one argument, false when it could not be started
  // (links go to "xdg-open" through it); replaceable in tests.
  std::function<bool(const std::string& program, const std::string& arg)> launch;
  // The composer's multi-file chooser and clipboard picture read in flight
  // (composer_steps.cpp); tests put a fake reader in first.
  std::optional<platform::FileDialogTicket> composer_files_ticket;
  std::unique_ptr<platform::ClipboardImage> clipboard_image;
  // Empties what belongs to the old server's ids: texture maps, queues, the
  // members and roles requests, the viewers' wants kept in State.
  void reset_connection_caches();
  // The channel's local proxy while the user routes through it (see
  // app/local_proxy.h), and where its "[proxy]" lines go (empty: the client
  // log; tests record).
  std::shared_ptr<struct LocalProxyRun> local_proxy;
  std::function<void(const std::string&)> proxy_log;
  // The PIN button and the channel menu: the PIN window's request instant
  // and RequestChannelPin (rotation off) for the channel.
  void request_channel_pin(std::uint32_t channel);

  // The offline and login screens' opener: an https page of the service's
  // web origin or of the developer's website, through open_link.
  bool open_https(const std::string& url);
  // Opens `url` in the browser only when it is an https page of exactly
  // `allowed_host` (app::check_link); anything else is logged and dropped.
  bool open_link(const std::string& url, std::string_view allowed_host);

 private:
  void step_scope(const state::StateSnapshot& s);
  void step_first_frame(const state::StateSnapshot& s);
  void step_voice_on_latch(const state::StateSnapshot& s);
  void step_members(const state::StateSnapshot& s);
  void step_own_user(const state::StateSnapshot& s);
  void step_update_check(double now);
  void step_history_copy();
  void step_finished_downloads(const state::StateSnapshot& s);
  void step_settings_closed();
  void step_close_to_tray(uictx::Context& ctx);
  void step_input_and_away(uictx::Context& ctx, const state::StateSnapshot& s, double now);
  void step_dropped_files(uictx::Context& ctx, const state::StateSnapshot& s);
  void step_repaint(uictx::Context& ctx);
  void step_hotkey_grace(uictx::Context& ctx);
  void step_screens(uictx::Context& ctx, const state::StateSnapshot& s);
  // What the screens' draws returned, one apply per screen's intents type;
  // apply_main_window runs them in the frame's order.
  void apply_main_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents intents);
  void apply_chat(uictx::Context& ctx, ui::ChatIntents& chat);
  void apply_members_column(uictx::Context& ctx, ui::MembersColumnIntents& column);
  void apply_dm_centre(uictx::Context& ctx, ui::DmCentreIntents& centre);
  // The pictures the screens drew without: built from State's store, or
  // asked of the server once per version (RequestAvatar).
  void fetch_avatars(uictx::Context& ctx, const std::vector<ui::AvatarWanted>& wanted);
  // The same for emblems (from State's emblem store, once per version),
  // theme icons (decoded once) and attachment thumbnails (decoded once, a
  // failure kept); each asks a repaint when it made a picture.
  void fetch_emblems(uictx::Context& ctx, const std::vector<ui::EmblemWanted>& wanted);
  void fetch_theme_icons(uictx::Context& ctx, const std::vector<theme_icons::IconWanted>& wanted);
  void fetch_thumbs(uictx::Context& ctx, const std::vector<ui::ThumbWanted>& wanted);
  void apply_channel_list(uictx::Context& ctx, const state::StateSnapshot& s, const ui::ChannelListIntents& channel_list);
  void apply_channel_forms(ui::ChannelFormIntents& forms);
  void apply_dialogs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents& intents);
  void step_own_preview(uictx::Context& ctx);
  ui::MediaInputs media_inputs();
  void apply_media(uictx::Context& ctx, const ui::MediaWindowsView& view, const ui::MediaIntents& intents);
  std::optional<std::string> step_auto_copy(uictx::Context& ctx, double now);
  void post_avatar(std::vector<std::uint8_t> picture, avatar::ImageKind kind);
  // The offline and login screens' inputs (and the once-only opening of a
  // pending site-login page), and what their clicks change (offline_steps.cpp).
  void step_offline_inputs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowInputs& in);
  void apply_offline_intents(ui::MainWindowIntents& intents);
  ui::ChannelHeaderInputs header_inputs(const state::StateSnapshot& s, const ui::ChannelPrefsView& prefs, double now,
                                        bool escape);
  void apply_header(uictx::Context& ctx, ui::ChannelHeaderIntents& intents);

  CoreLink core_;
  std::unique_ptr<net::NetHandle> net_;  // the started core (none in tests built on a CoreLink)
  const state::StateSnapshot* frame_snapshot_ = nullptr;
};

// The repaint hook handed to the core: repaints the viewport being drawn (the
// main window between frames), then each open overlay tile in list order.
state::RepaintHook repaint_hook(state::StateHandle state, std::shared_ptr<uictx::RepaintScheduler> repaint);

// Once a frame before the main window is decided: starts an emblem pick the
// forms asked for, takes its outcome (the create form's picture, an upload
// of the edited channel's, or the notice that no chooser could be shown)
// and marks the forms' buttons busy meanwhile.
void step_emblem_pick(App& app, uictx::Context& ctx, bool start, std::optional<std::uint32_t> channel);
// The new channel's emblem goes up as soon as a channel of its name owned by
// the own account is listed (the owner is an account number).
void upload_pending_emblem(App& app, const state::StateSnapshot& s);
// Once a frame with the chat column's intents: the recent emoji saved, the
// confirmation, the composer's chooser and clipboard picture started and
// their results taken (drafts queued, or a notice).
void apply_chat_writing(App& app, uictx::Context& ctx, ui::ChatIntents& chat);
// A pasted PNG checked by decoding, then written as "скрин-{ms}.png" into
// the private folder; its path, or none with `why`.
std::optional<std::string> save_pasted_picture(std::span<const std::uint8_t> png, std::uint64_t unix_ms,
                                               std::string* why);

}  // namespace app
