#pragma once
// The comments window of a channel message: the parent message's preview,
// the thread's comments as bubbles (own ones on the right) and the one-line
// composer. Decide is pure; the draw reports the commands. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/outgoing_card.h"
#include "textures/textures.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr const char* kCommentsEmpty = "Пока нет комментариев — будь первым.";
inline constexpr const char* kCommentsParentMissing = "сообщение вне загруженной истории";

struct CommentRowView {
  std::string name;  // "{} (ты)" on own comments
  std::string time;  // "%H:%M"
  std::string body;
  std::string nick;
  bool own = false;
  std::string label;  // "comment#<n>"
  // The author as a listed member (one of that nickname), for the avatar
  // picture; without one the circle shows the initial in `colour`.
  std::optional<std::uint64_t> user;
  bool has_avatar = false;
  std::uint32_t avatar_ver = 0;
  std::uint32_t colour = 0;
  uictx::TextureHandle picture;  // ready: drawn instead of the initial
  bool picture_wanted = false;   // not ready: the draw asks for it
};

struct CommentsView {
  std::uint64_t msg_ts = 0;
  bool parent_loaded = false;
  std::string parent_time, parent_author, parent_text;  // author with its colon
  std::vector<CommentRowView> rows;
  // The own comments on this message not yet given back by the server, of
  // the current channel on the session's server.
  std::vector<OutgoingCardView> outgoing;
};

// Own only when exactly one member has that nickname and it is the own user.
bool comment_is_own(const state::StateSnapshot& snapshot, const std::string& nick);
// The parent's text: the body cut to 140 characters, else the file glyph and name.
std::string comment_parent_text(const state::ChatLine& parent);
CommentsView decide_comments(const state::StateSnapshot& snapshot, std::uint64_t msg_ts,
                             const state::LineList& comments);
// The rows' pictures as `avatars` holds them (a listed author with a
// picture; the others keep the initial).
void decide_comment_pictures(CommentsView& view, const AvatarPictures& avatars);

// Both return the pictures of drawn rows that were not ready, each once;
// the clicks on the own comments on their way go to `outgoing`.
std::vector<AvatarWanted> draw_comments_window(uictx::Context& ctx, const CommentsView& view, ChatState& state,
                                               std::vector<net::NetCommand>& out, std::vector<OutgoingIntent>& outgoing);
void thread_root_preview(uictx::Context& ctx, const CommentsView& view);
// The composer row: sends the trimmed text with the button or Enter in the field.
void send_comment(uictx::Context& ctx, ChatState& state, std::uint64_t msg_ts, std::vector<net::NetCommand>& out);
std::vector<AvatarWanted> draw_comments_thread(uictx::Context& ctx, const CommentsView& view,
                                               std::vector<OutgoingIntent>& outgoing);
// `avatar`: the author's picture, none for the initial.
void draw_comment_item(uictx::Context& ctx, const CommentRowView& row, float limit,
                       const uictx::TextureHandle& avatar = nullptr);

}  // namespace ui
