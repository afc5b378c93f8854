// The whole application object's frame under the layout audit: every
// demo state (the chat with a reply bar, an edit, a voice memo being
// recorded, the direct-message list and a conversation, each dialog open,
// the offline screen, the server picker and the login screen, the broadcast
// pickers and the region selection) at 720×480, 980×660, 1280×800 and
// 1920×1080 keeps every registered item inside the window and its panel,
// and no two items partly over each other; and every label drawn there is
// whole, or cut on purpose with "…" where a name keeps eight characters and
// its row's hover shows the whole name.

#include <gtest/gtest.h>

#include <functional>

#include "app/local_proxy/local_proxy.h"
#include "app_rig.h"
#include "fake_proxy_backend.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "layout_audit.h"
#include "ui/main_window/main_frame.h"
#include "ui/settings/settings_window.h"

namespace {

using testapp::AppRig;

constexpr std::uint64_t kPartnerAcc = 501;

// A lived-in channel: members with long names, a chat with a reply, a long
// line and a file, and direct messages.
void lived_in(state::State& s) {
  for (std::uint32_t i = 2; i <= 9; ++i) {
    messages::ChannelInfo c;
    c.id = i;
    c.name = i == 9 ? "Очень длинное название канала, которое не помещается в панель" : "Канал " + std::to_string(i);
    c.user_count = i;
    s.channel_list.push_back(c);
  }
  const char* nicks[] = {"Анна", "Борис", "Владислав Длиннофамильный-Двойной", "Галя"};
  for (std::uint64_t i = 0; i < 4; ++i) {
    messages::UserInfo u;
    u.user_id = i + 1;
    u.nickname = nicks[i];
    u.channel_id = 1;
    s.user_list.push_back(u);
  }
  s.append_line(state::ChatLine{"Борис", "Привет всем 👋 кто сегодня на связи?", {}, {}, 1'000, false});
  s.append_line(state::ChatLine{"Анна",
                                "Очень длинное сообщение без переносов, которое должно переноситься внутри своего пузыря и "
                                "никогда не вылезать за правый край колонки чата, как бы узко ни было окно",
                                {}, messages::ReplyTo{"Борис", "Привет всем 👋 кто сегодня на связи? И ещё длинный хвост цитаты"},
                                2'000, false});
  for (std::uint64_t ts = 3; ts <= 30; ++ts)
    s.append_line(state::ChatLine{"Галя", "Сообщение " + std::to_string(ts) + ": встречаемся у моста", {}, {}, ts * 1'000, false});
  messages::DmPeer p;
  p.acc = kPartnerAcc;
  p.nick = "Борис";
  p.online = true;
  p.last_body = "До встречи у моста, не опаздывай пожалуйста";
  p.last_ts = 5'000;
  p.unread = 2;
  s.dm_peers.push_back(p);
  auto& threads = s.dm_threads_mut();
  threads[kPartnerAcc] = {messages::DmLine{kPartnerAcc, "Привет! Как дела?", 4'000, std::nullopt},
                          messages::DmLine{0, "Отлично, скоро буду", 4'500, std::nullopt},
                          messages::DmLine{kPartnerAcc, "До встречи у моста, не опаздывай пожалуйста", 5'000, std::nullopt}};
}

struct DemoState {
  const char* name;
  std::function<void(AppRig&)> setup;  // after the sign-in; the frames follow
  // An item the state must show (an open menu's entry) from 980×660 up;
  // at 720×480 the row it opens from may lie below the list's view.
  const char* shown = nullptr;
  bool textures = false;  // pictures get textures (a GPU side that only counts)
};

const DemoState kDemoStates[] = {
    {"chat", [](AppRig&) {}},
    // Narrow (720), the side panels open one at a time from the narrow bar;
    // wider, the toggles are ignored.
    {"the channel panel opened", [](AppRig& r) { r.app->main_window.frame.narrow_channels_open = true; }},
    {"the members column opened", [](AppRig& r) { r.app->main_window.frame.narrow_members_open = true; }},
    {"reply bar", [](AppRig& r) {
       r.app->composer.reply_target = 2'000;
       r.app->composer.reply_quote = messages::ReplyTo{
           "Анна", "Очень длинное сообщение без переносов, которое должно переноситься внутри своего пузыря"};
     }},
    {"edit", [](AppRig& r) {
       r.app->composer.edit_target = 2'000;
       r.app->composer.composer_text = "Очень длинное сообщение без переносов, которое правят прямо сейчас и которое "
                                       "должно переноситься в поле ввода, а не обрезаться";
     }},
    {"direct-message list", [](AppRig& r) { r.app->dm.dm_list_open = true; }},
    {"direct-message conversation", [](AppRig& r) { r.app->dm.open_dm = kPartnerAcc; }},
    {"feedback dialog", [](AppRig& r) { r.app->main_window.dialogs.feedback_open = true; }},
    {"feedback dialog: a bug with a screenshot", [](AppRig& r) {
       r.app->main_window.dialogs.feedback_open = true;
       r.app->feedback.feedback_is_bug = true;
       r.app->feedback.feedback_text = "После переподключения пропадает звук трансляции, пока не перезайдёшь в канал";
       r.app->feedback.feedback_screenshot = std::vector<std::uint8_t>(100, 1);
     }, "feedback_shot_clear"},
    {"photo viewer, loading", [](AppRig& r) { r.app->main_window.media.photo_view = 77; }, "photo_loading"},
    {"full-screen video", [](AppRig& r) {
       auto t = std::make_shared<uictx::Texture>();
       t->width = 1280;
       t->height = 720;
       r.app->broadcast.video_textures[2] = ui::VideoPicture{t, 1280, 720};
       r.app->main_window.media.fullscreen_video = 2;
     }, "stream_sound#2"},
    {"video grid, three tiles", [](AppRig& r) {
       for (std::uint64_t id : {2, 3, 4}) {
         auto t = std::make_shared<uictx::Texture>();
         t->width = 1280;
         t->height = 720;
         r.app->broadcast.video_textures[id] = ui::VideoPicture{t, 1280, 720};
         r.app->broadcast.video_painted_at[id] = 1e9;  // uploaded just now, whatever the clock says
       }
     }, "chat_video_tile#4"},
    {"video grid, seven tiles with the own one", [](AppRig& r) {
       for (std::uint64_t id = 2; id <= 7; ++id) {
         auto t = std::make_shared<uictx::Texture>();
         t->width = id == 5 ? 720 : 1280;
         t->height = id == 5 ? 1280 : 720;
         r.app->broadcast.video_textures[id] = ui::VideoPicture{t, t->width, t->height};
         r.app->broadcast.video_painted_at[id] = 1e9;
       }
       auto own = std::make_shared<uictx::Texture>();
       own->width = 640;
       own->height = 480;
       r.app->broadcast.own_video_texture = own;
     }, "chat_video_tile#7"},
    {"broadcast source picker", [](AppRig& r) { r.app->broadcast.picker_open = true; }, "source_cancel"},
    {"window picker", [](AppRig& r) {
       r.app->main_window.media.window_picker = std::vector<ui::PickableWindow>{
           {0x1200007, "Терминал"},
           {0x1400002, "Карта местности — схема высот и подходов к мосту через реку, версия от вторника (копия)"},
           {0x1600001, "Браузер — Новости"}};
     }, "window_cancel"},
    {"window picker: more windows than its list shows", [](AppRig& r) {
       std::vector<ui::PickableWindow> list;
       for (std::uint64_t i = 0; i < 25; ++i) list.push_back({0x100 + i, "Окно приложения номер " + std::to_string(i)});
       r.app->main_window.media.window_picker = std::move(list);
     }, "window_cancel"},
    {"window picker: no windows", [](AppRig& r) {
       r.app->main_window.media.window_picker = std::vector<ui::PickableWindow>{};
     }, "window_cancel"},
    {"region selection with a rectangle dragged", [](AppRig& r) {
       r.app->main_window.media.region_picker =
           ui::RegionPickerState{nullptr, 1920, 1080, ui::ShotPoint{1440, 810}, ui::ShotPoint{480, 270}};
     }, "region_start"},
    {"create-channel dialog", [](AppRig& r) { r.app->main_window.dialogs.create_channel_open = true; },
     "channel_form_create"},
    {"create-room dialog", [](AppRig& r) { r.app->main_window.dialogs.create_room_channel = 1; }},
    {"PIN window", [](AppRig& r) { r.app->main_window.dialogs.pin_window_channel = 1; }},
    {"PIN window with its PIN", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) {
         s.channel_pin = state::ChannelPinInfo{"12345678", 1, state::system_wall_ms() + 2 * 3'600'000};
       });
       r.app->main_window.dialogs.pin_window_channel = 1;
     }, "pin_copy"},
    {"channel proxy window", [](AppRig& r) { r.app->main_window.dialogs.proxy_window_channel = 1; }},
    {"channel proxy window: an owner without a proxy", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) { s.user_list[0].is_admin = true; });
       r.app->open_channel_proxy_panel(2);
     }, "proxy_set_up"},
    {"channel proxy window: the owner's form after a bad port", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) { s.user_list[0].is_admin = true; });
       r.app->open_channel_proxy_panel(2);
       auto& f = r.app->main_window.dialogs.proxy_form;
       f.editing = true;
       f.host = "proxy.example";
       f.port_text = "80a";
       f.sharing = 2;
       f.sites_text = "video.example, com.example.video, chrome.exe";
       f.status = "Порт должен быть числом 1–65535";
     }, "proxy_host"},
    {"channel proxy window: the channel's proxy, the local proxy running", [](AppRig& r) {
       r.seams().proxy = testapp::fake_proxy_backend(std::make_shared<testapp::FakeProxyWorld>());
       r.seams().proxy_log = [](const std::string&) {};
       state::ChannelProxyState e;
       e.channel_id = 2;
       e.ver = 1;
       e.proxy_enabled = true;
       e.cfg.host = "proxy.example";
       e.cfg.port = 1080;
       e.cfg.login = "raid";
       e.cfg.apps = {"video.example", "com.example.video", "chrome.exe"};
       r.state->change_without_repaint([&](state::State& s) {
         s.user_list[0].is_admin = true;
         s.current_channel = 2;  // the channel's proxy is kept for the channel the user is in
         s.channel_proxy = e;
       });
       r.app->open_channel_proxy_panel(2);
       (void)r.app->show_local_proxy(r.app->local_proxy.apply(e));
     }, "proxy_route"},
    {"edit-channel dialog", [](AppRig& r) { r.app->main_window.dialogs.edit_channel_id = 1; }},
    {"roles editor", [](AppRig& r) { r.app->main_window.dialogs.roles_editor = 1; }},
    {"password prompt", [](AppRig& r) { r.app->main_window.dialogs.password_prompt_channel = 2; }},
    {"media gallery", [](AppRig& r) { r.app->main_window.dialogs.gallery_open = true; }},
    {"poll draft", [](AppRig& r) { r.app->main_window.dialogs.poll_draft = ui::PollDraft{"Куда идём?", {"К мосту", "В штаб"}}; }},
    {"settings window", [](AppRig& r) { r.app->settings_open = true; }, "settings_tab#10"},
    {"settings window: microphone with VOX", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 1;
       r.app->settings.vox_enabled = true;
     }, "settings_tab#1"},
    {"settings window: notifications", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 7;
     }, "notify_dnd_in_call"},
    {"settings window: broadcast", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 4;
       r.app->settings.stream_quality = 5;
     }, "stream_quality"},
    {"settings window: chat", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 8;
     }, "chat_photos"},
    {"settings window: controls with a refusal", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 5;
       r.app->settings.mute_key = "ControlRight";
       r.app->settings.deafen_key = "F8";
       r.app->keys.capture().message = "«ControlRight» уже занята другой функцией";
     }, "hotkey_reset#2"},
    {"settings window: controls capturing", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 5;
       r.app->keys.capture().start(hotkey::CaptureTarget::Mute);
       r.app->keys.capture().armed = true;
     }, "hotkey_change#1"},
    {"settings window: overlay", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 6;
       r.app->settings.overlay_enabled = true;
     }, "overlay_reset_tiles"},
    {"settings window: account signed in", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 9;
     }, "account_logout"},
    {"settings window: account signed out", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) {
         s.account_email.reset();
         s.account_error = "Неверная почта или пароль, попробуй ещё раз";
       });
       r.app->login.email = "anna@mail.test";
       r.app->login.password = "коротки";
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 9;
     }, "account_site_login"},
    {"settings window: account offline", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) {
         s.account_email.reset();
         s.conn_status = state::ConnStatus::failed("сервер не отвечает");
       });
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 9;
     }, "account_offline_line"},
    {"settings window: profile", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 2;
       r.app->settings.bio = "Очень длинный рассказ о себе, который не помещается в одну строку карточки профиля";
       r.app->settings.ui_scale = 1.25f;
       r.app->files.set_avatar({}, "");
     }, "ui_scale_reset", true},
    {"settings window: feedback", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 3;
     }, "open_feedback"},
    {"settings window: about", [](AppRig& r) {
       r.app->settings_open = true;
       r.app->settings_ui.settings_tab = 10;
     }, "developer_link"},
    {"participant menu", [](AppRig& r) {
       // An admin's menu for a member, with the moderation rows.
       r.state->change_without_repaint([](state::State& s) { s.user_list[0].is_admin = true; });
       r.frame();
       r.frame();
       r.ui.right_click("member#2", [&r] { r.app->update(r.ui.ctx()); });
     },
     "pm:Кикнуть"},
    {"room menu", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) {
         s.user_list[0].is_admin = true;
         messages::RoomInfo room;
         room.id = 5;
         room.parent = 1;
         room.name = "Временная комната с длинным названием";
         room.temp = true;
         room.voice = true;
         s.room_list.push_back(room);
       });
       r.frame();
       r.frame();
       r.ui.right_click("room#5", [&r] { r.app->update(r.ui.ctx()); });
     },
     "menu:Удалить комнату"},
    {"returning to a channel", [](AppRig& r) {
       // The chat's foot says where the reconnect takes us back; a long
       // name wraps there instead of running into the members column.
       r.state->change_without_repaint([](state::State& s) {
         state::DesiredChannel d;
         d.channel_id = 9;
         d.channel_name = "Очень длинное название канала, куда мы возвращаемся после обрыва";
         s.desired = d;
       });
     }},
    {"channel with roles", [](AppRig& r) {
       // The members column's own role and wave pickers under the squad
       // block: they stay inside the column however narrow it is.
       r.state->change_without_repaint([](state::State& s) {
         s.channel_roles[1] = {messages::RoleDef{"Командир отделения", 1, ""}, messages::RoleDef{"Связист", 3, ""}};
       });
     }},
    {"confirmation", [](AppRig& r) { r.app->main_window.pending_confirm = ui::confirm::LeaveChannel{true, 1, "Лобби"}; }},
    {"offline screen", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting("попытка 2"); });
     }},
    {"server picker", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::failed("сервер не отвечает"); });
     }},
    {"login screen", [](AppRig& r) {
       r.state->change_without_repaint([](state::State& s) { s.account_email.reset(); });
     }},
};

