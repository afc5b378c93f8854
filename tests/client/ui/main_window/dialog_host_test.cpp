// The dialog host and the confirmation as tables: which windows show, in
// which order and under which titles; what one Escape closes; the closing
// effects; the attachment title and the poll as sent; the may-manage flag;
// each confirmed kind's effects in order.

#include <gtest/gtest.h>

#include "ui/main_window/confirm_dispatch.h"
#include "ui/main_window/dialog_host.h"

#include "screen_states.h"

namespace {

using ui::DialogId;

// Shared starting point: connected, signed in, channels 1 and 5, and room 50 whose parent is 5.
// Several tests lean on this layout: channel_list[1] must stay channel 5, and the front entry, 1,
// is the one rejoined after a leave. No current channel and no pinned message are set, so a test
// that needs them adds them itself.
state::StateSnapshot connected() {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  s.account_email = "a@mail.test";
  for (std::uint32_t id : {1u, 5u}) {
    messages::ChannelInfo c;
    c.id = id;
    c.name = id == 1 ? "Лобби" : "Штаб";
    s.channel_list.push_back(c);
  }
  messages::RoomInfo r;
  r.id = 50;
  r.parent = 5;
  r.name = "Комната";
  s.room_list.push_back(r);
  return s;
}

// Reduces the windows to their ids, so one vector comparison checks both which windows are there
// and their order.
std::vector<DialogId> ids(const std::vector<ui::DialogWindow>& w) {
  std::vector<DialogId> out;
  for (const auto& x : w) out.push_back(x.id);
  return out;
}

TEST(DialogHost, WindowsInTheirOrderWithTitles) {
  auto s = connected();
  // One pinned message is enough to keep the Pinned window open; with an empty list it would land
  // in v.closed instead.
  s.pinned.push_back(messages::PinnedMsg{});
  testui::ScreenStates st;
  auto& d = st.dialogs;
  d.gallery_open = d.pinned_open = d.feedback_open = d.create_channel_open = true;
  d.password_prompt_channel = 1;
  // Three fields hold the room id 50 on purpose: the pin window must resolve it to the parent, and
  // the edit window must pick the room wording.
  d.roles_editor = 50;
  d.edit_channel_id = 50;
  d.pin_window_channel = 50;
  d.create_room_channel = 5;
  d.poll_draft = ui::PollDraft{"?", {}};
  ui::DialogHostInputs in;
  // A queue of zero is still a set value and opens the Attachment window; the default inputs used
  // by other tests open none.
  in.attachment_queue = 0;
  const auto v = ui::decide_dialog_host(s, st, in);
  // The expected order differs from the order in which the fields were set above. The indices
  // below follow it: 2 is CreateRoom, 3 Pin, 4 EditChannel, 5 RolesEditor, 9 Attachment.
  EXPECT_EQ(ids(v.windows), (std::vector<DialogId>{DialogId::Feedback, DialogId::CreateChannel, DialogId::CreateRoom,
                                                   DialogId::Pin, DialogId::EditChannel, DialogId::RolesEditor,
                                                   DialogId::ChannelPassword, DialogId::Pinned, DialogId::ChannelMedia,
                                                   DialogId::Attachment, DialogId::Poll}));
  EXPECT_TRUE(v.closed.empty());
  EXPECT_EQ(v.windows[0].title, "\xee\x85\xae ОБРАТНАЯ СВЯЗЬ");
  // The feedback form's screenshot row holds its button and hint in 440;
  // it is as tall as its content.
  EXPECT_EQ(v.windows[0].width, 440);
  EXPECT_TRUE(v.windows[0].fit_height);
  // CreateRoom was given just the id 5; the name is looked up in the snapshot's channel list.
  EXPECT_EQ(v.windows[2].channel_name, "Штаб");
  // A room id shows its parent channel's PIN.
  EXPECT_EQ(v.windows[3].channel_id, 5u);
  EXPECT_EQ(v.windows[3].channel_name, "Штаб");
  EXPECT_TRUE(v.windows[3].centred);
  EXPECT_EQ(v.windows[4].title, "\xee\x8e\xb4 ПЕРЕИМЕНОВАНИЕ КОМНАТЫ");
  // Roles of a default-theme channel, in capitals (ICU full case mapping).
  EXPECT_EQ(v.windows[5].title, "\xee\xb3\xbc РОЛИ КАНАЛА");
  EXPECT_TRUE(v.windows[5].resizable);
  EXPECT_EQ(v.windows[9].title, "\xee\x8e\x9a ВЛОЖЕНИЕ");
  EXPECT_TRUE(v.windows[9].fit_height) << "the attachment as tall as what it shows";
}

TEST(DialogHost, TitlesThatDependOnTheSnapshot) {
  auto s = connected();
  // Theme 2 on channel 5 changes the wording of the roles title; without an entry in
  // channel_themes the default title of the previous test applies.
  s.channel_themes[5] = 2;
  EXPECT_EQ(ui::roles_title(s, 5), "\xee\xb3\xbc РОЛИ И ВОЛНЫ");
  testui::ScreenStates st;
  st.dialogs.edit_channel_id = 999;  // neither a room nor a known channel: still opens
  const auto v = ui::decide_dialog_host(s, st, {});
  ASSERT_EQ(v.windows.size(), 1u);
  // Id 999 matches no room, so the title falls back to the channel wording.
  EXPECT_EQ(v.windows[0].title, "\xee\x8e\xb4 РЕДАКТИРОВАНИЕ КАНАЛА");
  EXPECT_EQ(ui::attachment_title(0), "\xee\x8e\x9a ВЛОЖЕНИЕ");
  // The argument counts the attachments waiting behind the one on show, while the title counts
  // that one too: 2 waiting gives 3 left, and 0 waiting drops the suffix.
  EXPECT_EQ(ui::attachment_title(2), "\xee\x8e\x9a ВЛОЖЕНИЕ (осталось 3)");
}

TEST(DialogHost, EmptyPinnedListAndOfflineGalleryCloseWithoutDrawing) {
  auto s = connected();
  testui::ScreenStates st;
  st.dialogs.pinned_open = true;
  st.dialogs.gallery_open = true;
  // Reconnecting is already enough to close the gallery; the session need not have failed. The
  // pinned window closes for its own reason, the empty pinned list.
  s.conn_status = state::ConnStatus::reconnecting("");
  const auto v = ui::decide_dialog_host(s, st, {});
  EXPECT_TRUE(v.windows.empty());
  EXPECT_EQ(v.closed, (std::vector<DialogId>{DialogId::Pinned, DialogId::ChannelMedia}));
  // Closing is a second step: each id from v.closed goes through close_dialog, whose result is a
  // command to send, if there is one. These two dialogs have none, and afterwards their flags are
  // down.
  for (auto id : v.closed) EXPECT_FALSE(ui::close_dialog(st, id));
  EXPECT_FALSE(st.dialogs.pinned_open);
  EXPECT_FALSE(st.dialogs.gallery_open);
}

TEST(DialogHost, OneEscapeClosesEveryReactingWindowButNotThePoll) {
  auto s = connected();
  s.comments_for = 9;
  // The box holds an empty list, which still counts as loaded comments, so the Comments window
  // takes part in the Escape.
  s.comments = state::SharedBox<state::LineList>(state::LineList{});
  testui::ScreenStates st;
  st.dialogs.feedback_open = st.dialogs.gallery_open = true;
  st.dialogs.pin_window_channel = 1;
  st.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  st.dialogs.poll_draft = ui::PollDraft{"?", {"a"}};
  ui::DialogHostInputs in;
  in.escape = true;
  // The attachment reacts to Escape as well, but it is reported through attachment_cancelled and
  // does not appear in v.closed.
  in.attachment_queue = 2;
  const auto v = ui::decide_dialog_host(s, st, in);
  EXPECT_EQ(ids(v.windows), (std::vector<DialogId>{DialogId::Poll}));
  // The closed ids keep the order the windows are listed in, which is also the order their closing
  // commands are collected below.
  EXPECT_EQ(v.closed, (std::vector<DialogId>{DialogId::Feedback, DialogId::Pin, DialogId::Comments, DialogId::ChannelMedia}));
  EXPECT_TRUE(v.attachment_cancelled);
  std::vector<net::NetCommand> sent;
  for (auto id : v.closed)
    if (auto c = ui::close_dialog(st, id)) sent.push_back(*c);
  // Of the four closed dialogs, Comments alone yields a command; the other three just reset local
  // state.
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::CloseComments{}}));
  EXPECT_FALSE(st.dialogs.feedback_open);
  EXPECT_FALSE(st.dialogs.gallery_open);
  // Closing Pin must drop both the channel and the time of the request, so that neither is left
  // behind for the next opening.
  EXPECT_FALSE(st.dialogs.pin_window_channel);
  EXPECT_FALSE(st.dialogs.pin_requested_at);
}

