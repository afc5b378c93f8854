// The main window on the application object: the frame's one Escape with
// and without a pending confirmation, the attachment queue's send and
// cancel, the confirmed actions' commands and preference changes, the
// narrow layout's members toggle, the drafts across a channel switch, the
// own preview's slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include "fake/fake_file_dialog.h"
#include "files/png_codec.h"

#include "app_rig.h"
#include "imgui_internal.h"
#include "imgui.h"
#include "eventually.h"

namespace {

using testapp::AppRig;

void signed_in(AppRig& r, std::optional<std::uint32_t> current = std::nullopt) {
  r.app->settings.onboarding_done = true;  // no first-sign-in form over the layout
  r.state->change_without_repaint([&](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    s.account_email = "anna@mail.test";
    s.current_channel = current;
    for (std::uint32_t id : {1u, 5u}) {
      messages::ChannelInfo c;
      c.id = id;
      c.name = id == 1 ? "Лобби" : "Штаб";
      s.channel_list.push_back(c);
    }
  });
  r.session().skip_auto_connect();
}

TEST(MainWindowApp, EscapeClosesDialogsOnlyWithoutAPendingConfirmation) {
  struct Case {
    const char* name;
    bool confirmation;
    bool attachment;  // else feedback + channel media
    uictx::Modifiers mods;
    bool closes;
  };
  const Case cases[] = {
      {"feedback + media", false, false, {}, true},
      {"feedback + media, shift", false, false, {false, false, true}, true},
      {"feedback + media, ctrl", false, false, {false, true, false}, false},
      {"feedback + media, confirmation pending", true, false, {}, false},
      {"attachment", false, true, {}, true},
      {"attachment, confirmation pending", true, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    signed_in(r, 1);
    auto& mw = r.app->main_window;
    if (c.attachment)
      r.app->files.queue_drafts(r.ui.ctx(), {"/tmp/a.png", "/tmp/b.png"});
    else
      mw.dialogs.feedback_open = mw.dialogs.gallery_open = true;
    if (c.confirmation) mw.pending_confirm = ui::confirm::Kick{7, "Борис"};
    r.frame();
    r.ui.key(uictx::Key::Escape, c.mods);
    r.frame();
    if (c.attachment) {
      EXPECT_EQ(r.files().draft().has_value(), !c.closes);  // cancelled: the queue goes too
    } else {
      EXPECT_EQ(mw.dialogs.feedback_open, !c.closes);
      EXPECT_EQ(mw.dialogs.gallery_open, !c.closes);
    }
    // With a confirmation pending, Escape is its cancel and closes nothing else.
    EXPECT_FALSE(mw.pending_confirm.has_value());
  }
}

TEST(MainWindowApp, AttachmentSendMovesOnToTheNextDraftAndCancelDropsTheQueue) {
  AppRig r;
  signed_in(r, 1);
  // The preview worker settles the dialog's layout (spinner, then the
  // picture or nothing) a few frames after a draft appears: click after it.
  auto settle = [&] {
    for (int i = 0; i < 400 && r.files().draft(); ++i) {
      {
        std::lock_guard lock(r.files().draft()->preview->mutex);
        if (r.files().draft()->preview->state != ui::DraftPreview::State::Loading) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.frame();
    r.frame();
  };
  r.app->files.queue_drafts(r.ui.ctx(), {"/tmp/a.png", "/tmp/b.png", "/tmp/c.png"});
  settle();
  r.drain();
  EXPECT_TRUE(r.ui.ctx().items().find("dialog:\xee\x8e\x9a ВЛОЖЕНИЕ (осталось 3)"));
  ASSERT_TRUE(r.ui.type_into("attachment_caption", "  подпись ", [&] { r.app->update(r.ui.ctx()); }));
  ASSERT_TRUE(r.ui.click("attachment_send", [&] { r.app->update(r.ui.ctx()); }));
  auto uploads = r.drain_of<net::cmd::UploadFile>();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], (net::cmd::UploadFile{"/tmp/a.png", "подпись"}));
  ASSERT_TRUE(r.files().draft());
  EXPECT_EQ(r.files().draft()->path, "/tmp/b.png");
  EXPECT_EQ(r.files().draft()->queue, (std::vector<std::string>{"/tmp/c.png"}));
  settle();
  EXPECT_TRUE(r.ui.ctx().items().find("dialog:\xee\x8e\x9a ВЛОЖЕНИЕ (осталось 2)"));
  ASSERT_TRUE(r.ui.click("attachment_cancel", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_FALSE(r.files().draft());  // c.png is not offered
  EXPECT_TRUE(r.drain_of<net::cmd::UploadFile>().empty());
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("attachment_send"));
  // The last draft of a queue leaves no window open.
  r.app->files.queue_drafts(r.ui.ctx(), {"/tmp/d.png"});
  settle();
  ASSERT_TRUE(r.ui.click("attachment_send", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_FALSE(r.files().draft());
}

TEST(MainWindowApp, ConfirmedLeaveUnsubscribesClearsTheLastChannelAndRejoinsTheFirst) {
  for (bool last_is_it : {true, false}) {
    SCOPED_TRACE(last_is_it);
    AppRig r;
    signed_in(r, 5);
    r.frame();  // the preferences' scope follows the server first
    r.app->chanprefs.subscribe("Штаб");
    r.app->chanprefs.set_last_channel(std::string(last_is_it ? "Штаб" : "Лобби"));
    r.app->main_window.pending_confirm = ui::confirm::LeaveChannel{true, 5, "Штаб"};
    r.frame();
    r.frame();  // the modal measures itself in its first frame
    r.drain();
    ASSERT_TRUE(r.ui.click("confirm_ok", [&] { r.app->update(r.ui.ctx()); }));
    const auto sent = r.drain();
    std::vector<net::NetCommand> relevant;
    for (const auto& c : sent)
      if (std::holds_alternative<net::cmd::LeaveChannel>(c) || std::holds_alternative<net::cmd::JoinChannel>(c)) relevant.push_back(c);
    EXPECT_EQ(relevant, (std::vector<net::NetCommand>{net::cmd::LeaveChannel{5}, net::cmd::JoinChannel{std::nullopt, 1}}));
    EXPECT_FALSE(r.app->chanprefs.is_subscribed("Штаб"));
    EXPECT_EQ(r.app->chanprefs.last_channel(), last_is_it ? std::nullopt : std::optional<std::string>("Лобби"));
    EXPECT_FALSE(r.app->main_window.pending_confirm);
  }
}

TEST(MainWindowApp, CancelledConfirmationSendsNothingAndChangePinMarksTheRequestFirst) {
  AppRig r;
  signed_in(r, 5);
  r.frame();
  r.app->chanprefs.subscribe("Штаб");
  r.app->main_window.pending_confirm = ui::confirm::LeaveChannel{true, 5, "Штаб"};
  r.frame();
  r.frame();
  r.drain();
  // The backdrop ImGui paints at render time: black at alpha 100.
  const ImVec4 dim = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
  EXPECT_EQ(dim.x + dim.y + dim.z, 0.0f);
  EXPECT_FLOAT_EQ(dim.w, 100.0f / 255.0f);
  ASSERT_TRUE(r.ui.click("confirm_cancel", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_TRUE(r.drain_of<net::cmd::LeaveChannel>().empty());
  EXPECT_TRUE(r.app->chanprefs.is_subscribed("Штаб"));
  EXPECT_FALSE(r.app->main_window.pending_confirm);

  r.app->main_window.pending_confirm = ui::confirm::ChangePin{5};
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("confirm_ok", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelPin>(), (std::vector<net::cmd::RequestChannelPin>{{5, true}}));
  EXPECT_TRUE(r.app->main_window.dialogs.pin_requested_at);
}

TEST(MainWindowApp, NarrowMembersButtonOpensTheColumn) {
  AppRig r;
  signed_in(r, 1);
  r.state->change_without_repaint([](state::State& s) {
    messages::UserInfo u;
    u.nickname = "Борис";
    s.user_list.push_back(u);
  });
  ImGui::GetIO();  // the rig's context is current
  r.ui.frame([&] {
    ImGui::GetIO().DisplaySize = ImVec2(690, 600);
    r.app->update(r.ui.ctx());
  });
  EXPECT_FALSE(r.ui.ctx().items().find("members_title"));
  ASSERT_TRUE(r.ui.ctx().items().find("narrow_members"));
  ASSERT_TRUE(r.ui.click("narrow_members", [&] {
    ImGui::GetIO().DisplaySize = ImVec2(690, 600);
    r.app->update(r.ui.ctx());
  }));
  EXPECT_TRUE(r.app->main_window.frame.narrow_members_open);
  r.ui.frame([&] {
    ImGui::GetIO().DisplaySize = ImVec2(690, 600);
    r.app->update(r.ui.ctx());
  });
  EXPECT_TRUE(r.ui.ctx().items().find("members_title"));
}

TEST(MainWindowApp, DraftsFollowTheCurrentChannel) {
  AppRig r;
  signed_in(r, 1);
  r.frame();
  r.app->composer.composer_text = " A ";
  r.state->change_without_repaint([](state::State& s) { s.current_channel = 5; });
  r.frame();
  EXPECT_EQ(r.app->composer.composer_text, "");
  EXPECT_TRUE(r.ui.ctx().memory().get<double>("chat_switch_at"));
  r.state->change_without_repaint([](state::State& s) { s.current_channel = 1; });
  r.frame();
  EXPECT_EQ(r.app->composer.composer_text, " A ");
}

TEST(MainWindowApp, ExpiredNoticeIsDroppedAndChangeServerRequestsThePicker) {
  AppRig r;
  r.session().skip_auto_connect();
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting(""); });
  r.app->main_window.notice = "Связь потеряна";
  r.app->main_window.notice_until = r.ui.now() + 1;
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("notice_text"));
  EXPECT_FALSE(r.ui.ctx().items().find("server_picker"));
  ASSERT_TRUE(r.ui.click("change_server", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_TRUE(r.session().picker_requested());
  EXPECT_EQ(r.drain_of<net::cmd::RefreshServers>().size(), 1u);
  r.ui.advance(2);
  r.frame();
  EXPECT_FALSE(r.app->main_window.notice);
  EXPECT_TRUE(r.ui.ctx().items().find("server_picker"));  // compact form while reconnecting
}

// A fake GPU that counts uploads and in-place updates.
class CountingGpu final : public uictx::GpuTextures {
 public:
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return ++created; }
  void destroy(std::uint32_t) override {}
  bool update(std::uint32_t, std::span<const std::uint8_t>, int, int) override {
    ++updated;
    return true;
  }
  std::uint32_t created = 0, updated = 0;
};

TEST(OwnPreview, WrongSizeIsLeftAndOneSeqIsShownOnce) {
  app::PreviewSlot slot;
  EXPECT_FALSE(app::take_preview(slot, 0));  // no picture yet
  slot.frame = app::PreviewFrame{std::vector<std::uint8_t>(11, 0), 1, 2, 2};  // not 2 × 2 × 3
  EXPECT_FALSE(app::take_preview(slot, 0));
  ASSERT_TRUE(slot.frame);
  EXPECT_EQ(slot.frame->rgb.size(), 11u);  // left in the slot
  slot.frame->rgb.assign(12, 9);
  EXPECT_FALSE(app::take_preview(slot, 1));  // seq already shown
  auto f = app::take_preview(slot, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seq, 1u);
  EXPECT_FALSE(slot.frame);  // moved out
  EXPECT_FALSE(app::take_preview(slot, 0));  // nothing new

  auto gpu = std::make_unique<CountingGpu>();
  CountingGpu* g = gpu.get();
  uictx::TextureManager textures(std::move(gpu));
  uictx::TextureHandle tex;
  ASSERT_TRUE(app::show_preview(textures, tex, *f));
  EXPECT_EQ(tex->name, "my_video");
  ASSERT_TRUE(app::show_preview(textures, tex, *f));  // same size: in place
  EXPECT_EQ(g->created, 1u);
  EXPECT_EQ(g->updated, 1u);
  app::PreviewFrame bigger{std::vector<std::uint8_t>(27, 1), 2, 3, 3};
  ASSERT_TRUE(app::show_preview(textures, tex, bigger));  // another size: a new texture
  EXPECT_EQ(g->created, 2u);
  EXPECT_EQ(tex->width, 3);
}

struct StoppingWorker : app::BroadcastWorker {
  explicit StoppingWorker(bool* stopped) : stopped_(stopped) {}
  void stop() override { *stopped_ = true; }
  bool running() const override { return false; }
  bool* stopped_;
};

TEST(OwnPreview, AWorkerThatEndedByItselfIsStoppedInTheNextFrame) {
  AppRig r;
  signed_in(r);
  bool stopped = false;
  r.broadcast().camera_worker = std::make_unique<StoppingWorker>(&stopped);
  r.frame();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(r.broadcast().camera_worker);
}

}  // namespace

namespace {

TEST(MainWindowApp, PinnedCardsNewestFirstAndUnpinOnlyForTheOwnerAccount) {
  for (bool owner : {true, false}) {
    SCOPED_TRACE(owner);
    AppRig r;
    signed_in(r, 5);
    r.state->change_without_repaint([&](state::State& s) {
      s.own_user = 7001;      // the session id equals the owner's account number…
      s.own_account = owner ? std::optional<std::uint64_t>(7001) : std::optional<std::uint64_t>(42);
      s.channel_list[1].owner = 7001;
      s.pinned = {messages::PinnedMsg{100, "Анна", "первое"}, messages::PinnedMsg{200, "", "второе"}};
    });
    r.app->main_window.dialogs.pinned_open = true;
    r.frame();
    r.frame();
    const auto first = r.ui.ctx().items().find("pinned:100"), second = r.ui.ctx().items().find("pinned:200");
    ASSERT_TRUE(first && second);
    EXPECT_LT(second->y0, first->y0);  // the newest pin on top
    EXPECT_EQ(r.ui.ctx().items().find("unpin#200").has_value(), owner);  // …which alone is no ownership
    if (!owner) continue;
    r.drain();
    ASSERT_TRUE(r.ui.click("unpin#200", [&] { r.app->update(r.ui.ctx()); }));
    EXPECT_EQ(r.drain_of<net::cmd::PinMessage>(), (std::vector<net::cmd::PinMessage>{{200, false}}));
  }
}

TEST(MainWindowApp, PinWindowRetriesCopiesAndAsksBeforeChanging) {
  AppRig r;
  signed_in(r, 5);
  r.state->change_without_repaint([](state::State& s) {
    messages::UserInfo me;
    me.user_id = 1;
    me.nickname = "Анна";
    me.is_admin = true;
    s.user_list.push_back(me);
  });
  r.app->main_window.dialogs.pin_window_channel = 5;  // no request time: no answer
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("pin_retry"));
  r.drain();
  ASSERT_TRUE(r.ui.click("pin_retry", [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelPin>(), (std::vector<net::cmd::RequestChannelPin>{{5, false}}));
  EXPECT_TRUE(r.app->main_window.dialogs.pin_requested_at);
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("pin_requesting"));
  r.state->change_without_repaint([](state::State& s) { s.channel_pin = state::ChannelPinInfo{"12345678", 5, 0}; });
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("pin_copy", [&] { r.app->update(r.ui.ctx()); }));
  ASSERT_FALSE(r.ui.clipboard().copied.empty());
  EXPECT_EQ(r.ui.clipboard().copied.back(), "1234-5678");
  EXPECT_EQ(r.ui.ctx().memory().get<std::string>("copy_toast_text"), "Пин скопирован");
  ASSERT_TRUE(r.ui.click("pin_change", [&] { r.app->update(r.ui.ctx()); }));
  ASSERT_TRUE(r.app->main_window.pending_confirm);
  EXPECT_EQ(*r.app->main_window.pending_confirm, ui::ConfirmKind(ui::confirm::ChangePin{5}));
  EXPECT_TRUE(r.drain_of<net::cmd::RequestChannelPin>().empty());  // asked first, nothing sent yet
}

}  // namespace

namespace {

TEST(MainWindowApp, ReleasingOverASelectionCopiesInTheNextFrameWithTheToast) {
  AppRig r;
  signed_in(r, 1);
  r.frame();
  r.ui.ctx().memory().set<bool>("selecting", true);
  r.ui.ctx().memory().set<std::string>("selection_text", "у моста");
  // A drag over the chat ends with a release: marked, nothing copied yet.
  ASSERT_TRUE(r.ui.drag("ptt_bar", {40, 0}, [&] { r.app->update(r.ui.ctx()); }));
  EXPECT_TRUE(r.ui.ctx().memory().get<bool>("autocopy_pending"));
  EXPECT_TRUE(r.ui.clipboard().copied.empty());
  r.ui.ctx().memory().set<bool>("selecting", false);
  r.frame();
  ASSERT_EQ(r.ui.clipboard().copied, (std::vector<std::string>{"у моста"}));
  EXPECT_FALSE(r.ui.ctx().memory().get<bool>("autocopy_pending"));
  EXPECT_TRUE(r.ui.ctx().items().find("copy_toast"));
  r.ui.advance(3.4);
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("copy_toast"));
  r.ui.advance(0.2);
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("copy_toast"));
  EXPECT_FALSE(r.ui.ctx().memory().get<double>("autocopy_at"));
}

}  // namespace

namespace {

// The create form shows from its first frame: a window ImGui first lays
// out unseen still registers its fields, and a click on one of them then
// went through to the PIN field under it (the real program typed the new
// channel's name there).
TEST(SidebarApp, TheCreateFormIsSeenFromItsFirstFrame) {
  AppRig r(980, 660);
  signed_in(r, 1);
  r.frame();
  r.frame();
  r.app->main_window.dialogs.create_channel_open = true;
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("channel_form_name"));
  r.ui.ctx().make_current();
  const ImGuiWindow* form = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->ParentWindow && std::string_view(w->Name).find("СОЗДАТЬ") != std::string_view::npos) form = w;
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->Hidden) << "the form's first frame is laid out unseen";
}