struct Size {
  float w, h;
};
constexpr Size kSizes[] = {{720, 480}, {980, 660}, {1280, 800}, {1920, 1080}};

std::string size_name(Size s) { return std::to_string(int(s.w)) + "x" + std::to_string(int(s.h)); }

// The text check of the frame just drawn: every label whole (or a field's
// scrolled text), a cut name keeping eight characters; and each cut name's
// row, hovered, shows the whole name in its tooltip.
void audit_texts(AppRig& r) {
  r.ui.ctx().make_current();
  const auto runs = testui::text_runs();
  const auto faults = testui::audit_text(runs, r.ui.ctx().items());
  EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
  const auto cuts = testui::cut_names(runs, r.ui.ctx().items());
  for (std::size_t i = 0; i < cuts.size() && i < 4; ++i) {
    const auto& cut = cuts[i];
    SCOPED_TRACE(cut.item + " \"" + cut.shown + "\"");
    const std::string kept = cut.shown.substr(0, cut.shown.size() - std::string_view("…").size());
    auto draw = [&r] { r.app->update(r.ui.ctx()); };
    // The pointer over the cut text itself (the row's centre may be another part).
    ASSERT_TRUE(r.ui.hover(cut.item, draw));
    r.ui.move_pointer(cut.shown_rect.cx() - cut.item_rect.cx(), cut.shown_rect.cy() - cut.item_rect.cy());
    r.frame();
    r.frame();
    r.ui.ctx().make_current();
    // Under a dialog, a menu or a modal the row takes no hover: nothing to ask of it.
    const ImGuiWindow* under = GImGui->HoveredWindow;
    const auto* row = [&]() -> const uictx::ItemRegistry::Item* {
      for (const auto& i : r.ui.ctx().items().all())
        if (i.label == cut.item) return &i;
      return nullptr;
    }();
    if (!under || !row || row->place.window != under->Name || GImGui->OpenPopupStack.Size > 0) continue;
    bool whole = false;
    for (const auto& run : testui::text_runs())
      if (run.window.rfind("##Tooltip", 0) == 0 && run.text.rfind(kept, 0) == 0 && run.text.size() > kept.size())
        whole = true;
    EXPECT_TRUE(whole) << "no tooltip shows the whole name";
  }
}