// The comments window's rows get the host's avatar pictures.
TEST(DialogHost, CommentsWindowCarriesTheAvatarSource) {
  auto s = connected();
  messages::UserInfo olya;
  olya.user_id = 2;
  olya.nickname = "Оля";
  olya.has_avatar = true;
  olya.avatar_ver = 1;
  // The chat line names its author by nickname alone. This entry is what links that nickname to
  // user 2, whose avatar is then looked up in the cache.
  s.user_list = {olya};
  s.comments_for = 9;
  s.comments = state::SharedBox<state::LineList>(
      state::LineList{state::share_line(state::ChatLine{"Оля", "раз", {}, {}, 400, false})});
  testui::ScreenStates st;
  ui::DialogHostInputs in;
  ui::AvatarCache cache;
  const auto picture = std::make_shared<const uictx::Texture>(uictx::Texture{"avatar_2", 7, 64, 64});
  // Stored under user id 2 with version 1, equal to the user's avatar_ver, so the picture counts
  // as ready.
  cache.textures[2] = avatar::AnimatedAvatar{{{picture, 0}}, 1, 0};
  in.avatars = ui::AvatarPictures(cache, 0);
  const auto v = ui::decide_dialog_host(s, st, in);
  ASSERT_EQ(ids(v.windows), (std::vector<DialogId>{DialogId::Comments}));
  ASSERT_TRUE(v.windows[0].comments);
  ASSERT_EQ(v.windows[0].comments->rows.size(), 1u);
  EXPECT_EQ(v.windows[0].comments->rows[0].picture, picture);
  EXPECT_FALSE(v.windows[0].comments->rows[0].picture_wanted);
  // Another version than the one ready: none, and wanted.
  cache.textures[2].version = 2;
  // The same inputs are passed again, yet the changed version is seen: AvatarPictures reads the
  // cache it was built from instead of a copy, so the cache has to outlive it.
  const auto w = ui::decide_dialog_host(s, st, in);
  EXPECT_FALSE(w.windows[0].comments->rows[0].picture);
  EXPECT_TRUE(w.windows[0].comments->rows[0].picture_wanted);
}

