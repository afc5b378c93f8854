#pragma once
// The dialog windows of the main window: which are shown this frame, in
// their fixed order, with titles, sizes and placement; what one Escape press
// closes; and the closing effects on the window's state. Pure apart from the
// draw; GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/chat/attachment_dialog.h"
#include "deeplink/pin_window.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/chat/comments_window.h"
#include "ui/chat/media_gallery.h"
#include "ui/confirm/confirm.h"
#include "ui/feedback/feedback.h"
#include "ui/main_window/main_window_state.h"
#include "ui/pieces/pin_qr.h"
#include "ui/proxy/proxy_window.h"
#include "uictx/context.h"

namespace ui {

enum class DialogId : unsigned char {
  Feedback, CreateChannel, CreateRoom, Pin, ChannelProxy, EditChannel, RolesEditor, ChannelPassword,
  Pinned, Comments, ChannelMedia, Attachment, Poll
};

struct DialogWindow {
  DialogId id{};
  std::string title;   // glyph, a blank, the title text
  std::string gui_id;  // the title unless the window names its own id
  float width = 340, height = 420;  // default (or fixed) size
  bool centred = false;
  bool resizable = false;
  bool fixed_size = false;
  // A form: as tall as its content, up to the display's height less a
  // margin (then its content scrolls), so its buttons are never cut off
  // below a default height.
  bool fit_height = false;
  std::uint32_t channel_id = 0;  // the window's channel (a room replaced by its parent where the window says so)
  std::string channel_name;
  std::optional<std::uint32_t> current_channel;  // create channel: the "КАНАЛ"/"КОМНАТА" switch's channel
  bool is_room = false;         // edit: a room shows only its name
  std::uint8_t theme_code = 0;  // edit: the channel's theme
  bool has_emblem = false;      // edit: the channel's list entry has an emblem
  bool may_manage = false;       // PIN: may change the PIN; pinned: may unpin
  deeplink::PinWindowView pin;   // PIN: what its body shows this frame
  PinQrView pin_qr;              // PIN shown: the PIN, its QR link and the countdown
  // Pinned: the cards, most recently pinned first, with the unpin command when allowed.
  struct PinnedCard {
    std::string nick_line;  // the author and a colon
    std::string snippet;
    std::string label;      // "unpin#<msg_ts>"
    std::optional<net::NetCommand> unpin;
  };
  std::vector<PinnedCard> pinned;
  // create/edit: the theme chips' pictures, read only (set after decide; none in tables)
  const theme_icons::ThemeIconCache* theme_icons = nullptr;
  std::optional<AttachmentDialogView> attachment;  // attachment: its body's view
  std::optional<CommentsView> comments;  // comments: the thread as its body draws it
  std::optional<GalleryView> gallery;    // channel media: its body (set after decide with the UI time)
  FeedbackInputs feedback;               // feedback: the time, the chooser and the log's path
  std::optional<ProxyWindowView> proxy;  // channel proxy: its body
};

struct DialogHostInputs {
  bool escape = false;  // this frame's Escape, already taken only while no confirmation is pending
  // The attachment draft: present while one is offered, with the number of paths queued behind it.
  std::optional<std::size_t> attachment_queue;
  std::optional<AttachmentDialogView> attachment_view;  // the draft's body, decided by the chat column
  std::chrono::steady_clock::time_point steady_now{};  // the PIN window's request timing
  std::string last_server;                              // added to PIN links
  std::uint64_t wall_now_ms = 0;                        // Unix ms, the PIN countdown's clock
  // The members' avatar pictures ready this frame, for the comment rows.
  AvatarPictures avatars;
  FeedbackInputs feedback;  // the feedback dialog's
  // The channel-proxy window's local proxy section (read only while it is open).
  LocalProxyInputs proxy_local;
};

struct DialogHostView {
  std::vector<DialogWindow> windows;  // in drawing order
  std::vector<DialogId> closed;       // closed this frame without drawing (Escape, an emptied list, offline)
  bool attachment_cancelled = false;  // Escape in the attachment window
};

struct AttachmentAnswer {
  bool send = false, cancel = false;
  bool focused = false;  // the caption field took the focus (once per draft)
};

struct DialogHostIntents {
  std::vector<DialogId> closed;          // by the close button
  AttachmentAnswer attachment;
  std::optional<PollDraft> poll_send;    // the poll window's send answer, with the fields it had
  bool poll_cancel = false;
  std::vector<net::NetCommand> commands;      // sent by bodies (unpin, PIN retry)
  bool pin_retry = false;                     // "Повторить": the request time is now
  std::optional<ConfirmKind> confirm;         // "Сменить": the change-PIN confirmation
  std::optional<std::string> copied;          // text copied, with its toast
  std::string copied_toast;
  ChannelFormIntents forms;                   // the channel forms' answers
  FileActions files;                          // the media window's photo opens and saves
  std::vector<std::string> open_links;        // the media window's links, http/https only
  std::vector<AvatarWanted> wanted_avatars;   // the comment rows' pictures that were not ready
  std::vector<OutgoingIntent> outgoing;       // resend or delete of an undelivered own comment, in order
  std::vector<ThumbWanted> wanted_thumbs;     // the media window's tiles drawn without their thumbnail
  FeedbackIntents feedback;                   // the feedback dialog's send, notice and folder
  // The channel-proxy window's requests, when it was drawn, and its channel.
  std::optional<ProxyWindowRequests> proxy;
  std::uint32_t proxy_channel = 0;
};

// Parent channel of a room id; other ids unchanged.
std::uint32_t resolve_room(const state::StateSnapshot& snapshot, std::uint32_t id);
// True when the own user is admin, or the channel's owner (an account
// number) is known and is the own account.
bool may_manage_channel(const state::StateSnapshot& snapshot, std::uint32_t channel_id);
// " ВЛОЖЕНИЕ" or " ВЛОЖЕНИЕ (осталось {queued + 1})", after the glyph.
std::string attachment_title(std::size_t queued);
// The roles heading of the channel's theme in full upper case, after the glyph.
std::string roles_title(const state::StateSnapshot& snapshot, std::uint32_t channel_id);
// The poll as it is sent: question trimmed, options trimmed, the empty ones dropped, order kept.
net::cmd::PollCreate poll_command(const PollDraft& draft);

DialogHostView decide_dialog_host(const state::StateSnapshot& snapshot, const MainWindowState& state, const DialogHostInputs& in);

// The closing effect of one window on the state; the comments window instead
// asks the core to close its thread.
std::optional<net::NetCommand> close_dialog(MainWindowState& state, DialogId id);

DialogHostIntents draw_dialog_host(uictx::Context& ctx, const DialogHostView& view, const MainWindowParts& parts);

}  // namespace ui
