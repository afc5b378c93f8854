// The photo viewer in the program under its own Xvfb and openbox, beside
// two talcli uploads to the same channel of a loopback tools/testserver: a
// 6,000 × 4,000 JPEG and a garbage ".jpg". The JPEG's card opens the viewer,
// whose picture comes up from its worker; the wheel zooms it (the window's
// pixels change), a double click closes it. The garbage file, opened from
// the channel's media window, says "Не удалось открыть фото".
// TAL_KEEP_PNG=<path> keeps the viewer's screenshots (<path>.open.png,
// <path>.zoomed.png).
// The feedback dialog from the settings window: typed text, "Баг", a
// 4,000 × 3,000 JPEG from a stand-in zenity first on PATH, "Отправить": the
// server's FEEDBACK line carries the text with the log's tail after it, and
// the picture it saved is shrunk to the message's limits (read by Pillow).

#include <cstdio>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;

// The first item whose label starts with `prefix`.
std::optional<std::string> item_with_prefix(const std::filesystem::path& items, const std::string& prefix) {
  for (const auto& [label, r] : read_items(items))
    if (label.rfind(prefix, 0) == 0) return label;
  return std::nullopt;
}

std::string hex_of(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The file id of the server's UPLOADED line for a file of this name.
std::optional<std::string> uploaded_id(e2e::ChildProcess& server, const std::string& name, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto l = server.wait_for("UPLOADED ", std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!l) return std::nullopt;
    if (l->find("name=" + hex_of(name)) == std::string::npos) continue;
    const auto at = l->find(" file=");
    if (at == std::string::npos) return std::nullopt;
    return l->substr(at + 6, l->find(' ', at + 6) - at - 6);
  }
  return std::nullopt;
}

class ViewsProgram : public Program {
 protected:
  // The pointer on the item's centre, then `button` clicked `times` times.
  bool click_item_n(const std::string& window, const std::filesystem::path& items, const std::string& label, int button,
                    int times) {
    const auto all = read_items(items);
    const auto it = all.find(label);
    if (it == all.end()) return false;
    const UiItem& b = it->second;
    // --sync: xdotool returns once the pointer is there (bounded by run's
    // own limits); the wheel's events queue up behind the motion.
    run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", window, std::to_string(int((b.x0 + b.x1) / 2)),
         std::to_string(int((b.y0 + b.y1) / 2))});
    run({"/usr/bin/xdotool", "click", "--repeat", std::to_string(times), "--delay", "60", std::to_string(button)});
    return true;
  }
  // A test server whose script signs the program in, keeping uploads and
  // feedback pictures in the test's folder; the settings point at it.
  // Empty when it did not start.
  std::unique_ptr<tal_test::TestServer> signed_in_server(int seconds) {
    const auto script = dir_.path() / "signed_in.hex";
    if (!encode_script(script, {R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})"}))
      return nullptr;
    const auto uploads = dir_.path() / "uploads";
    std::filesystem::create_directories(uploads);
    auto server = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.time_limit_s = seconds, .channels = "Лобби", .script = script.string(), .extra = {"--upload-dir", uploads.string()}});
    const bool listening = server->listening();
    if (!listening) return nullptr;
    address_ = server->address();
    settings_with_server(address_, true);
    return server;
  }
  std::string address_;
};

