// Direct messages in the chat view: own side and names, the photo id memo
// (one hash per line, equal bytes one id and one texture), the photo store
// step under the setting, undecodable photos, stickers and words, the gap
// under a photo, and the composer (Enter, focus, blank text, stickers,
// emoji shared with the channel, the photo chooser, the 40 MiB rule and
// the compression on a worker).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/file_picks.h"
#include "fake/fake_file_dialog.h"
#include "files/fnv1a.h"
#include "files/png_codec.h"
#include "headless_ui.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "textures/textures.h"
#include "ui/chat/composer.h"
#include "ui/dm/dm_conversation.h"
#include "uictx/item_registry.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  files::Image im;
  im.width = w;
  im.height = h;
  im.pixels.assign(static_cast<std::size_t>(w) * h * 3, shade);
  return *files::encode_png(im);
}

messages::DmLine line(std::uint64_t from, std::string body, std::uint64_t ts,
                      std::optional<std::vector<std::uint8_t>> image = std::nullopt) {
  messages::DmLine l;
  l.from = from;
  l.body = std::move(body);
  l.ts = ts;
  l.image = std::move(image);
  return l;
}

constexpr std::uint64_t kPartner = 20, kOwnAccount = 10;

TEST(DmContent, OwnSideAndNames) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> own_account;
    std::uint64_t from;
    bool listed;  // the own member is in the channel
    bool own;
    std::string author;
  };
  const std::vector<Case> cases = {
      {"own account known: own", kOwnAccount, kOwnAccount, true, true, "Я"},
      {"own account known: the partner", kOwnAccount, kPartner, true, false, "Вера"},
      {"own account known: a third account is not own", kOwnAccount, 99, true, false, "Вера"},
      {"unknown own account: not the partner is own", std::nullopt, 99, true, true, "Я"},
      {"unknown own account: the partner", std::nullopt, kPartner, true, false, "Вера"},
      {"own but not listed: Ты", kOwnAccount, kOwnAccount, false, true, "Ты"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.own_account = c.own_account;
    s.own_user = 1;
    if (c.listed) {
      messages::UserInfo me;
      me.user_id = 1;
      me.nickname = "Я";
      s.user_list = {me};
    }
    const bool own = ui::dm_line_own(s, line(c.from, "x", 1), kPartner);
    EXPECT_EQ(own, c.own);
    EXPECT_EQ(ui::dm_author_name(s, own, "Вера"), c.author);
  }
}

TEST(DmContent, PhotoIdIsHashedOncePerLine) {
  ui::DmState st;
  const auto a = png(4, 4, 10), b = png(4, 4, 200);
  const auto first = ui::dm_photo_id(st, kPartner, line(kPartner, "", 5, a));
  EXPECT_EQ(first, files::fnv1a64(a));
  // The memo answers for that line from now on, whatever bytes it is shown with.
  EXPECT_EQ(ui::dm_photo_id(st, kPartner, line(kPartner, "", 5, b)), first);
  EXPECT_EQ(ui::dm_photo_id(st, kPartner, line(kPartner, "", 6, b)), files::fnv1a64(b));
  EXPECT_EQ(ui::dm_photo_id(st, kPartner, line(kPartner, "", 7, a)), first);  // equal bytes share the id
  EXPECT_EQ(ui::dm_photo_id(st, 30, line(30, "", 5, b)), files::fnv1a64(b));  // keyed by partner too
  EXPECT_EQ(st.dm_photo_ids.size(), 4u);
}

