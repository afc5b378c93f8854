#include "scenario/demo_scenarios.h"

#include <tuple>
#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/local_proxy/local_proxy.h"
#include "files/png_codec.h"
#include "imgui.h"
#include "net/base/runtime_names.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "uictx/colour.h"
#include "uictx/viewports.h"

namespace scenario {

namespace {

struct AppDemo {
  std::unique_ptr<app::App> app;
  net::Receiver<net::NetCommand> commands;  // kept so sends are accepted
};

// The demo's variants: the main layout as it is, with two banners, a dialog
// and a confirmation over it, the channel sidebar's kinds of rows, the
// offline screen (tall or compact), a camera broadcast with its preview and
// the broadcast source picker open, the same camera full screen, the
// region picker over a made-up desktop with a region dragged, the source
// picker alone, or the window picker with a few windows (one of a long
// title).
// Login: the login screen with a site-login offer code. Header: the
// channel header in a themed channel with a stored proxy, unread direct
// messages and two members typing.
// Dm: a direct-message conversation with an online partner in the centre.
// Password: the password prompt of a private channel after the server
// refused the typed password. Video: the video grid above the chat with
// the own camera tile and another member's stream.
enum class AppVariant {
  Main, Busy, Sidebar, Offline, OfflineCompact, ServersError, Media, Fullscreen, Region, Login, Header, HeaderProxy, Dm,
  DmUndelivered, ProxyB, ProxyC, ProxyD, SourcePicker, WindowPicker, Password, Video, Cards, Plain, Feedback,
  Attachment
};

// A made-up 1920 × 1080 desktop for the region picker: a dark blue
// gradient, a task bar and three windows with title bars.
platform::RgbImage demo_desktop() {
  platform::RgbImage img;
  img.width = 1920;
  img.height = 1080;
  img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      put(x, y, static_cast<std::uint8_t>(20 + x * 40 / img.width), static_cast<std::uint8_t>(40 + y * 60 / img.height), 110);
  auto rect = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r, std::uint8_t g,
                  std::uint8_t b) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) put(x, y, r, g, b);
  };
  rect(0, 1040, 1920, 1080, 30, 30, 36);  // the task bar
  struct Win {
    std::uint32_t x0, y0, x1, y1;
    std::uint8_t r, g, b;
  };
  for (const Win w : {Win{120, 100, 900, 620, 236, 236, 240}, Win{700, 300, 1500, 900, 50, 54, 64},
                      Win{1300, 140, 1800, 500, 250, 250, 220}}) {
    rect(w.x0, w.y0, w.x1, w.y1, w.r, w.g, w.b);
    rect(w.x0, w.y0, w.x1, w.y0 + 32, 70, 90, 140);  // its title bar
  }
  return img;
}

bool proxy_window_variant(AppVariant v) {
  return v == AppVariant::ProxyB || v == AppVariant::ProxyC || v == AppVariant::ProxyD;
}