TEST_F(ViewsProgram, APhotoOpensZoomsAndClosesAndAGarbagePhotoSaysItFailed) {
  const auto big = dir_.path() / "big.jpg";
  const auto junk = dir_.path() / "junk.jpg";
  {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\n"
                          "im = Image.linear_gradient('L').resize((6000, 4000))\n"
                          "Image.merge('RGB', (im, im.rotate(90).resize((6000, 4000)), Image.radial_gradient('L').resize((6000, 4000))))"
                          ".save(sys.argv[1], quality=85)\n",
                          big.string()});
    ASSERT_EQ(rc, 0) << out;
    std::ofstream(junk, std::ios::binary) << "это не картинка, только байты с расширением .jpg\n";
  }
  auto server_owner = signed_in_server(240);
  ASSERT_TRUE(server_owner);
  e2e::ChildProcess& server = *server_owner;
  const std::string address = address_;
  const auto items = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  auto has = [&](const std::string& label) { return read_items(items).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("composer_text"); }, 30s)) << log();

  // The two uploads, one talcli each.
  std::string big_id, junk_id;
  for (const auto* f : {&big, &junk}) {
    e2e::ChildProcess cli({TAL_TALCLI_PATH, "--server", address, "--nick", "Борис", "--appdata",
                           (dir_.path() / "cli").string(), "--join", "Лобби", "--send-file", f->string(), "--seconds", "30"});
    ASSERT_TRUE(cli.started());
    auto file = uploaded_id(server, f->filename().string(), 90s);
    ASSERT_TRUE(file) << "the upload of " << *f << " was not announced";
    (f == &big ? big_id : junk_id) = *file;
    cli.stop();  // by its own PID
  }

  // The photo's card (a thumbnail came with it) opens the viewer.
  std::optional<std::string> card;
  ASSERT_TRUE(eventually([&] { return (card = item_with_prefix(items, "photo:")).has_value(); }, 30s)) << log();
  ASSERT_TRUE(click_item(id, items, *card));
  ASSERT_TRUE(eventually([&] { return has("photo_view"); }, 15s)) << log();
  ASSERT_TRUE(server.wait_for("SENT file id=" + big_id, 30s));
  // "Загружаю фото…" until the worker's picture is uploaded.
  ASSERT_TRUE(eventually([&] { return has("photo_view") && !has("photo_loading") && !has("photo_failed"); }, 90s)) << log();
  const auto open_png = dir_.path() / "open.png", zoomed_png = dir_.path() / "zoomed.png";
  // The uploaded picture stands still on screen (two grabs alike).
  {
    const UiItem view = read_items(items).at("photo_view");
    std::string last;
    eventually("the photo drawn and still", [&] {
      const std::string now = item_pixels(id, view);
      const bool same = !now.empty() && now == last;
      last = now;
      return same;
    }, 10s);
  }
  ASSERT_TRUE(screenshot(id, open_png));
  // Six notches up (× 1.05 each): the view is drawn anew.
  bool wheeled = false;
  redrawn_after(id, items, "photo_view", [&] { wheeled = click_item_n(id, items, "photo_view", 4, 6); }, 10s);
  ASSERT_TRUE(wheeled);
  ASSERT_TRUE(screenshot(id, zoomed_png));
  EXPECT_NE(slurp(open_png), slurp(zoomed_png)) << "the wheel did not change the picture";
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) {
    std::filesystem::copy_file(open_png, std::string(keep) + ".open.png", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(zoomed_png, std::string(keep) + ".zoomed.png", std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(click_item_n(id, items, "photo_view", 1, 2));  // a double click closes it
  EXPECT_TRUE(eventually([&] { return !has("photo_view"); }, 15s)) << log();

  // The garbage file from the channel's media window: it fails, and says so.
  ASSERT_TRUE(eventually([&] { return has("header_media"); }, 15s));
  ASSERT_TRUE(click_item(id, items, "header_media"));
  const std::string tile = "gallery_photo#" + junk_id;
  ASSERT_TRUE(eventually([&] { return has(tile); }, 15s)) << log();
  ASSERT_TRUE(click_item(id, items, tile));
  EXPECT_TRUE(eventually([&] { return has("photo_failed"); }, 60s)) << log();
  server.stop();
}

// A `zenity` first on PATH that answers every chooser with `answer`.
void stand_in_zenity(const std::filesystem::path& bin, const std::filesystem::path& answer) {
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' '" << answer.string() << "'\nexit 0\n";
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST_F(ViewsProgram, FeedbackWithAScreenshotReachesTheServerWithTheLogsTailAndAShrunkPicture) {
  const auto photo = dir_.path() / "shot.jpg";
  {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\n"
                          "im = Image.radial_gradient('L').resize((4000, 3000))\n"
                          "Image.merge('RGB', (im, im.transpose(Image.FLIP_LEFT_RIGHT), im.rotate(180)))"
                          ".save(sys.argv[1], quality=90)\n",
                          photo.string()});
    ASSERT_EQ(rc, 0) << out;
  }
  const auto bin = dir_.path() / "bin";
  stand_in_zenity(bin, photo);
  const char* old_path = std::getenv("PATH");
  EnvOverride path_env{"PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin")};

  auto server_owner = signed_in_server(180);
  ASSERT_TRUE(server_owner);
  e2e::ChildProcess& server = *server_owner;
  const auto items = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  auto has = [&](const std::string& label) { return read_items(items).count(label) > 0; };
  // Clicks `label` until `shown` is drawn (a click can land in a frame that
  // moves the window on a loaded machine).
  auto click_until = [&](const std::string& label, const std::string& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_item(id, items, label)) return false;
      if (eventually([&] { return has(shown); }, 5s)) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return has("voice_bar:settings"); }, 40s)) << log();
  ASSERT_TRUE(click_until("voice_bar:settings", "settings_tab#3")) << slurp(items);
  ASSERT_TRUE(click_until("settings_tab#3", "open_feedback"));
  ASSERT_TRUE(click_until("open_feedback", "feedback_text"));

  const std::string typed = "Camera freezes when the broadcast starts";
  ASSERT_TRUE(retype_item(id, items, "feedback_text", typed));
  // The first click after typing can go to ending the edit: "Баг" is
  // clicked until "Пожелание" shows it is no longer the chosen kind (its
  // selected frame goes), three times at most.
  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    bool clicked = false;
    chosen = redrawn_after(id, items, "feedback_wish", [&] { clicked = click_item(id, items, "feedback_bug"); });
    ASSERT_TRUE(clicked) << slurp(items);
  }
  ASSERT_TRUE(chosen) << "the kind row never showed «Баг» chosen";
  ASSERT_TRUE(click_until("feedback_attach_shot", "feedback_shot_attached")) << log();
  item_settled(items, "feedback_send");  // the attached shot's row may still move it
  ASSERT_TRUE(click_item(id, items, "feedback_send"));

  const auto line = server.wait_for("FEEDBACK ", 30s);
  ASSERT_TRUE(line) << log();
  EXPECT_EQ(line->rfind("FEEDBACK kind=1 image=1 text=", 0), 0u) << *line;
  const std::string text = unhex(line->substr(line->find("text=") + 5));
  EXPECT_EQ(text.rfind(typed, 0), 0u) << text;
  EXPECT_NE(text.find("\n\n--- ХВОСТ client.log ---\n"), std::string::npos) << text;

  const auto stored = server.wait_for("FEEDBACK-IMAGE ", 10s);
  ASSERT_TRUE(stored);
  const std::string path = stored->substr(stored->find("stored=") + 7);
  ASSERT_NE(path, "-");
  auto [dims, rc] = run({"/usr/bin/python3", "-c",
                         "import os, sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
                         "print(os.path.getsize(sys.argv[1]), max(im.size))\n",
                         path});
  ASSERT_EQ(rc, 0) << dims;
  std::size_t bytes = 0, side = 0;
  std::istringstream(dims) >> bytes >> side;
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, 57'344u) << dims;
  EXPECT_GT(side, 0u);
  EXPECT_LE(side, 1'000u) << dims;
  // After sending the dialog closes and says thanks.
  EXPECT_TRUE(eventually([&] { return !has("feedback_text"); }, 10s));
  server.stop();
}

}  // namespace