// The program draws a frame only when one is asked for. The refused
// password's prompt opens at its first-frame size and is fitted to its few
// lines in the next frame: the opening frame asks for that one, and the
// prompt then ends below its button.
TEST(SidebarApp, TheRefusedPasswordPromptIsFittedInTheFrameAfterItOpens) {
  AppRig r(980, 660);
  signed_in(r, 1);
  // Whether the host would draw the next frame at once, taken as it takes it.
  auto due_now = [&] { return r.ui.shared().repaint->take_due(uictx::kMainViewport); };
  for (int i = 0; i < 3; ++i) r.frame();
  // Settled: nothing more is due at once.
  for (int i = 0; i < 10 && due_now(); ++i) r.frame();
  ASSERT_FALSE(due_now());
  r.app->main_window.dialogs.password_prompt_channel = 5;
  r.app->main_window.dialogs.password_prompt_message = "Неверный пароль канала";
  r.frame();
  EXPECT_TRUE(due_now()) << "nothing asks for the frame that fits the prompt";
  r.frame();
  const auto button = r.ui.ctx().items().find("password_join");
  ASSERT_TRUE(button);
  r.ui.ctx().make_current();
  const ImGuiWindow* prompt = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->ParentWindow && std::string_view(w->Name).find("ПАРОЛЬ КАНАЛА") != std::string_view::npos) prompt = w;
  ASSERT_TRUE(prompt);
  EXPECT_LT(prompt->Pos.y + prompt->Size.y - button->y1, 20.0f) << "empty space below the button";
  r.frame();
  EXPECT_FALSE(due_now()) << "a fitted prompt asks for no more frames";
}