// Every demo state at one size; one test per size, since each is a minute
// or more under the sanitizers and four of them share the cores instead of
// holding the end of the run. (Plain names: ctest keeps no cost for a
// parameterised test's "a/b" name, and would start it last.)
void audit_every_demo_state(Size size) {
  for (const DemoState& demo : kDemoStates) {
    SCOPED_TRACE(std::string(demo.name) + " at " + size_name(size));
    AppRig r(size.w, size.h, false, demo.textures);
    r.sign_in_to_lobby(lived_in);
    demo.setup(r);
    for (int i = 0; i < 6; ++i) r.frame();
    const auto faults = testui::audit_layout(r.ui.ctx().items(), size.w, size.h);
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    EXPECT_GT(r.ui.ctx().items().size(), 3u) << "the frame drew nearly nothing";
    if (demo.shown && size.h > 480) {
      // Drawn, and in its window's view, not below it where only a scroll
      // would bring it.
      const uictx::ItemRegistry::Item* shown = nullptr;
      for (const auto& i : r.ui.ctx().items().all())
        if (i.label == demo.shown) shown = &i;
      EXPECT_TRUE(shown) << demo.shown << "\n" << r.ui.ctx().items().to_text();
      if (shown) {
        EXPECT_TRUE(shown->rect.cy() > shown->place.box.y0 && shown->rect.cy() < shown->place.box.y1)
            << demo.shown << " lies outside its window's view " << shown->place.box.y0 << "–" << shown->place.box.y1;
      }
    }
    audit_texts(r);
  }
}

