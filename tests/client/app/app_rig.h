#pragma once
// The application object on a headless GUI with a real command channel and
// shared state: commands sent by a frame are drained and inspected. A test
// reaches App's parts through the rig (seams(), session(), broadcast(),
// files()) and sets a seam before the first frame.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/app.h"
#include "headless_ui.h"
#include "net/base/runtime_names.h"
#include "scratch.h"
#include "state/settings/voice_prefs.h"
#include "theme/theme.h"

namespace testapp {

class AppRig {
 public:
  AppRig() : AppRig(1280, 800) {}
  // The same in a window of `width` × `height` points.
  // `with_voice_prefs`: the core's shared voice settings too (the voice
  // bar's deafen, the participant menu's mute and gain). `with_textures`:
  // a texture manager whose GPU side only counts (pictures get textures).
  AppRig(float width, float height, bool with_voice_prefs = false, bool with_textures = false)
      : appdata_("APPDATA", scratch_.path().string()), ui(width, height, with_textures) {
    // The program's own fonts, spacing and paddings, as its start installs
    // them: layouts are checked at the sizes a person sees.
    theme::install(ui.ctx(), 0);
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    rx_ = std::make_unique<net::Receiver<net::NetCommand>>(std::move(rx));
    state = state::make_shared_state();
    level = std::make_shared<std::atomic<float>>(0.0f);
    ptt = std::make_shared<std::atomic<bool>>(false);
    state::Settings s;
    s.nickname = "Анна";
    s.last_server = "voice.test:7001";
    if (with_voice_prefs) voice = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
    app = std::make_unique<app::App>(app::CoreLink{tx, state, level, ptt, voice, {}}, s);
    // Preference changes a test makes are saved in its own folder, never in the working directory.
    app->chanprefs.path = scratch_.path() / "TALVORIN" / "channel-prefs.json";
    // The codec facts the video wants read, without probing libavcodec in every test.
    app->seams.decoders = [] { return video::vcodec::CodecSupport{true, true}; };
    app->seams.hw_encoders = [] { return video::vcodec::CodecSupport{true, false}; };
  }

  // A connected session, no channel, status online.
  void connect_state() {
    state->change_without_repaint([](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      s.own_user = 1;
    });
  }
  // Signed in and in channel 1 "Лобби", as the core leaves the state after
  // a join, with no server behind it; `more` changes the state in the same
  // step. The first frames are drawn, so the bands have measured themselves
  // and clicks land where the items stay.
  template <class F>
  void sign_in_to_lobby(F&& more) {
    app->settings.onboarding_done = true;  // no first-sign-in form over the layout
    state->change_without_repaint([&](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      s.own_user = 1;
      s.account_email = "anna@mail.test";
      s.current_channel = 1;
      messages::ChannelInfo c;
      c.id = 1;
      c.name = "Лобби";
      s.channel_list.push_back(c);
      more(s);
    });
    session().skip_auto_connect();
    for (int i = 0; i < 4; ++i) frame();
  }
  void sign_in_to_lobby() {
    sign_in_to_lobby([](state::State&) {});
  }
  // App's parts: the clocks, spawners and platform callbacks a test
  // replaces, and the session, broadcast and file work it sets up or checks.
  app::Seams& seams() { return app->seams; }
  app::Session& session() { return app->session; }
  app::Broadcast& broadcast() { return app->broadcast; }
  app::FileWork& files() { return app->files; }
  app::FilePicks& picks() { return app->picks; }

  void frame() {
    ui.frame([&] { app->update(ui.ctx()); });
  }
  std::vector<net::NetCommand> drain() {
    std::vector<net::NetCommand> out;
    while (auto r = rx_->try_recv()) out.push_back(std::move(*r.value));
    return out;
  }
  template <class T>
  std::vector<T> drain_of() {
    std::vector<T> out;
    for (auto& c : drain())
      if (auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
  }
  void drop_receiver() { rx_.reset(); }
  const std::filesystem::path& appdata() const { return scratch_.path(); }

  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride appdata_;
  testui::HeadlessUi ui;
  state::StateHandle state;
  std::shared_ptr<std::atomic<float>> level;
  std::shared_ptr<std::atomic<bool>> ptt;
  std::shared_ptr<state::SharedVoicePrefs> voice;  // none unless asked for
  std::unique_ptr<app::App> app;

 private:
  std::unique_ptr<net::Receiver<net::NetCommand>> rx_;
};

}  // namespace testapp