TEST(SidebarApp, PrivateChannelPasswordIsStoredProtectedBeforeCreateChannelCarriesIt) {
  AppRig r;
  signed_in(r, 1);
  auto& mw = r.app->main_window;
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  // Content-sized panels take last frame's height: the second frame has the settled layout.
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("create_channel", draw));  // "+" in the "КАНАЛЫ" row
  ASSERT_TRUE(mw.dialogs.create_channel_open);
  r.frame();
  ASSERT_TRUE(r.ui.type_into("channel_form_name", " Отряд ", draw));
  ASSERT_TRUE(r.ui.click("channel_form_private", draw));
  ASSERT_TRUE(r.app->channel_list.forms.channel_private);
  r.drain();
  ASSERT_TRUE(r.ui.click("channel_form_create", draw));
  const auto created = r.drain_of<net::cmd::CreateChannel>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "Отряд");
  ASSERT_TRUE(created[0].password);
  const std::string pw = *created[0].password;
  ASSERT_EQ(pw.size(), 16u);
  EXPECT_EQ(pw.find_first_not_of("0123456789abcdef"), std::string::npos) << pw;
  EXPECT_EQ(r.app->chanprefs.password("Отряд"), std::optional<std::string>(pw));
  EXPECT_FALSE(mw.dialogs.create_channel_open);
  // Never on disk in clear (the rig installs no data protection, so the
  // store writes nothing rather than a clear secret).
  std::ifstream in(r.app->chanprefs.path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(pw), std::string::npos);
  // Two channels made this way get different passwords.
  r.frame();
  ASSERT_TRUE(r.ui.click("create_channel", draw));
  r.frame();
  ASSERT_TRUE(r.ui.type_into("channel_form_name", "Второй", draw));
  ASSERT_TRUE(r.ui.click("channel_form_private", draw));
  ASSERT_TRUE(r.ui.click("channel_form_create", draw));
  const auto second = r.drain_of<net::cmd::CreateChannel>();
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(second[0].password);
  EXPECT_NE(*second[0].password, pw);
}