// Just wide enough for the wide layout, its side panels at their least
// widths hold their names, tabs and headings whole; a point narrower, the
// narrow layout holds them with either panel open.
TEST(LayoutAuditApp, AtTheNarrowLayoutsEdgeEveryLabelReadsWhole) {
  for (const float w : {ui::kNarrowBelow, ui::kNarrowBelow - 1}) {
    for (int open = 0; open < 3; ++open) {
      SCOPED_TRACE(testing::Message() << w << " wide, panel " << open);
      AppRig r(w, 520);
      r.sign_in_to_lobby(lived_in);
      r.app->main_window.frame.narrow_channels_open = open == 1;
      r.app->main_window.frame.narrow_members_open = open == 2;
      for (int i = 0; i < 6; ++i) r.frame();
      EXPECT_EQ(r.ui.ctx().items().find("narrow_channels").has_value(), w < ui::kNarrowBelow);
      EXPECT_TRUE(r.ui.ctx().items().find("voice_bar").has_value());
      const auto faults = testui::audit_layout(r.ui.ctx().items(), w, 520);
      EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
      audit_texts(r);
    }
  }
}

TEST(LayoutAuditApp, EveryDemoStateAt720x480KeepsItsItemsInsideAndApart) { audit_every_demo_state(kSizes[0]); }
TEST(LayoutAuditApp, EveryDemoStateAt980x660KeepsItsItemsInsideAndApart) { audit_every_demo_state(kSizes[1]); }
TEST(LayoutAuditApp, EveryDemoStateAt1280x800KeepsItsItemsInsideAndApart) { audit_every_demo_state(kSizes[2]); }
TEST(LayoutAuditApp, EveryDemoStateAt1920x1080KeepsItsItemsInsideAndApart) { audit_every_demo_state(kSizes[3]); }