TEST(DmContent, StoreStepFollowsTheSettingAndRetriesFailures) {
  ui::DmState st;
  std::vector<std::uint64_t> calls;
  bool succeed = false;
  auto store = [&](std::uint64_t id, std::span<const std::uint8_t>) {
    calls.push_back(id);
    return succeed;
  };
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(ui::dm_store_step(st, 7, bytes, false, store));
  EXPECT_FALSE(ui::dm_store_step(st, 7, bytes, false, store));
  EXPECT_TRUE(calls.empty());  // off: nothing written, however often shown
  EXPECT_FALSE(ui::dm_store_step(st, 7, bytes, true, store));
  EXPECT_EQ(calls.size(), 1u);  // a failure is tried again at the next display
  succeed = true;
  EXPECT_TRUE(ui::dm_store_step(st, 7, bytes, true, store));
  EXPECT_TRUE(ui::dm_store_step(st, 7, bytes, true, store));
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{7, 7}));  // stored once, then never again
}

TEST(DmContent, BodiesStickersAndTextSends) {
  EXPECT_EQ(ui::dm_body_sticker("  :vx:stk_pizza:  "), std::optional<std::string_view>("stk_pizza"));
  EXPECT_FALSE(ui::dm_body_sticker(":vx:stk_pizza: и ещё"));
  EXPECT_FALSE(ui::dm_body_sticker(":vx:stk_facepalm_anim:"));
  EXPECT_FALSE(ui::dm_body_shown("  \n "));
  EXPECT_TRUE(ui::dm_body_shown(" a "));
  EXPECT_FALSE(ui::dm_text_send("   ", 5));
  EXPECT_EQ(ui::dm_text_send("  привет ", 5), (net::cmd::SendDm{"привет", std::nullopt, 5}));
  const auto names = ui::channel_sticker_names();
  EXPECT_EQ(names.size(), 24u);
  for (auto n : names) EXPECT_FALSE(n.ends_with("_anim")) << n;
  EXPECT_EQ(ui::kEmojiPanel.size(), 60u);
  EXPECT_EQ(ui::kEmojiPanel[32], "❤️");
}

TEST(DmContent, PreparedPhotoChecksTheSizeBeforeReading) {
  const fs::path dir = fs::temp_directory_path() / ("dm_prepare_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A 50 MiB file that is a valid picture at its start: ignored for its size alone.
  const auto small = png(8, 8, 90);
  {
    std::ofstream f(dir / "big.png", std::ios::binary);
    f.write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));
    f.seekp(50 * 1024 * 1024 - 1);
    f.put('\0');
  }
  EXPECT_FALSE(ui::prepare_dm_photo(dir / "big.png"));
  EXPECT_FALSE(ui::prepare_dm_photo(dir / "missing.png"));
  {
    std::ofstream f(dir / "small.png", std::ios::binary);
    f.write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));
  }
  EXPECT_EQ(ui::prepare_dm_photo(dir / "small.png"), small);  // within the budget: unchanged
  fs::remove_all(dir);
}

// ---- drawn
struct Rig {
  testui::HeadlessUi ui{900, 700, true};
  state::StateSnapshot s;
  ui::DmState st;
  ui::ChatInputs in;
  ui::DmPhotoCache photos;
  art::ArtCache art;
  platform::FakeFileDialog dialog;
  app::FilePicks picks;  // App's part: the photo button's chooser and read
  std::string text;
  std::vector<ui::DmIntents> outs;
  std::vector<std::uint64_t> stored;
  bool composer = true;