TEST(SidebarApp, StarMakesTheFavouriteAndAPrivateRowOpensThePrompt) {
  AppRig r;
  signed_in(r, 1);
  r.state->change_without_repaint([](state::State& s) {
    messages::ChannelInfo c;
    c.id = 9;
    c.name = "Тайная";
    c.has_password = true;
    s.channel_list.push_back(c);
  });
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  r.frame();
  r.app->chanprefs.subscribe("Тайная");  // in the scope the first frame settled
  r.frame();
  ASSERT_TRUE(r.ui.click("star#5", draw));
  EXPECT_TRUE(r.app->chanprefs.is_favorite("Штаб"));
  r.drain();
  ASSERT_TRUE(r.ui.click("channel#9", draw));
  EXPECT_TRUE(r.drain_of<net::cmd::JoinChannel>().empty());
  EXPECT_EQ(r.app->main_window.dialogs.password_prompt_channel, std::optional<std::uint32_t>(9));
  r.frame();
  ASSERT_TRUE(r.ui.type_into("password_input", "секрет", draw));
  r.ui.key(uictx::Key::Enter);
  r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::JoinChannel>(), (std::vector<net::cmd::JoinChannel>{{"секрет", 9}}));
  EXPECT_EQ(r.app->channel_list.join_password,
            (std::optional<std::pair<std::uint32_t, std::string>>(std::make_pair(9u, std::string("секрет")))));
}