// A camera that shows colour bars: one frame in its preview slot, as a
// capture thread leaves it, so the preview goes the real way (slot, upload,
// window).
class ColourBarsWorker final : public app::BroadcastWorker {
 public:
  static constexpr std::uint32_t kWidth = 320, kHeight = 180;
  static constexpr std::uint8_t kBars[4][3] = {{255, 0, 255}, {0, 255, 255}, {255, 255, 0}, {40, 40, 40}};
  ColourBarsWorker() {
    video::PreviewFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.seq = 1;
    f.rgb.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const auto* c = kBars[x * 4 / kWidth];
        std::copy(c, c + 3, &f.rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]);
      }
    slot_->frame = std::move(f);
  }
  void stop() override {}
  std::shared_ptr<video::PreviewSlot> preview() const override { return slot_; }

 private:
  std::shared_ptr<video::PreviewSlot> slot_ = std::make_shared<video::PreviewSlot>();
};
// The sidebar demo: a private channel kept in the scope, an own one, the
// favourite, unread marks, the current channel's rooms (one temporary, one
// current) and a saved channel the server does not list.
void sidebar_state(state::State& s) {
  s.channel_list.clear();
  s.own_account = 70;
  auto add = [&](std::uint32_t id, const char* name, bool priv, std::optional<std::uint64_t> owner, std::uint32_t users) {
    messages::ChannelInfo c;
    c.id = id;
    c.name = name;
    c.has_password = priv;
    c.owner = owner;
    c.user_count = users;
    s.channel_list.push_back(c);
  };
  add(1, "Лобби", false, std::nullopt, 12);
  add(2, "Штаб", false, std::nullopt, 4);
  add(3, "Тайный совет", true, 99, 2);
  add(4, "Моя мастерская", false, 70, 1);
  add(5, "Рейд по средам", false, std::nullopt, 0);
  add(6, "Очень длинное название канала, которое не помещается", false, std::nullopt, 7);
  auto room = [&](std::uint32_t id, const char* name, bool voice, bool temp, std::uint64_t expires, std::uint32_t users) {
    messages::RoomInfo r;
    r.id = id;
    r.parent = 2;
    r.name = name;
    r.voice = voice;
    r.temp = temp;
    r.expires_at = expires;
    r.user_count = users;
    s.room_list.push_back(r);
  };
  const std::uint64_t now = state::system_wall_ms();
  room(21, "Оперативная", true, false, 0, 3);
  room(22, "Разбор полётов", true, true, now + 5 * 60'000, 1);
  room(23, "Заметки", false, true, now + 3 * 86'400'000ull, 0);
  s.current_channel = 21;
  s.channel_activity = {{5, 10}, {23, 4}};
  // The servers section of the narrow layout: a LAN server, public servers
  // at three latencies, and the current one listed but not answering.
  auto servers = demo_servers();
  s.lan_servers = std::move(servers.lan);
  s.server_list = std::move(servers.listed);
}

void header_state(state::State& s) {
  s.channel_list[1].name = "Штаб рейда";
  s.channel_list[1].has_password = true;
  s.channel_themes[2] = 2;
  state::ChannelProxyState p;
  p.channel_id = 2;
  p.cfg.host = "198.51.100.1";
  p.cfg.port = 1080;
  s.channel_proxy = p;
  for (std::uint32_t unread : {2u, 3u}) {
    messages::DmPeer d;
    d.acc = 100 + unread;
    d.nick = "Друг " + std::to_string(unread);
    d.unread = unread;
    s.dm_peers.push_back(d);
  }
  // Typing entries for an hour, so every frame of the scenario shows them.
  const std::uint64_t until = state::system_wall_ms() + 3'600'000;
  s.typing[5] = state::TypingEntry{"Анна", until};
  s.typing[6] = state::TypingEntry{"Борис", until};
  s.self_voice_active = true;
  s.self_muted = true;
}

std::shared_ptr<AppDemo> make_app_demo(AppVariant variant) {
  // Unbounded, as no core takes from it: a scenario draws a fixed, short
  // script of frames, and what its App sends in them is a handful of
  // commands; a bound would only put the refusal notice on its pictures.
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  auto cell = state::make_shared_state();
  cell->change_without_repaint([variant](state::State& s) {
    s.conn_status = variant == AppVariant::Offline          ? state::ConnStatus::reconnecting("попытка 2")
                    : variant == AppVariant::OfflineCompact || variant == AppVariant::ServersError
                        ? state::ConnStatus::failed("сервер не отвечает")
                                                            : state::ConnStatus::connected();
    s.account_email = "anna@mail.test";
    if (variant == AppVariant::Login) {
      s.account_email.reset();
      s.session_server = "192.168.1.10:7001";  // a LAN server: e-mail login stays off
      s.site_login_offer = state::SiteLoginOffer{"https://talvorin.example/login/tv?c=K7Q2-9XWM", "K7Q2-9XWM"};
    }
    if (variant == AppVariant::OfflineCompact) {
      for (auto [name, ip, users] : {std::tuple{"Штаб", "192.168.1.10", 3u}, std::tuple{"Склад", "fe80::1", 12u}}) {
        state::LanServer l;
        l.reply.server_name = name;
        l.reply.user_count = users;
        l.reply.control_port = 7001;
        l.from = state::SocketAddress{ip, 7001};
        s.lan_servers.push_back(l);
      }
    }
    if (variant == AppVariant::Busy) s.update = state::UpdateStatus::available(12);
    // The public list could not be fetched: its reason in the picker.
    if (variant == AppVariant::ServersError)
      s.server_list_error = "список серверов не получен: сервер списка не ответил за 10 секунд, проверь соединение или прокси";
    if (variant == AppVariant::OfflineCompact)
      for (const char* name : {"Основной", "Запасной"}) s.server_list.push_back(state::ListedServer{{name, "voice.test", 7001, "eu"}, 20, true});
    s.own_user = 1;
    for (std::uint32_t i = 1; i <= 12; ++i) {
      messages::ChannelInfo c;
      c.id = i;
      c.name = "Канал " + std::to_string(i);
      s.channel_list.push_back(c);
    }
    s.current_channel = 2;
    // On air in push-to-talk mode: the bar shows its hold button and level.
    s.self_voice_active = variant == AppVariant::Main;
    if (variant == AppVariant::Main) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
      s.channel_pin = state::ChannelPinInfo{"12345678", 2, static_cast<std::uint64_t>(now.count()) + (2 * 3600 + 5 * 60) * 1000};
    }
    if (variant == AppVariant::Sidebar) sidebar_state(s);
    for (std::uint64_t i = 1; i <= 8; ++i) {
      messages::UserInfo u;
      u.user_id = i;
      u.nickname = "Участник " + std::to_string(i);
      s.user_list.push_back(u);
    }
    if (variant == AppVariant::Header || variant == AppVariant::HeaderProxy) header_state(s);
    if (proxy_window_variant(variant)) {
      s.user_list[0].is_admin = true;  // the own user administers: the owner's parts show
      s.channel_list[1].name = "Штаб рейда";
      if (variant == AppVariant::ProxyD) {
        state::ChannelProxyState p;
        p.channel_id = 2;
        p.ver = 1;
        p.cfg.host = "proxy.example";
        p.cfg.port = 1080;
        p.cfg.login = "raid";
        p.cfg.password = "secret";
        p.cfg.sharing = 2;
        p.cfg.apps = {"video.example", "com.example.video", "chrome.exe"};
        s.channel_proxy = p;
      }
    }
    if (variant == AppVariant::Dm || variant == AppVariant::DmUndelivered) {
      messages::DmPeer p;
      p.acc = 300;
      p.nick = "Участник 3";
      p.online = true;
      p.last_body = "До встречи у моста";
      p.last_ts = 3'000;
      s.dm_peers.push_back(p);
      s.dm_threads_mut()[300] = {messages::DmLine{300, "Привет! Ты сегодня в рейде?", 1'000, std::nullopt},
                                 messages::DmLine{0, "Да, буду к восьми", 2'000, std::nullopt},
                                 messages::DmLine{300, "До встречи у моста", 3'000, std::nullopt}};
    }
    if (variant == AppVariant::DmUndelivered) {
      // Two own lines after the conversation: one written into a session
      // that ended before the echo, one still waiting on the running one.
      s.session_server = "voice.test:7001";
      state::OutgoingLine l;
      l.kind = state::OutgoingLine::Kind::Dm;
      l.to = 300;
      l.server = s.session_server;
      l.delivery = state::OutgoingLine::Delivery::Undelivered;
      l.body = "Возьми с собой запасной микрофон";
      s.hold_outgoing(l);
      l.delivery = state::OutgoingLine::Delivery::Pending;
      l.body = "И зарядку";
      s.hold_outgoing(l);
    }
    s.append_line(state::ChatLine{"Борис", "Привет всем 👋😀🎉", {}, {}, 1, false});
    for (std::uint64_t ts = 2; ts <= 40; ++ts)
      s.append_line(state::ChatLine{"Анна", "Сообщение " + std::to_string(ts) + ": встречаемся у моста", {}, {}, ts, false});
    if (variant == AppVariant::Cards) {
      // The chat's cards at the foot of the list: a 4-second voice memo and
      // a wide photo whose thumbnail decodes (a gradient PNG).
      state::ChatLine memo{"Борис", "", state::ChatFile{}, {}, 41, false};
      memo.file->file_id = 5004;
      memo.file->name = "Голосовое_20-01-02_1765800000000.wav";
      memo.file->size = 384'044;
      s.append_line(memo);
      files::Image img;
      img.width = 480;
      img.height = 160;
      img.layout = files::PixelLayout::Rgb8;
      img.pixels.resize(std::size_t{480} * 160 * 3);
      for (std::uint32_t y = 0; y < 160; ++y)
        for (std::uint32_t x = 0; x < 480; ++x) {
          auto* p = &img.pixels[(std::size_t{y} * 480 + x) * 3];
          p[0] = static_cast<std::uint8_t>(230 - y / 2);
          p[1] = static_cast<std::uint8_t>(120 + x / 5);
          p[2] = static_cast<std::uint8_t>(60 + y / 3);
        }
      state::ChatLine photo{"Анна", "Вид с холма", state::ChatFile{}, {}, 42, false};
      photo.file->file_id = 5005;
      photo.file->name = "панорама.png";
      photo.file->kind = messages::FileKind::Image;
      photo.file->size = 245'000;
      if (auto png = files::encode_png(img)) photo.file->thumb = std::move(*png);
      s.append_line(photo);
    }
  });
  app::CoreLink link{tx, cell, std::make_shared<std::atomic<float>>(variant == AppVariant::Main ? 0.2f : 0.0f),
                     std::make_shared<std::atomic<bool>>(false)};
  state::Settings settings;
  settings.onboarding_done = true;  // the layout, not the first sign-in's create-channel form
  if (variant == AppVariant::Header || variant == AppVariant::HeaderProxy) settings.last_server = "voice.test:7001";
  auto demo = std::make_shared<AppDemo>(AppDemo{std::make_unique<app::App>(link, settings), std::move(rx)});
  demo->app->session.skip_auto_connect();  // no connect attempt from a demo
  if (variant == AppVariant::Login) demo->app->login.offer_opened = true;  // no browser from a picture
  if (variant == AppVariant::Main) demo->app->main_window.dialogs.pin_window_channel = 2;  // the PIN window with its QR
  if (variant == AppVariant::Sidebar) {
    auto& prefs = demo->app->chanprefs;
    prefs.path.clear();  // a demo saves nothing
    // The preferences' scope is that server's (already normalised).
    demo->app->settings.last_server = "main.voice.test:7001";
    prefs.scope = demo->app->settings.last_server;
    auto& e = prefs.scope_entry();
    e.subscribed = {"Тайный совет", "Старый штаб"};
    e.favorite = "Рейд по средам";
    // The server the client is set to is listed but does not answer: it
    // heads the servers section as "офлайн?".
    cell->change_without_repaint([](state::State& s) {
      s.server_list.push_back(state::ListedServer{{"Основной", "main.voice.test", 7001, "eu"}, std::nullopt, false});
    });
    // A window narrower than 700 points shows the channel panel opened
    // from the narrow bar, with the servers section at its top.
    demo->app->main_window.frame.narrow_channels_open = true;
  }
  if (variant == AppVariant::Dm || variant == AppVariant::DmUndelivered) demo->app->dm.open_dm = 300;
  // The forms as tall as their content: the feedback form, and a file
  // offered for sending (no preview: a document).
  if (variant == AppVariant::Feedback) demo->app->main_window.dialogs.feedback_open = true;
  if (variant == AppVariant::Attachment) {
    ui::FileDraft d;
    d.path = "/home/anna/Документы/План операции у моста.pdf";
    d.size = 2'400'000;
    demo->app->files.offer_draft(std::move(d));
  }
  if (variant == AppVariant::Password) {
    cell->change_without_repaint([](state::State& s) { s.channel_list[2].has_password = true; });
    demo->app->main_window.dialogs.password_prompt_channel = 3;
    demo->app->main_window.dialogs.password_prompt_message = "Неверный пароль канала";
  }
  if (variant == AppVariant::Busy) {
    auto& mw = demo->app->main_window;
    mw.notice = "Отзыв отправлен — спасибо!";
    mw.notice_until = 1e9;
    mw.dialogs.feedback_open = true;
    mw.pending_confirm = ui::confirm::LeaveChannel{true, 2, "Канал 2"};
  }
  if (variant == AppVariant::Media) {
    demo->app->broadcast.camera_worker = std::make_unique<ColourBarsWorker>();
    demo->app->broadcast.kind = app::BroadcastKind::Camera{};
    demo->app->broadcast.picker_open = true;
  }
  if (variant == AppVariant::Video) {
    // The own camera's tile beside another member's stream (given on the first frame).
    demo->app->broadcast.camera_worker = std::make_unique<ColourBarsWorker>();
    demo->app->broadcast.kind = app::BroadcastKind::Camera{};
  }
  if (variant == AppVariant::Fullscreen) {
    demo->app->broadcast.camera_worker = std::make_unique<ColourBarsWorker>();
    demo->app->broadcast.kind = app::BroadcastKind::Camera{};
    demo->app->main_window.media.fullscreen_video = 1;  // the own stream
  }
  if (proxy_window_variant(variant)) {
    app::keep_system_proxy_in_memory(demo->app->seams.proxy);
    demo->app->seams.proxy_log = [](const std::string&) {};
    demo->app->open_channel_proxy_panel(2);
    auto& f = demo->app->main_window.dialogs.proxy_form;
    if (variant == AppVariant::ProxyC) {
      // The owner's form after a bad port: the red line, the fields kept.
      f.editing = true;
      f.host = "proxy.example";
      f.port_text = "80a";
      f.login = "raid";
      f.sharing = 2;
      f.sites_text = "video.example, chrome.exe";
      f.status = "Порт должен быть числом 1–65535";
    }
    if (variant == AppVariant::ProxyD) {
      // The route on: a real listener on loopback (nothing is dialled until a
      // program connects to it), the system proxy pointed in memory.
      const auto snap = cell->read([](const state::State& st) { return st.snapshot(); });
      demo->app->set_proxy_route(snap, 2, true);
    }
  }
  if (variant == AppVariant::HeaderProxy) {
    // The route switched on as the globe does: a real local proxy on
    // loopback for the channel's stored proxy (nothing is dialled until a
    // program connects to it).
    app::keep_system_proxy_in_memory(demo->app->seams.proxy);
    demo->app->seams.proxy_log = [](const std::string&) {};
    const auto snap = cell->read([](const state::State& st) { return st.snapshot(); });
    demo->app->set_proxy_route(snap, 2, true, 0);
  }
  if (variant == AppVariant::SourcePicker) demo->app->broadcast.picker_open = true;
  if (variant == AppVariant::WindowPicker) {
    demo->app->main_window.media.window_picker = std::vector<ui::PickableWindow>{
        {0x1200007, "Терминал"},
        {0x1400002, "Карта местности — схема высот и подходов к мосту через реку, версия от вторника (копия)"},
        {0x1600001, "Браузер — Новости"},
        {0x1800004, "Редактор"},
    };
    demo->app->main_window.media.broadcast_app_sound = true;
  }
  return demo;
}

}  // namespace

DemoServers demo_servers() {
  DemoServers s;
  messages::DiscoveryReply home;
  home.server_name = "Домашний";
  home.control_port = 7001;
  home.user_count = 3;
  s.lan = {state::LanServer{home, {"192.168.1.20", 7001}}};
  s.listed = {state::ListedServer{{"Москва", "msk.voice.test", 7001, "ru"}, 24, true},
              state::ListedServer{{"Франкфурт", "fra.voice.test", 7001, "eu"}, 96, true},
              state::ListedServer{{"Сингапур", "sg.voice.test", 7001, "as"}, 212, true}};
  return s;
}

void register_demo_scenarios() {
  register_members_scenarios();
  register_pieces_scenarios();
  register_voice_menus_scenarios();
  register_settings_scenarios();
  register_views_scenarios();
  register_board_scenarios();
  register_overlay_scenarios();
  // A deferred viewport shown by the first ten main frames only: the window
  // opens after frame 0 and closes after frame 10, and the main window goes
  // on drawing text with the shared atlas afterwards.
  auto body = std::make_shared<const std::function<void(uictx::Context&)>>(
      [](uictx::Context&) { ImGui::TextUnformatted("Доска канала"); });
  register_scenario(Scenario{
      "deferred",
      [body](uictx::Context& ctx, int frame) {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Главное окно");
        for (int i = 0; i < 12; ++i) ImGui::Text("Строка %d: кадр %d", i, frame);
        ImGui::End();
        if (frame < 10) {
          uictx::ViewportDesc desc;
          desc.title = "talvorin-deferred-test";
          desc.inner_size = {300, 200};
          desc.always_on_top = true;
          desc.skip_taskbar = true;
          uictx::show_deferred_viewport(ctx, uictx::named_viewport("talvorin-tablet"), desc, body);
        }
      },
      std::nullopt, {}, {}});

  const std::pair<const char*, AppVariant> variants[] = {{"app", AppVariant::Main},
                                                        {"app_busy", AppVariant::Busy},
                                                        {"app_sidebar", AppVariant::Sidebar},
                                                        {"app_offline", AppVariant::Offline},
                                                        {"app_offline_compact", AppVariant::OfflineCompact},
                                                        {"app_servers_error", AppVariant::ServersError},
                                                        {"app_media", AppVariant::Media},
                                                        {"app_fullscreen", AppVariant::Fullscreen},
                                                        {"app_region", AppVariant::Region},
                                                        {"app_login", AppVariant::Login},
                                                        {"app_header", AppVariant::Header},
                                                        {"app_header_proxy", AppVariant::HeaderProxy},
                                                        {"app_dm", AppVariant::Dm},
                                                        {"app_dm_undelivered", AppVariant::DmUndelivered},
                                                        {"app_proxy_b", AppVariant::ProxyB},
                                                        {"app_proxy_c", AppVariant::ProxyC},
                                                        {"app_proxy_d", AppVariant::ProxyD},
                                                        {"app_source_picker", AppVariant::SourcePicker},
                                                        {"app_window_picker", AppVariant::WindowPicker},
                                                        {"app_password", AppVariant::Password},
                                                        {"app_video", AppVariant::Video},
                                                        {"app_cards", AppVariant::Cards},
                                                        {"app_plain", AppVariant::Plain},
                                                        {"app_feedback", AppVariant::Feedback},
                                                        {"app_attachment", AppVariant::Attachment}};
  for (const auto& [name, variant] : variants) {
    auto demo = std::make_shared<std::shared_ptr<AppDemo>>();
    register_scenario(Scenario{
        name,
        [demo, variant = variant](uictx::Context& ctx, int) {
          if (!*demo) {
            // The program's own look, as App::create installs it: the
            // pictures show the windows a person sees.
            theme::install(ctx, 0);
            *demo = make_app_demo(variant);
            if (variant == AppVariant::Region) {
              // One screenshot as the source picker takes it, with a region dragged over it.
              if (auto picker = app::region_picker_for(ctx, demo_desktop())) (*demo)->app->main_window.media.region_picker = std::move(*picker);
              auto& p = *(*demo)->app->main_window.media.region_picker;
              p.drag_start = ui::ShotPoint{1440, 810};
              p.drag_current = ui::ShotPoint{480, 270};
            }
          }
          if (variant == AppVariant::Video && ctx.shared().textures && !(*demo)->app->broadcast.video_textures.contains(3)) {
            // Member 3's stream as the decoder would leave it (given again after
            // the connection's first frames empty the textures).
            constexpr int kW = 640, kH = 360;
            std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 4);
            for (int y = 0; y < kH; ++y)
              for (int x = 0; x < kW; ++x) {
                std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
                p[0] = static_cast<std::uint8_t>(40 + x * 180 / kW), p[1] = static_cast<std::uint8_t>(60 + y * 150 / kH);
                p[2] = 150, p[3] = 255;
              }
            auto& b = (*demo)->app->broadcast;
            b.video_textures[3] = ui::VideoPicture{ctx.shared().textures->upload("demo_stream_3", px, kW, kH), kW, kH};
            b.video_painted_at[3] = 1e9;  // never stale while the picture runs
          }
          (*demo)->app->update(ctx);
        },
        std::nullopt, {}, {}});
  }

  uiwin::WindowDesc tile;
  tile.title = "talvorin-secondary-test";
  tile.width = 240;
  tile.height = 240;
  tile.decorated = false;
  tile.always_on_top = true;
  tile.resizable = false;
  tile.skip_taskbar = true;
  register_scenario(Scenario{
      "secondary",
      [](uictx::Context&, int frame) {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("Главное окно", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Text("Кадр %d", frame);
        ImGui::End();
      },
      tile,
      [](uictx::Context&, int) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(120, 120),
                                                  uictx::to_straight_u32(uictx::premultiply(0x4c, 0x8d, 0xff, 0xc0)));
        ImGui::TextUnformatted("Плитка");
        ImGui::End();
      },
      {}});
}

}  // namespace scenario