  Rig() {
    s.own_account = kOwnAccount;
    in.dm_photos = &photos;
    in.art = &art;
  }
  // The photos the draw asks to keep, written as App writes them.
  void store(const ui::DmIntents& out) {
    for (const auto& p : out.photo_stores)
      ui::dm_store_step(st, p.id, p.bytes, in.dm_encrypt_files, [this](std::uint64_t id, std::span<const std::uint8_t>) {
        stored.push_back(id);
        return true;
      });
  }
  void set_lines(std::vector<messages::DmLine> lines) {
    s.dm_threads = state::SharedBox<state::DmThreadMap>(state::DmThreadMap{{kPartner, std::move(lines)}});
  }
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      ui::DmIntents out;
      in.dm_photo_busy = picks.dm_photo_busy();
      ImGui::BeginChild("list", ImVec2(0, 300));
      ui::draw_dm_conversation(ui.ctx(), s, st, in, kPartner, "Вера", out);
      ImGui::EndChild();
      if (composer) ui::draw_dm_composer_area(ui.ctx(), st, in, kPartner, text, out);
      ImGui::End();
      store(out);
      // What App does with the frame's intents and its finished reads
      // (app::apply_picks): the photo goes with the entry's text of the moment.
      if (auto done = picks.step(&dialog).dm_photo) {
        out.commands.push_back(
            net::cmd::SendDm{std::string(state::trim_unicode_space(text)), std::move(done->bytes), done->to});
        text.clear();
      }
      if (out.pick_photo) picks.pick_dm_photo(dialog, *out.pick_photo);
      outs.push_back(std::move(out));
    };
  }
  void frame() { ui.frame(draw()); }
  bool has(const std::string& l) { return ui.ctx().items().find(l).has_value(); }
  std::vector<std::string> used_emoji() const {
    std::vector<std::string> all;
    for (const auto& o : outs) all.insert(all.end(), o.used_emoji.begin(), o.used_emoji.end());
    return all;
  }
  std::vector<net::NetCommand> sent() const {
    std::vector<net::NetCommand> all;
    for (const auto& o : outs) all.insert(all.end(), o.commands.begin(), o.commands.end());
    return all;
  }
};

TEST(DmConversation, EmptyThreadShowsTheHint) {
  Rig r;
  r.frame();
  EXPECT_TRUE(r.has("dm_empty_conversation"));
  r.set_lines({});
  r.frame();
  EXPECT_TRUE(r.has("dm_empty_conversation"));
}

TEST(DmConversation, PhotosShareTexturesAndUndecodableOnesAreStillStored) {
  Rig r;
  const auto a = png(300, 150, 40);
  r.set_lines({line(kPartner, "", 1000, a), line(kOwnAccount, "", 2000, a),
               line(kPartner, "", 3000, std::vector<std::uint8_t>{1, 2, 3})});
  r.in.dm_encrypt_files = false;
  r.frame();
  r.frame();
  EXPECT_EQ(r.ui.uploads(), 1u);  // equal bytes: one id, one texture
  EXPECT_EQ(r.st.dm_photo_ids.size(), 3u);
  EXPECT_TRUE(r.has("dm_line#20:1000:0:photo"));
  EXPECT_TRUE(r.has("dm_line#20:3000:0:photo_failed"));  // "Фото не открылось"
  EXPECT_TRUE(r.stored.empty());
  // Turning the setting on writes each photo at its next display, once.
  r.in.dm_encrypt_files = true;
  r.frame();
  r.frame();
  const std::vector<std::uint64_t> want = {files::fnv1a64(a), files::fnv1a64(std::vector<std::uint8_t>{1, 2, 3})};
  EXPECT_EQ(r.stored, want);
  // The photo is 300 wide: shown at 240.
  const auto photo = *r.ui.ctx().items().find("dm_line#20:1000:0:photo");
  EXPECT_FLOAT_EQ(photo.x1 - photo.x0, 240.0f);
  EXPECT_FLOAT_EQ(photo.y1 - photo.y0, 120.0f);
  ASSERT_TRUE(r.ui.click("dm_line#20:1000:0:photo", r.draw()));
  ASSERT_TRUE(r.outs.back().photo_full);
  EXPECT_EQ(r.outs.back().photo_full->width, 300.0f);
}