// The channel header and the channel list's rows ask for emblems from one
// map: the current channel's emblem is requested once, not once by each.
TEST(MainWindowApp, HeaderAndChannelRowsRequestAnEmblemVersionOnceBetweenThem) {
  testapp::AppRig r;
  r.connect_state();
  r.state->change_without_repaint([](state::State& s) {
    s.account_email = "anna@mail.test";
    messages::ChannelInfo c;
    c.id = 4;
    c.name = "Штаб";
    c.has_emblem = true;
    c.emblem_ver = 2;
    s.channel_list = {c};
    s.current_channel = 4;
  });
  for (int i = 0; i < 30; ++i) r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelEmblem>(), (std::vector<net::cmd::RequestChannelEmblem>{{4}}));
  EXPECT_TRUE(r.ui.ctx().items().find("header_pin").has_value());
  r.state->change_without_repaint([](state::State& s) { s.channel_list[0].emblem_ver = 3; });
  for (int i = 0; i < 30; ++i) r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelEmblem>(), (std::vector<net::cmd::RequestChannelEmblem>{{4}}));
}

}  // namespace

namespace {

// A real picture for the pick: 40 × 30, red, as a PNG file in the rig's folder.
std::filesystem::path small_png(AppRig& r) {
  files::Image im;
  im.width = 40;
  im.height = 30;
  im.pixels.assign(40 * 30 * 3, 0);
  for (std::size_t i = 0; i < im.pixels.size(); i += 3) im.pixels[i] = 220;
  const auto png = files::encode_png(im);
  const auto p = r.appdata() / "emblem.png";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                           static_cast<std::streamsize>(png->size()));
  return p;
}