// A memo is recorded while its button is held: the timer joins the row,
// which keeps the entry and the send button inside the column.
TEST(LayoutAuditApp, RecordingAVoiceMemoKeepsTheComposerRowInside) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby(lived_in);
    auto draw = [&] { r.app->update(r.ui.ctx()); };
    ASSERT_TRUE(r.ui.press("memo_button", draw));
    for (int i = 0; i < 4; ++i) r.frame();
    EXPECT_TRUE(r.app->files.memo_recording());
    EXPECT_TRUE(r.ui.ctx().items().find("memo_timer").has_value());
    const auto faults = testui::audit_layout(r.ui.ctx().items(), size.w, size.h);
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    r.ui.release(draw);
  }
}

// The ImGui window of a panel or list by its own id, among the frame's
// children of the main window ("parent/id_XXXXXXXX").
ImGuiWindow* child_window(AppRig& r, const std::string& id) {
  r.ui.ctx().make_current();
  const std::string part = "/" + id + "_";
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find(part) != std::string_view::npos && w->Active) return w;
  return nullptr;
}

// The first drawn row of a list (a row scrolled out of view is not drawn).
std::string first_row(AppRig& r, const std::string& prefix) {
  for (const auto& i : r.ui.ctx().items().all())
    if (i.label.rfind(prefix, 0) == 0) return i.label;
  return {};
}

// At the window's least width (720) the wide layout's side panels give way
// so that the chat column keeps its least width: the composer row, from the
// paper clip to the send button, spans most of it and the entry is wide
// enough to type in.
TEST(LayoutAuditApp, AtTheLeastWindowWidthTheChatColumnKeepsItsWidth) {
  AppRig r(720, 480);
  r.sign_in_to_lobby(lived_in);
  const auto& items = r.ui.ctx().items();
  const auto attach = items.find("composer_attach"), send = items.find("composer_send"), entry = items.find("composer_text");
  ASSERT_TRUE(attach && send && entry);
  const ImGuiWindow* chat = child_window(r, "chat");
  ASSERT_TRUE(chat);
  EXPECT_GE(chat->Size.x, ui::kChatMinWidth);
  // The row spans the composer's panel, its paddings aside.
  const auto& place = [&]() -> const uictx::ItemPlace& {
    for (const auto& i : items.all())
      if (i.label == "composer_send") return i.place;
    return items.all().front().place;
  }();
  EXPECT_GE(send->x1 - attach->x0, place.box.x1 - place.box.x0 - 2 * ImGui::GetStyle().WindowPadding.x - 1);
  EXPECT_GE(entry->x1 - entry->x0, 100);
  EXPECT_LE(send->x1, 720);
}

// A reply to a long message: its quote is cut so that the × stays at the
// row's end inside the column, where a click cancels the reply.
TEST(LayoutAuditApp, TheReplyBarsCrossStaysInsideAndCancels) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby(lived_in);
    r.app->composer.reply_target = 2'000;
    r.app->composer.reply_quote = messages::ReplyTo{"Анна", std::string(40, 'x') + " очень длинная цитата без конца и края"};
    for (int i = 0; i < 3; ++i) r.frame();
    const uictx::ItemRegistry::Item* cross = nullptr;
    for (const auto& i : r.ui.ctx().items().all())
      if (i.label == "reply_bar_close") cross = &i;
    ASSERT_TRUE(cross);
    EXPECT_LE(cross->rect.x1, std::min(size.w, cross->place.box.x1) + 1) << "the × lies past the column's end";
    ASSERT_TRUE(r.ui.click("reply_bar_close", [&] { r.app->update(r.ui.ctx()); }));
    r.frame();
    EXPECT_FALSE(r.app->composer.reply_target.has_value());
  }
}


// Only the lists scroll: the side panels around them have no scroll bar of
// their own, and a wheel turn over a list never moves the panel (the PIN
// field and the search keep their place), also once the list is at its end.
TEST(LayoutAuditApp, OnlyTheListsScrollAndTheSidePanelsHaveNoScrollBar) {
  for (const Size size : {kSizes[1], kSizes[2], kSizes[3]}) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby(lived_in);
    for (int i = 0; i < 3; ++i) r.frame();
    for (const char* panel : {"channels", "channel_list_area", "users", "members_body"}) {
      SCOPED_TRACE(panel);
      const ImGuiWindow* w = child_window(r, panel);
      ASSERT_TRUE(w);
      EXPECT_FALSE(w->ScrollbarY) << "content " << w->ContentSize.y << " in " << w->Size.y;
      EXPECT_FALSE(w->ScrollbarX);
    }
    ASSERT_TRUE(child_window(r, "channel_rows"));
    ASSERT_TRUE(child_window(r, "roster_scroll"));
    const auto pin = r.ui.ctx().items().find("pin_input");
    ASSERT_TRUE(pin);
    for (const float dy : {-10.0f, -10.0f, 10.0f}) {
      ASSERT_TRUE(r.ui.wheel(first_row(r, "channel#"), dy, [&] { r.app->update(r.ui.ctx()); }));
      EXPECT_EQ(child_window(r, "channels")->Scroll.y, 0.0f);
      EXPECT_EQ(child_window(r, "channel_list_area")->Scroll.y, 0.0f);
      const auto now = r.ui.ctx().items().find("pin_input");
      ASSERT_TRUE(now);
      EXPECT_EQ(now->y0, pin->y0) << "the PIN field moved with the wheel";
      ASSERT_TRUE(r.ui.wheel(first_row(r, "member#"), dy, [&] { r.app->update(r.ui.ctx()); }));
      EXPECT_EQ(child_window(r, "users")->Scroll.y, 0.0f);
      EXPECT_EQ(child_window(r, "members_body")->Scroll.y, 0.0f);
    }
  }
}

