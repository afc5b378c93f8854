#pragma once
// MainWindowState: the main window's own UI state, held by App as
// `main_window` between frames: the frame (layout toggles, the chat
// centre's bookkeeping), the application notice, the dialog windows, the
// media viewers and the pending confirmation. The screens it lays out keep
// their own states, each App's field (MainWindowParts below).
// GUI thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/common/shared_state_bits.h"  // PollDraft, ScreenArea, PickableWindow, ShotPoint
#include "ui/confirm/confirm.h"
#include "ui/proxy/proxy_form.h"

namespace uictx {
struct Texture;
using TextureHandle = std::shared_ptr<const Texture>;  // as uictx/texture.h declares it
}  // namespace uictx

namespace ui {

// The screens the window lays out keep their own states (declared in their
// folders, which the window's headers include).
struct ChannelListState;
struct ChatState;
struct PhotoJob;  // ui/views/views.h: the viewer's photo on its decode worker
struct ComposerFields;
struct ChannelHeaderState;
struct MembersColumnState;
struct DmState;
struct FeedbackState;

// The frame's own fields: the narrow layout's toggles (the chat centre's
// per-channel bookkeeping is the chat's state, the centre's choice the
// direct messages').
struct MainFrameFields {
  bool narrow_channels_open = false;  // narrow layout: the channel side panel is shown
  bool narrow_members_open = false;   // narrow layout: the members column is shown
};

// The dialog windows' fields: each window is shown while its field says so.
struct DialogFields {
  bool feedback_open = false;
  bool create_channel_open = false;
  std::optional<std::uint32_t> create_room_channel;
  std::optional<std::uint32_t> pin_window_channel;  // channel or room id
  std::optional<std::chrono::steady_clock::time_point> pin_requested_at;
  std::optional<std::uint32_t> proxy_window_channel;
  ProxyForm proxy_form;  // the channel-proxy window's form and status line (one for the application)
  std::optional<std::uint32_t> edit_channel_id;
  std::optional<std::uint32_t> roles_editor;
  std::optional<std::uint32_t> password_prompt_channel;
  std::optional<std::string> password_prompt_message;
  bool pinned_open = false;
  bool gallery_open = false;
  std::uint8_t gallery_tab = 0;  // the media window's tab: 0 media, 1 files, 2 links; kept while closed
  std::optional<PollDraft> poll_draft;
  std::string attachment_caption;  // the attachment window's caption field
};

// The region picker while it is open: the one screenshot it shows
// ("region_shot"; none when no texture could be made, the body then draws
// an empty frame of its size), its size in pixels, and the drag over it:
// where it started and where the pointer is, in screenshot pixels; the
// monitor the screenshot shows (root coordinates; none: the primary screen
// as it is when the rectangle is confirmed), and why the last
// "Транслировать" was refused (cleared by the next drag).
struct RegionPickerState {
  uictx::TextureHandle shot;
  std::uint32_t shot_width = 0, shot_height = 0;
  std::optional<ShotPoint> drag_start, drag_current;
  std::optional<ScreenArea> shown;
  std::optional<std::string> refusal;
};

// The media viewers' and broadcast pickers' fields of the main window (the
// broadcast's own pictures are App's textures).
struct MediaFields {
  std::optional<std::uint64_t> photo_view;        // the photo in the viewer
  std::optional<std::uint64_t> fullscreen_video;  // the stream shown full screen
  std::set<std::uint64_t> hidden_videos;          // streams the video grid does not show
  float photo_zoom = 1.0f;
  float photo_pan[2] = {0, 0};
  // The viewer's loaded picture and the photo it belongs to.
  std::optional<std::uint64_t> photo_texture_id;
  uictx::TextureHandle photo_texture;
  std::set<std::uint64_t> photo_failed;  // photos whose decoding failed
  std::shared_ptr<PhotoJob> photo_job;   // the photo being decoded and fitted off the GUI thread
  std::optional<RegionPickerState> region_picker;
  std::optional<std::vector<PickableWindow>> window_picker;
  bool broadcast_app_sound = false;  // "Транслировать со звуком этого приложения"
};

struct MainWindowState {
  MainFrameFields frame;
  DialogFields dialogs;
  MediaFields media;
  // The application's one-line notice, shown while the GUI input time is
  // not later than notice_until (seconds).
  std::optional<std::string> notice;
  double notice_until = 0;
  // The notice shown until `until` (input time, s).
  void show_notice(std::string text, double until) {
    notice = std::move(text);
    notice_until = until;
  }
  // The destructive action waiting for its confirmation.
  std::optional<ConfirmKind> pending_confirm;
};

// The states of the screens the main window lays out, each held by App as
// its own field (App::main_window, App::channel_list, App::chat,
// App::composer, App::header, App::members, App::dm, App::feedback): the window reads them
// to decide and hands each screen its own to draw.
struct MainWindowPartsRead {
  const MainWindowState& window;
  const ChannelListState& channel_list;
  const ChatState& chat;
  const ComposerFields& composer;
  const ChannelHeaderState& header;
  const MembersColumnState& members;
  const DmState& dm;
  const FeedbackState& feedback;
};
struct MainWindowParts {
  MainWindowState& window;
  ChannelListState& channel_list;
  ChatState& chat;
  ComposerFields& composer;
  ChannelHeaderState& header;
  MembersColumnState& members;
  DmState& dm;
  FeedbackState& feedback;
  operator MainWindowPartsRead() const { return {window, channel_list, chat, composer, header, members, dm, feedback}; }
};

}  // namespace ui