// Frames until `done` holds, at most 5 s (the picture is prepared on a worker).
template <class F>
tal_test::Waited frames_until(AppRig& r, F done) {
  return tal_test::frames_until([&] { r.frame(); }, std::move(done), std::chrono::seconds(5), std::chrono::milliseconds(10));
}

TEST(SidebarApp, CreateFormEmblemComesOnALaterFrameAndGoesUpOnceTheChannelIsListed) {
  AppRig r;
  signed_in(r, 1);
  r.state->change_without_repaint([](state::State& s) { s.own_account = 70; });
  auto fake = std::make_unique<platform::FakeFileDialog>();
  auto* dialog = fake.get();
  r.files().set_dialog(std::move(fake));
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("create_channel", draw));
  r.frame();
  ASSERT_TRUE(r.ui.click("emblem_pick", draw));
  ASSERT_EQ(dialog->requests().size(), 1u);
  ASSERT_EQ(dialog->requests()[0].filters.size(), 1u);
  EXPECT_EQ(dialog->requests()[0].filters[0].name, "Изображения");
  // The chooser is open: frames go on, the button is busy, nothing chosen.
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_TRUE(r.app->channel_list.forms.emblem_busy);
  EXPECT_FALSE(r.app->channel_list.forms.channel_emblem);
  ASSERT_TRUE(r.ui.click("emblem_pick", draw));
  EXPECT_EQ(dialog->requests().size(), 1u) << "no second chooser while one is open";
  ASSERT_TRUE(dialog->choose({small_png(r)}));
  ASSERT_TRUE(frames_until(r, [&] { return r.app->channel_list.forms.channel_emblem.has_value(); }));
  EXPECT_FALSE(r.app->channel_list.forms.emblem_busy);
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("emblem_chosen"));

  ASSERT_TRUE(r.ui.type_into("channel_form_name", "Отряд", draw));
  r.drain();
  ASSERT_TRUE(r.ui.click("channel_form_create", draw));
  EXPECT_EQ(r.drain_of<net::cmd::CreateChannel>().size(), 1u);
  ASSERT_TRUE(r.app->files.pending_emblem());
  // A channel of that name owned by someone else is not it.
  r.state->change_without_repaint([](state::State& s) {
    messages::ChannelInfo c;
    c.id = 30;
    c.name = "Отряд";
    c.owner = 1;  // a user id equal to nothing of ours as an account
    s.channel_list.push_back(c);
  });
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::UploadChannelEmblem>().empty());
  r.state->change_without_repaint([](state::State& s) {
    messages::ChannelInfo c;
    c.id = 31;
    c.name = "Отряд";
    c.owner = 70;
    s.channel_list.push_back(c);
  });
  r.frame();
  const auto up = r.drain_of<net::cmd::UploadChannelEmblem>();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].channel_id, 31u);
  EXPECT_FALSE(up[0].image.empty());
  EXPECT_FALSE(r.app->files.pending_emblem());
}