TEST(DmConversation, PhotoWithoutTextHasNoGapAndOwnLinesAreOnTheRight) {
  Rig r;
  const auto a = png(100, 50, 40);
  r.set_lines({line(kPartner, "   ", 1000, a), line(kOwnAccount, "подпись", 2000, a)});
  for (int i = 0; i < 3; ++i) r.frame();
  const auto p1 = *r.ui.ctx().items().find("dm_line#20:1000:0:photo");
  const auto t1 = *r.ui.ctx().items().find("dm_line#20:1000:0:time");
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  EXPECT_NEAR(t1.y0 - p1.y1, spacing, 0.5f);  // the time right under the photo
  const auto p2 = *r.ui.ctx().items().find("dm_line#20:2000:0:photo");
  const auto w2 = *r.ui.ctx().items().find("word:dm_line#20:2000:0w0");
  EXPECT_NEAR(w2.y0 - p2.y1, spacing * 2 + 4, 0.5f) << w2.y0 << " " << p2.y1 << " " << spacing;  // the 4-point gap before the text
  EXPECT_GT(p2.x0, 450.0f);  // own: the right side
  EXPECT_LT(p1.x0, 100.0f);
}

TEST(DmConversation, StickerCodesAndPlainWords) {
  Rig r;
  r.set_lines({line(kPartner, "  :vx:stk_pizza: ", 1000), line(kPartner, ":vx:stk_pizza: вкусно", 2000),
               line(kPartner, "@Вера привет", 3000)});
  r.frame();
  EXPECT_TRUE(r.has("dm_sticker:dm_line#20:1000:0"));
  EXPECT_FALSE(r.has("dm_line#20:1000:0w0"));
  EXPECT_FALSE(r.has("dm_sticker:dm_line#20:2000:0"));
  EXPECT_TRUE(r.has("word:dm_line#20:2000:0w0"));  // the code as a plain word
  EXPECT_TRUE(r.has("word:dm_line#20:3000:0w0"));  // no mention highlight in direct messages
  EXPECT_FALSE(r.has("mention_own:dm_line#20:3000:0w0"));
}

TEST(DmComposer, EnterSendsTrimmedAndKeepsTheFocus) {
  Rig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("dm_draft", "  привет  ", r.draw()));
  r.ui.key(uictx::Key::Enter);
  r.frame();
  EXPECT_EQ(r.sent(), (std::vector<net::NetCommand>{net::cmd::SendDm{"привет", std::nullopt, kPartner}}));
  EXPECT_TRUE(r.text.empty());
  r.frame();
  r.frame();
  r.ui.type_text("ещё");  // no click: the entry has the focus again
  r.frame();
  EXPECT_EQ(r.text, "ещё");
  r.ui.key(uictx::Key::Enter);
  r.frame();
  EXPECT_EQ(r.sent().size(), 2u);
  r.frame();
  r.frame();
  // Spaces alone send nothing and stay.
  r.ui.type_text("   ");
  r.frame();
  r.ui.key(uictx::Key::Enter);
  r.frame();
  r.frame();
  EXPECT_EQ(r.sent().size(), 2u);
  ASSERT_TRUE(r.ui.click("dm_send", r.draw()));
  EXPECT_EQ(r.sent().size(), 2u);
  EXPECT_EQ(r.text, "   ");
}

TEST(DmComposer, StickersSendAloneAndEmojiAreSharedWithTheChannel) {
  Rig r;
  r.text = "черновик";
  r.frame();
  ASSERT_TRUE(r.ui.click("dm_stickers", r.draw()));
  r.frame();
  EXPECT_TRUE(r.st.sticker_panel_open);
  ASSERT_TRUE(r.ui.click("dm_sticker#stk_pizza", r.draw()));
  EXPECT_EQ(r.sent(), (std::vector<net::NetCommand>{net::cmd::SendDm{":vx:stk_pizza:", std::nullopt, kPartner}}));
  EXPECT_FALSE(r.st.sticker_panel_open);
  EXPECT_EQ(r.text, "черновик");
  r.frame();  // the composer moves up under the closed panel
  ASSERT_TRUE(r.ui.click("dm_emoji", r.draw()));
  r.frame();
  ASSERT_TRUE(r.ui.click("dm_emoji#22", r.draw()));  // 👍
  ASSERT_TRUE(r.ui.click("dm_emoji#37", r.draw()));  // 🔥
  EXPECT_EQ(r.text, "черновик👍🔥");
  EXPECT_TRUE(r.st.emoji_panel_open);  // the DM composer's own flag
  // Both picks go to the settings' recent list, in the order picked.
  EXPECT_EQ(r.used_emoji(), (std::vector<std::string>{"👍", "🔥"}));
  ASSERT_TRUE(r.ui.click("dm_stickers", r.draw()));
  EXPECT_FALSE(r.st.emoji_panel_open);
}