// The roster in a crowded channel: its own list (the column itself never
// scrolls) shows at least four whole member rows at 980×660 and five from
// 1280×800 up, and the parts above and below it (heading, squad block,
// online count, invite button) leave it near half the column or more
// rather than a sliver.
TEST(LayoutAuditApp, TheRosterShowsFourWholeRowsAt980x660AndFiveAbove) {
  for (const Size size : {kSizes[1], kSizes[2], kSizes[3]}) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby([](state::State& s) {
      lived_in(s);
      for (std::uint64_t i = 5; i <= 14; ++i) {
        messages::UserInfo u;
        u.user_id = i;
        u.nickname = "Боец " + std::to_string(i);
        u.channel_id = 1;
        s.user_list.push_back(u);
      }
    });
    for (int i = 0; i < 4; ++i) r.frame();
    const ImGuiWindow* roster = child_window(r, "roster_scroll");
    const ImGuiWindow* column = child_window(r, "users");
    ASSERT_TRUE(roster && column);
    EXPECT_FALSE(child_window(r, "members_body")->ScrollbarY);
    int whole = 0;
    std::string rows;
    for (const auto& i : r.ui.ctx().items().all()) {
      if (i.label.rfind("member#", 0) != 0) continue;
      rows += i.label + " " + std::to_string(int(i.rect.y0)) + "–" + std::to_string(int(i.rect.y1)) + "\n";
      if (i.rect.y0 >= roster->InnerClipRect.Min.y - 1 && i.rect.y1 <= roster->InnerClipRect.Max.y + 1) ++whole;
    }
    EXPECT_GE(whole, size.h < 700 ? 4 : 5) << "the roster's view " << roster->InnerClipRect.Min.y << "–" << roster->InnerClipRect.Max.y
                        << " in the column " << column->Pos.y << "–" << column->Pos.y + column->Size.y << "\n"
                        << rows << r.ui.ctx().items().to_text();
    EXPECT_GE(roster->Size.y, 0.45f * column->Size.y);
  }
}

// The broadcast dialogs fit the window at every size without a scroll bar
// of their own: a long window list scrolls inside its area, which gives up
// height in a short main window, and the region's picture is fitted to it.
TEST(LayoutAuditApp, TheBroadcastDialogsFitWithoutAScrollBarOfTheirOwn) {
  struct Dialog {
    const char* title;  // the window's title text
    std::function<void(AppRig&)> open;
    const char* last;   // the item at its foot
  };
  const Dialog dialogs[] = {
      {"Трансляция", [](AppRig& r) { r.app->broadcast.picker_open = true; }, "source_cancel"},
      {"Окно для трансляции", [](AppRig& r) {
         std::vector<ui::PickableWindow> list;
         for (std::uint64_t i = 0; i < 25; ++i) list.push_back({0x100 + i, "Окно приложения номер " + std::to_string(i)});
         r.app->main_window.media.window_picker = std::move(list);
       }, "window_cancel"},
      {"Область экрана", [](AppRig& r) {
         r.app->main_window.media.region_picker =
             ui::RegionPickerState{nullptr, 1920, 1080, ui::ShotPoint{100, 100}, ui::ShotPoint{900, 700}};
       }, "region_cancel"},
  };
  for (const Size size : kSizes) {
    for (const Dialog& d : dialogs) {
      SCOPED_TRACE(std::string(d.title) + " at " + size_name(size));
      AppRig r(size.w, size.h);
      r.sign_in_to_lobby(lived_in);
      d.open(r);
      for (int i = 0; i < 4; ++i) r.frame();
      r.ui.ctx().make_current();
      const ImGuiWindow* dialog = nullptr;
      for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
            std::string_view(w->Name).find(std::string(" ") + d.title + "###") != std::string_view::npos)
          dialog = w;
      ASSERT_TRUE(dialog);
      EXPECT_FALSE(dialog->ScrollbarY) << "content " << dialog->ContentSize.y << " in " << dialog->Size.y;
      EXPECT_FALSE(dialog->ScrollbarX) << "content " << dialog->ContentSize.x << " in " << dialog->Size.x;
      EXPECT_GE(dialog->Pos.y, 0.0f);
      EXPECT_LE(dialog->Pos.y + dialog->Size.y, size.h);
      const auto last = r.ui.ctx().items().find(d.last);
      ASSERT_TRUE(last);
      EXPECT_LE(last->y1, dialog->Pos.y + dialog->Size.y);
    }
  }
}