TEST(SidebarApp, EditFormUploadsThePictureAndCancelChangesNothing) {
  AppRig r;
  signed_in(r, 1);
  auto fake = std::make_unique<platform::FakeFileDialog>();
  auto* dialog = fake.get();
  r.files().set_dialog(std::move(fake));
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  r.app->main_window.dialogs.edit_channel_id = 5;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("emblem_upload", draw));
  ASSERT_TRUE(dialog->cancel());
  for (int i = 0; i < 5; ++i) r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::UploadChannelEmblem>().empty());
  EXPECT_FALSE(r.app->channel_list.forms.emblem_busy);
  ASSERT_TRUE(r.ui.click("emblem_upload", draw));
  ASSERT_TRUE(dialog->choose({small_png(r)}));
  std::vector<net::cmd::UploadChannelEmblem> up;
  ASSERT_TRUE(frames_until(r, [&] {
    auto got = r.drain_of<net::cmd::UploadChannelEmblem>();
    up.insert(up.end(), got.begin(), got.end());
    return !up.empty();
  }));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].channel_id, 5u);
}

TEST(SidebarApp, NoZenityShowsTheNotice) {
  AppRig r;
  signed_in(r, 1);
  tal_test::ScratchDir empty;
  tal_test::EnvOverride path("PATH", empty.path().string());
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  r.app->main_window.dialogs.edit_channel_id = 5;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("emblem_upload", draw));
  ASSERT_TRUE(frames_until(r, [&] { return r.app->main_window.notice.has_value(); }));
  EXPECT_EQ(*r.app->main_window.notice, "Окно выбора файла недоступно: нужен zenity");
  EXPECT_TRUE(r.drain_of<net::cmd::UploadChannelEmblem>().empty());
}

}  // namespace