// The photo button only asks: the intent names the partner, no chooser
// opens in the draw; while App's pick is under way a click asks nothing.
TEST(DmComposer, ThePhotoButtonAsksAppForAChooserAndWaitsWhileItIsBusy) {
  testui::HeadlessUi ui{900, 700, true};
  ui::DmState st;
  ui::ChatInputs in;
  art::ArtCache art;
  in.art = &art;
  std::string text = "подпись";
  std::optional<std::uint64_t> asked;
  auto draw = [&] {
    return [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      ui::DmIntents out;
      ui::draw_dm_composer_area(ui.ctx(), st, in, kPartner, text, out);
      ImGui::End();
      if (out.pick_photo) asked = out.pick_photo;
      EXPECT_TRUE(out.commands.empty());
    };
  };
  for (int i = 0; i < 2; ++i) ui.frame(draw());
  EXPECT_FALSE(asked);
  ASSERT_TRUE(ui.click("dm_photo", draw()));
  EXPECT_EQ(asked, std::optional<std::uint64_t>(kPartner));
  EXPECT_EQ(text, "подпись");  // the text waits for the photo
  asked.reset();
  in.dm_photo_busy = true;
  ASSERT_TRUE(ui.click("dm_photo", draw()));
  EXPECT_FALSE(asked);
}

TEST(DmComposer, PhotoGoesWithTheCurrentTextAfterTheWorker) {
  const fs::path dir = fs::temp_directory_path() / ("dm_photo_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto small = png(16, 16, 120);
  {
    std::ofstream f(dir / "a.png", std::ios::binary);
    f.write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));
  }
  {
    std::ofstream f(dir / "big.png", std::ios::binary);
    f.seekp(50 * 1024 * 1024);
    f.put('\0');
  }
  Rig r;
  r.frame();
  ASSERT_TRUE(r.ui.click("dm_photo", r.draw()));
  ASSERT_EQ(r.dialog.requests().size(), 1u);
  EXPECT_EQ(r.dialog.requests()[0].filters[0].name, "Изображения");
  EXPECT_EQ(r.dialog.requests()[0].filters[0].patterns.size(), 6u);
  r.text = " смотри ";
  ASSERT_TRUE(r.dialog.choose({dir / "a.png"}));
  auto until_sent = [&] {
    for (int i = 0; i < 200 && r.sent().empty(); ++i) {
      r.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  until_sent();
  EXPECT_EQ(r.sent(), (std::vector<net::NetCommand>{net::cmd::SendDm{"смотри", small, kPartner}}));
  EXPECT_TRUE(r.text.empty());
  // An empty entry: the photo has an empty body.
  r.outs.clear();
  ASSERT_TRUE(r.ui.click("dm_photo", r.draw()));
  ASSERT_TRUE(r.dialog.choose({dir / "a.png"}));
  until_sent();
  EXPECT_EQ(r.sent(), (std::vector<net::NetCommand>{net::cmd::SendDm{"", small, kPartner}}));
  // 50 MiB: nothing is sent and the text stays.
  r.outs.clear();
  r.text = "текст";
  ASSERT_TRUE(r.ui.click("dm_photo", r.draw()));
  ASSERT_TRUE(r.dialog.choose({dir / "big.png"}));
  for (int i = 0; i < 40; ++i) {
    r.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(r.sent().empty());
  EXPECT_EQ(r.text, "текст");
  EXPECT_FALSE(r.picks.dm_photo_busy());
  fs::remove_all(dir);
}

}  // namespace