// The chat's fixed bands (the voice-off warning, the pinned strip) hold
// their row without a scroll bar of their own at every size, and the
// warning's button stays whole inside the band.
TEST(LayoutAuditApp, TheChatsBandsHaveNoScrollBar) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby([](state::State& s) {
      lived_in(s);
      s.pinned.push_back(messages::PinnedMsg{2'000, "Анна", "Очень длинное сообщение без переносов, которое закрепили"});
    });
    for (int i = 0; i < 3; ++i) r.frame();
    for (const char* band : {"voice_off_bar", "pinned_bar"}) {
      SCOPED_TRACE(band);
      const ImGuiWindow* w = child_window(r, band);
      ASSERT_TRUE(w);
      EXPECT_FALSE(w->ScrollbarY) << "content " << w->ContentSize.y << " in " << w->Size.y;
      EXPECT_FALSE(w->ScrollbarX) << "content " << w->ContentSize.x << " in " << w->Size.x;
    }
    const auto on = r.ui.ctx().items().find("voice_on");
    ASSERT_TRUE(on);
    const ImGuiWindow* w = child_window(r, "voice_off_bar");
    EXPECT_GE(on->y0, w->Pos.y);
    EXPECT_LE(on->y1, w->Pos.y + w->Size.y);
    EXPECT_LE(on->x1, w->Pos.x + w->Size.x);
  }
}

// At the least window (720×480, the narrow layout, a side panel opened from
// the narrow bar) the fixed rows above a list leave it less than two rows:
// the column then scrolls as one, with one scroll bar, and the wheel brings
// the list's rows into view.
TEST(LayoutAuditApp, AShortColumnScrollsAsOneAndItsRowsComeIntoView) {
  struct Column {
    const char* panel;   // the part that scrolls as one
    const char* list;    // the list's own scroll area, not drawn then
    const char* row;     // the list's rows
    bool channels;       // the narrow bar's channel panel, else its members column
  };
  for (const Column c : {Column{"channel_list_area", "channel_rows", "channel#", true},
                         Column{"members_body", "roster_scroll", "member#", false}}) {
    SCOPED_TRACE(c.panel);
    AppRig r(720, 480);
    r.sign_in_to_lobby(lived_in);
    r.app->main_window.frame.narrow_channels_open = c.channels;
    r.app->main_window.frame.narrow_members_open = !c.channels;
    for (int i = 0; i < 3; ++i) r.frame();
    auto draw = [&] { r.app->update(r.ui.ctx()); };
    EXPECT_FALSE(child_window(r, c.list)) << "a list with its own scroll bar inside a scrolling panel";
    ImGuiWindow* w = child_window(r, c.panel);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->ScrollbarY) << "content " << w->ContentSize.y << " in " << w->Size.y;
    // A row is in view once its upper half is (the list clipper also
    // draws a row just past the view's foot).
    auto row_in_view = [&] {
      const ImGuiWindow* now = child_window(r, c.panel);
      for (const auto& item : r.ui.ctx().items().all())
        if (item.label.rfind(c.row, 0) == 0 && item.rect.cy() < now->InnerRect.Max.y) return true;
      return false;
    };
    const bool in_view_at_first = row_in_view();
    for (int i = 0; i < 20 && !row_in_view(); ++i) {
      // Over whatever of the column is in view.
      std::string over;
      for (const auto& item : r.ui.ctx().items().all())
        if (item.place.window.find(std::string("/") + c.panel + "_") != std::string::npos &&
            item.rect.cy() > item.place.box.y0 && item.rect.cy() < item.place.box.y1)
          over = item.label;
      ASSERT_FALSE(over.empty());
      ASSERT_TRUE(r.ui.wheel(over, -10.0f, draw));
    }
    EXPECT_TRUE(row_in_view()) << "the wheel never brought a row into view";
    // A row already in view at first needs no wheel (the narrow channel
    // panel's PIN row leaves room for one).
    if (!in_view_at_first) EXPECT_GT(child_window(r, c.panel)->Scroll.y, 0.0f);
    const auto faults = testui::audit_layout(r.ui.ctx().items(), 720, 480);
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
  }
}

// A file card just sent lands at the list's end and the list follows it
// down, as it does for a text line: the view ends at the list's end once the
// card has its height.
TEST(LayoutAuditApp, TheListMovesDownToAFileCardJustSent) {
  for (const Size size : {Size{720, 480}, Size{980, 660}}) {
    SCOPED_TRACE(size_name(size));
    AppRig r(size.w, size.h);
    r.sign_in_to_lobby(lived_in);
    for (int i = 0; i < 4; ++i) r.frame();
    const ImGuiWindow* list = child_window(r, "chat_scroll");
    ASSERT_TRUE(list);
    ASSERT_GT(list->ScrollMax.y, 0.0f) << "the list must be longer than its view";
    EXPECT_EQ(list->Scroll.y, list->ScrollMax.y);
    r.state->change_without_repaint([](state::State& s) {
      state::ChatFile f;
      f.file_id = 77;
      f.name = "голосовое_очень_длинное_имя_файла.wav";
      f.kind = messages::FileKind::Other;
      f.size = 2'880'044;
      s.append_line(state::ChatLine{"Анна", "", f, {}, 40'000, false});
    });
    for (int i = 0; i < 6; ++i) r.frame();
    list = child_window(r, "chat_scroll");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Scroll.y, list->ScrollMax.y) << "the view stopped short of the card";
    const auto card = r.ui.ctx().items().find(first_row(r, "voice:"));
    ASSERT_TRUE(card) << "the card is not drawn";
    EXPECT_LE(card->y1, list->InnerRect.Max.y + 1);
  }
}

}  // namespace