TEST(DialogHost, PollIsSentTrimmedWithoutEmptyOptions) {
  // Each text is trimmed first and then tested for emptiness, so the option of three spaces goes
  // the same way as the empty one. The remaining options keep their order.
  const auto c = ui::poll_command(ui::PollDraft{"  Куда идём?  ", {"", "  a  ", "b", "   "}});
  EXPECT_EQ(c.question, "Куда идём?");
  EXPECT_EQ(c.options, (std::vector<std::string>{"a", "b"}));
}

TEST(DialogHost, MayManageComparesTheOwnerWithTheOwnAccount) {
  struct Case {
    const char* name;
    bool admin;
    // Owner and own account share one numbering; own_user is a separate one and is filled in to
    // prove that it plays no part.
    std::optional<std::uint64_t> owner, own_account, own_user;
    bool want;
  };
  // An admin may manage even with no owner known. Otherwise both owner and own account must be
  // known and equal: 7001 against 7001 passes, while a missing account does not fall back to the
  // user id, though that is 7001 too.
  const Case cases[] = {
      {"admin", true, std::nullopt, std::nullopt, 1, true},
      {"owner by account", false, 7001, 7001, 3, true},
      // The session's user id equal to the owner's account number is no ownership.
      {"user id equals owner", false, 3, 7001, 3, false},
      {"owner unknown", false, std::nullopt, 7001, 3, false},
      {"own account unknown", false, 7001, std::nullopt, 7001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connected();
    s.own_is_admin = c.admin;
    s.channel_list[1].owner = c.owner;
    s.own_account = c.own_account;
    s.own_user = c.own_user;
    EXPECT_EQ(ui::may_manage_channel(s, 5), c.want);
    // The pinned window asks about the current channel (a room: its parent).
    s.pinned.push_back(messages::PinnedMsg{});
    // Room 50 resolves to channel 5, so the window's flag has to agree with the direct question
    // about channel 5 above.
    s.current_channel = 50;
    testui::ScreenStates st;
    st.dialogs.pinned_open = true;
    const auto v = ui::decide_dialog_host(s, st, {});
    ASSERT_EQ(v.windows.size(), 1u);
    EXPECT_EQ(v.windows[0].may_manage, c.want);
  }
  auto s = connected();
  s.pinned.push_back(messages::PinnedMsg{});
  testui::ScreenStates st;
  st.dialogs.pinned_open = true;
  s.own_is_admin = false;
  EXPECT_FALSE(ui::decide_dialog_host(s, st, {}).windows[0].may_manage);  // no current channel
}

// Compares whole effect vectors, because the caller carries them out in sequence and a swapped
// pair must fail.
TEST(ConfirmDispatch, EachKindsEffectsInOrder) {
  using namespace ui::confirm;
  namespace fx = ui::confirm_effect;
  using E = std::vector<ui::ConfirmEffect>;
  auto s = connected();
  auto empty = connected();
  empty.channel_list.clear();
  struct Case {
    const char* name;
    ui::ConfirmKind kind;
    // Points at one of the two local snapshots above, which outlive the table.
    const state::StateSnapshot* snap;
    std::optional<std::string> last;
    E want;
  };
  // Leaving has two independent conditions. The remembered last channel is cleared just when its
  // name equals the one being left. A join of the list's first channel, 1 here, follows just when
  // the user was in the channel and the list is not empty.
  const Case cases[] = {
      {"delete channel", DeleteChannel{5, "Штаб"}, &s, {}, E{net::NetCommand{net::cmd::DeleteChannel{5}}}},
      {"delete room", DeleteRoom{50, "Комната"}, &s, {}, E{net::NetCommand{net::cmd::DeleteRoom{50}}}},
      {"leave, in it, last equal", LeaveChannel{true, 1, "Лобби"}, &s, "Лобби",
       E{fx::Unsubscribe{"Лобби"}, fx::ClearLastChannel{}, net::NetCommand{net::cmd::LeaveChannel{1}},
         net::NetCommand{net::cmd::JoinChannel{std::nullopt, 1}}}},
      {"leave, in it, last other", LeaveChannel{true, 5, "Штаб"}, &s, "Лобби",
       E{fx::Unsubscribe{"Штаб"}, net::NetCommand{net::cmd::LeaveChannel{5}}, net::NetCommand{net::cmd::JoinChannel{std::nullopt, 1}}}},
      {"leave, not in it", LeaveChannel{false, 5, "Штаб"}, &s, std::nullopt,
       E{fx::Unsubscribe{"Штаб"}, net::NetCommand{net::cmd::LeaveChannel{5}}}},
      {"leave, empty list", LeaveChannel{true, 5, "Штаб"}, &empty, "Штаб",
       E{fx::Unsubscribe{"Штаб"}, fx::ClearLastChannel{}, net::NetCommand{net::cmd::LeaveChannel{5}}}},
      {"kick", Kick{77, "Борис"}, &s, {}, E{net::NetCommand{net::cmd::KickUser{77}}}},
      {"ban", Ban{78, "Борис"}, &s, {}, E{net::NetCommand{net::cmd::BanUser{78}}}},
      {"change pin", ChangePin{5}, &s, {}, E{fx::MarkPinRequested{}, net::NetCommand{net::cmd::RequestChannelPin{5, true}}}},
      {"delete file", DeleteFile{900, "a.txt"}, &s, {}, E{net::NetCommand{net::cmd::DeleteFile{900}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::confirm_dispatch(c.kind, *c.snap, c.last), c.want);
  }
}

}  // namespace