namespace {

// The top-level ImGui window whose name holds `part` ("###settings_window").
ImGuiWindow* top_window(AppRig& r, const std::string& part) {
  r.ui.ctx().make_current();
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) && std::string_view(w->Name).find(part) != std::string_view::npos)
      return w;
  return nullptr;
}

const uictx::ItemRegistry::Item* item_named(AppRig& r, const std::string& label) {
  const uictx::ItemRegistry::Item* found = nullptr;
  for (const auto& i : r.ui.ctx().items().all())
    if (i.label == label) found = &i;
  return found;
}

// Forms are as tall as what they hold, up to the window, and scroll inside
// a smaller one: the feedback form's "Отправить", the proxy owner's
// "Сохранить" and the attachment's "Отправить" lie inside their window's
// view where the display holds the form, with no more than a margin of
// empty space under them; in a display too short (720×480, the proxy
// form) the window keeps inside the display and its scroll reaches them.
TEST(LayoutAuditApp, FormsFitTheirContentAndScrollInsideAShortDisplay) {
  struct Form {
    const char* name;
    const char* window;  // a part of the top-level window's name
    const char* last;    // the form's last button
    std::function<void(AppRig&)> open;
  };
  const Form forms[] = {
      {"feedback", "ОБРАТНАЯ СВЯЗЬ", "feedback_send", [](AppRig& r) { r.app->main_window.dialogs.feedback_open = true; }},
      {"proxy owner's form", "ПРОКСИ КАНАЛА", "proxy_save", [](AppRig& r) {
         r.state->change_without_repaint([](state::State& s) { s.user_list[0].is_admin = true; });
         r.app->open_channel_proxy_panel(2);
         r.app->main_window.dialogs.proxy_form.editing = true;
       }},
      {"attachment, a document", "ВЛОЖЕНИЕ", "attachment_send", [](AppRig& r) {
         ui::FileDraft d;
         d.path = "/home/anna/отчёт.pdf";
         d.size = 1000;
         r.app->files.offer_draft(std::move(d));
       }},
  };
  for (const Size size : kSizes) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.name) + " at " + size_name(size));
      AppRig r(size.w, size.h);
      r.sign_in_to_lobby(lived_in);
      form.open(r);
      for (int i = 0; i < 8; ++i) r.frame();
      ImGuiWindow* w = top_window(r, form.window);
      ASSERT_TRUE(w);
      EXPECT_GE(w->Pos.y, -1.0f);
      EXPECT_LE(w->Pos.y + w->Size.y, size.h + 1) << "the form runs past the display's foot";
      const bool scrolls = w->ScrollMax.y > 0;
      if (scrolls) {
        // Too short for it: the wheel over the form scrolls it to its last button.
        const std::string any = "dialog:" + std::string(w->Name).substr(std::string(w->Name).find("###") + 3);
        for (int turn = 0; turn < 12; ++turn) ASSERT_TRUE(r.ui.wheel(any, -5, [&r] { r.app->update(r.ui.ctx()); }));
        r.frame();
      }
      const auto* last = item_named(r, form.last);
      ASSERT_TRUE(last) << r.ui.ctx().items().to_text();
      EXPECT_GE(last->rect.y0, last->place.box.y0 - 1);
      EXPECT_LE(last->rect.y1, last->place.box.y1 + 1) << form.last << " lies below the window's view";
      if (!scrolls) {
        // No large empty area under the last button.
        EXPECT_LE(w->Pos.y + w->Size.y - last->rect.y1, 40) << "empty space under " << form.last;
      } else {
        w = top_window(r, form.window);
        ASSERT_TRUE(w);
        EXPECT_GE(w->Size.y, size.h - 2 * 20 - 2) << "a scrolling form takes the display's height";
      }
    }
  }
}

// The settings window is as tall as its section or its list of sections,
// not the whole display: a short section (about) gives a window shorter
// than the largest height, a long one (the microphone's) a taller window.
TEST(LayoutAuditApp, TheSettingsWindowIsAsTallAsItsSection) {
  auto height_of = [](std::uint8_t tab) {
    AppRig r(1920, 1080);
    r.sign_in_to_lobby(lived_in);
    r.app->settings_open = true;
    r.app->settings_ui.settings_tab = tab;
    for (int i = 0; i < 8; ++i) r.frame();
    ImGuiWindow* w = top_window(r, "###settings_window");
    EXPECT_TRUE(w);
    return w ? w->Size.y : 0.0f;
  };
  const float about = height_of(10), notifications = height_of(7), profile = height_of(2);
  const float most = ui::settings_max_height(1080);
  EXPECT_LT(about, most - 100) << "a short section in a display-tall window";
  EXPECT_LT(notifications, most - 100);
  EXPECT_GT(profile, about) << "the profile's section is longer than the about one";
  EXPECT_LE(profile, most + 1);
}

}  // namespace
