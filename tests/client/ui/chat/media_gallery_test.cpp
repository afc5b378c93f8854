// The channel media window: classification and order of the loaded
// history, the links (brackets and stops stripped, "www." completed,
// invites and other schemes left out), the tab views and empty texts, the
// gallery form of the download row, photo clicks, and "Загрузить раньше"
// under the chat's one older-history throttle.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "service_constants.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/media_gallery.h"
#include "uictx/item_registry.h"

namespace {

using state::ChatLine;
using K = messages::FileKind;

// Positional initialisation: the third member, left empty here, is the file slot that gallery_file
// fills, so this line has a body and no file. Moving a member inside ChatLine would shift the
// values here and in gallery_file.
ChatLine text(std::string nick, std::string body, std::uint64_t ts) { return ChatLine{std::move(nick), std::move(body), {}, {}, ts, false}; }

// Builds a line that carries a file, with the caption as its body; a link in the caption is
// therefore found just as in a plain text line. The size matters only where a detail text is
// checked, hence the default.
ChatLine gallery_file(std::string nick, std::uint64_t ts, std::uint64_t id, std::string name, K kind, std::string caption = {},
              std::uint64_t size = 2048) {
  ChatLine l{std::move(nick), std::move(caption), state::ChatFile{}, {}, ts, false};
  l.file->file_id = id;
  l.file->name = std::move(name);
  l.file->kind = kind;
  l.file->size = size;
  return l;
}

// Keeps the order given, and the callers list dated lines oldest first; the newest-first results
// below come from the gallery code, not from here. The vector is taken by value so each line can
// be moved into its shared holder.
state::LineList lines_of(std::vector<ChatLine> v) {
  state::LineList l;
  for (auto& x : v) l.push_back(state::share_line(std::move(x)));
  return l;
}

state::StateSnapshot snapshot_of(std::vector<ChatLine> v) {
  state::StateSnapshot s;
  s.lines = state::SharedBox<state::LineList>(lines_of(std::move(v)));
  return s;
}

// Precondition: each line has a file, as in the media and files lists. A plain text line in v
// would be dereferenced with no file behind it.
std::vector<std::uint64_t> ids(const std::vector<state::ChatLinePtr>& v) {
  std::vector<std::uint64_t> out;
  for (const auto& l : v) out.push_back(l->file->file_id);
  return out;
}

std::string invite_pin() { return "https://" + std::string(service::kWebDomain) + "/join#p=12345678"; }

TEST(Gallery, ClassifiesPhotosFilesAndSkipsSystemLines) {
  struct Case {
    const char* what;
    std::vector<ChatLine> lines;
    std::vector<std::uint64_t> media, files;
    std::size_t links;
  };
  ChatLine sys = ChatLine::system_line("https://example.test/system-line");
  // An image on a system line: by its kind alone it would land in media, so the empty result
  // expected for it shows that the system flag outranks the kind. The line above does the same for
  // a link in a system text.
  ChatLine sys_file = gallery_file("", 0, 99, "x.png", K::Image);
  sys_file.system = true;
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, 0},
      {"system lines count for nothing", {sys, sys_file}, {}, {}, 0},
      {"text without links", {text("Оля", "просто текст без ссылок", 1)}, {}, {}, 0},
      {"image is media", {gallery_file("Оля", 1, 7, "a.png", K::Image)}, {7}, {}, 0},
      {"video is a file", {gallery_file("Оля", 1, 8, "a.mp4", K::Video)}, {}, {8}, 0},
      {"other is a file", {gallery_file("Оля", 1, 9, "a.zip", K::Other)}, {}, {9}, 0},
      {"a voice message is a file", {gallery_file("Оля", 1, 10, "Голосовое.wav", K::Other)}, {}, {10}, 0},
      {"a caption's link is listed too", {gallery_file("Оля", 1, 11, "a.png", K::Image, "см. https://example.test/x")}, {11}, {}, 1},
      {"mixed",
       {gallery_file("Оля", 1, 1, "a.png", K::Image), gallery_file("Вася", 2, 2, "b.pdf", K::Other), text("Оля", "www.example.test", 3),
        gallery_file("Вася", 4, 3, "c.jpg", K::Image)},
       {3, 1},
       {2},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto g = ui::gallery_items(lines_of(c.lines));
    EXPECT_EQ(ids(g.media), c.media);
    EXPECT_EQ(ids(g.files), c.files);
    EXPECT_EQ(g.links.size(), c.links);
    const auto no_links = ui::gallery_items(lines_of(c.lines), false);  // the photo and gallery_file tabs' walk
    EXPECT_EQ(ids(no_links.media), c.media);
    EXPECT_EQ(ids(no_links.files), c.files);
    EXPECT_TRUE(no_links.links.empty());
  }
}

TEST(Gallery, ListsComeNewestFirstAndAMessagesLastLinkFirst) {
  // The message at 11 holds two links and stands between files, so the result needs two reversals:
  // messages from newest to oldest, and the links inside one message from last to first.
  const auto g = ui::gallery_items(lines_of({
      gallery_file("Оля", 10, 1, "первое.png", K::Image),
      text("Оля", "раз https://a.test/1 два https://a.test/2", 11),
      gallery_file("Вася", 12, 2, "план.pdf", K::Other),
      gallery_file("Вася", 13, 3, "второе.png", K::Image),
      text("Вася", "и https://a.test/3", 14),
      gallery_file("Оля", 15, 4, "ролик.mp4", K::Video),
  }));
  EXPECT_EQ(ids(g.media), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(ids(g.files), (std::vector<std::uint64_t>{4, 2}));
  EXPECT_EQ(g.links, (std::vector<ui::GalleryLink>{{"Вася", "https://a.test/3"},
                                                   {"Оля", "https://a.test/2"},
                                                   {"Оля", "https://a.test/1"}}));
}

TEST(Gallery, LinksOfABody) {
  struct Case {
    std::string body;
    std::vector<std::string> links;
  };
  // The wrapped bodies lose marks at both ends, and several at the tail: the first one drops both
  // the bracket and the stop. An invite drops out alone, leaving the link beside it in the same
  // body. A line break, a tab and a no-break space each end a link.
  const std::vector<Case> cases = {
      {"(https://example.test/plan).", {"https://example.test/plan"}},
      {"\"http://example.test/a\",", {"http://example.test/a"}},
      {"<https://example.test/b>;", {"https://example.test/b"}},
      {"www.abc", {"https://www.abc"}},  // seven characters
      {"www.ab", {}},                    // six
      {invite_pin(), {}},                // an invite, though it begins with https://
      {"заходи " + invite_pin() + " и https://example.test/z", {"https://example.test/z"}},
      {"ftp://example.test/file", {}},
      {"mailto:someone@example.test", {}},
      {"строка1 https://a.test/1\nстрока2\thttps://a.test/2\u00a0https://a.test/3", {"https://a.test/1", "https://a.test/2", "https://a.test/3"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ui::gallery_body_links(c.body), c.links);
  }
}

TEST(Gallery, ATabWithNothingShowsItsEmptyText) {
  // The history is not empty, yet no tab has anything to show: neither the system line nor the
  // linkless text counts. The empty text thus depends on the tab's own list, not on the number of
  // loaded lines.
  const auto s = snapshot_of({ChatLine::system_line("Оля вошла"), text("Оля", "привет, без ссылок", 5)});
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {0, "В загруженной истории нет фото."}, {1, "В загруженной истории нет файлов."}, {2, "В загруженной истории нет ссылок."}};
  for (const auto& [tab, empty] : cases) {
    SCOPED_TRACE(int{tab});
    // The last two arguments are the time of the latest history request and the current time, in
    // seconds; 0 and 10 put the request well outside the 1.5 s throttle.
    const auto v = ui::decide_gallery(s, tab, 0, 10);
    EXPECT_EQ(v.empty_text, empty);
    ASSERT_EQ(v.tabs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(v.tabs[i].selected, i == tab);
  }
  const auto v = ui::decide_gallery(s, 0, 0, 10);
  EXPECT_EQ(v.tabs[0].text, "\xee\x8b\x8a  Медиа");  // U+E2CA, two spaces
  EXPECT_EQ(v.tabs[1].text, "\xee\x88\xb0  Файлы");  // U+E230
  EXPECT_EQ(v.tabs[2].text, "\xee\x8b\xa2  Ссылки");  // U+E2E2
}

TEST(Gallery, TabViewsCarryTheirTexts) {
  // The address part has 21 characters and 39 more make 60. The view keeps the full link for
  // opening and shows the first 51 characters plus an ellipsis, as checked further down.
  const std::string long_link = "https://example.test/" + std::string(39, 'a');  // 60 characters
  ASSERT_EQ(long_link.size(), 60u);
  // 1023 is the last size below 1024 and is printed in bytes, while 1'048'576 = 1024 * 1024 comes
  // out as 1.0 МБ. Each tab must pick its own lines from this one snapshot.
  auto s = snapshot_of({gallery_file("Оля", 1, 5, "закат.png", K::Image), gallery_file("Вася", 2, 6, "ролик.mp4", K::Video, {}, 1'048'576),
                        gallery_file("Оля", 3, 7, "план.pdf", K::Other, {}, 1023), text("Вася", long_link, 4)});
  const auto media = ui::decide_gallery(s, 0, 0, 10);
  ASSERT_EQ(media.tiles.size(), 1u);
  EXPECT_EQ(media.tiles[0].hover, "Оля — закат.png");
  EXPECT_EQ(media.tiles[0].label, "gallery_photo#5");
  EXPECT_FALSE(media.empty_text);

  const auto files = ui::decide_gallery(s, 1, 0, 10);
  ASSERT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.files[0].name, "план.pdf");
  EXPECT_EQ(files.files[0].detail, "1023 Б · от Оля");
  EXPECT_EQ(files.files[0].icon, "\xee\x88\xb0");  // U+E230
  EXPECT_EQ(files.files[1].detail, "1.0 МБ · от Вася");
  EXPECT_EQ(files.files[1].icon, "\xee\x9e\x92");  // U+E792, the film strip

  const auto links = ui::decide_gallery(s, 2, 0, 10);
  ASSERT_EQ(links.links.size(), 1u);
  EXPECT_EQ(links.links[0].nick_text, "Вася:");
  EXPECT_EQ(links.links[0].link, long_link);
  EXPECT_EQ(links.links[0].text, long_link.substr(0, 51) + "…");
  EXPECT_EQ(ui::decide_gallery(s, 7, 0, 10).tab, ui::GalleryTab::Media);  // out of range
}

TEST(Gallery, FileRowTakesTheCardsStatesWithoutVoiceOrPlay) {
  using S = ui::DownloadState;
  struct Case {
    const char* what;
    std::optional<state::DownloadEntry> entry;
    S state;
    std::string percent;
  };
  // Entry fields are the error, the bytes received, the total and the finished flag. Receiving 5
  // of 3 gives 5 * 100 / 3 = 166, rounded down and not capped at 100; a total of 0 must give 0%.
  // An error wins over the finished flag: the last entry has both and is Failed.
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, S::NotRequested, ""},
      {"downloading", state::DownloadEntry{std::nullopt, 5, 3, false}, S::Downloading, "166%"},
      {"no total yet", state::DownloadEntry{std::nullopt, 0, 0, false}, S::Downloading, "0%"},
      {"saved", state::DownloadEntry{std::nullopt, 3, 3, true}, S::Saved, ""},
      {"failed", state::DownloadEntry{std::string("файл больше недоступен"), 0, 0, true}, S::Failed, ""},
  };
  // On the message card these two names bring up a voice or play control, the .WAV in spite of its
  // capitals; the gallery row has to leave both out.
  for (const char* name : {"Голосовое.WAV", "ролик.mp4"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " / " + c.what);
      state::StateSnapshot s;
      if (c.entry) s.downloads[4] = *c.entry;
      state::ChatFile f;
      f.file_id = 4;
      f.name = name;
      f.kind = std::string(name).ends_with("mp4") ? K::Video : K::Other;
      const auto v = ui::gallery_file_save_row(s, f);
      EXPECT_EQ(v.state, c.state);
      EXPECT_EQ(v.percent_text, c.percent);
      EXPECT_TRUE(v.plain_save);
      EXPECT_FALSE(v.voice);
      EXPECT_EQ(v.play, ui::AttachmentCardView::Play::None);
      // The message card of the same gallery_file does show them when not failed or loading.
      const auto card = ui::decide_attachment_card(s, f, ui::FileCardInputs{});
      // Without this check the negative ones above could pass merely because the file had no voice
      // or play control to hide.
      if (c.state == S::NotRequested || c.state == S::Saved) {
        EXPECT_TRUE(card.voice || card.play != ui::AttachmentCardView::Play::None);
      }
    }
  }
}

// The gallery window body on the headless GUI with the chat's own state,
// applied as the main window applies it.
struct GalleryRig {
  testui::HeadlessUi ui{600, 500};
  state::StateSnapshot s;
  ui::ChatState chat;
  std::uint8_t tab = 0;
  // One entry per drawn frame, kept for the rig's lifetime, so counts taken from it cover the
  // whole run, including the frames a click draws.
  std::vector<ui::GalleryIntents> intents;
  std::vector<net::NetCommand> commands;
  ui::ThumbCache thumbs;  // what App's cache holds; an empty handle: that thumbnail failed

  // The returned function captures this, so the rig must outlive it and stay where it is. A frame
  // runs decide, draw, apply in that order: a click changes tab or chat only after the frame was
  // decided, so its effect on the picture needs another frame.
  std::function<void()> draw() {
    return [this] {
      const double now = ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(440, 420));
      ImGui::Begin("media", nullptr, ImGuiWindowFlags_NoDecoration);
      // The request time comes from chat, the same state apply_gallery is given below, which is
      // how a request made by a click disables the button in later frames.
      auto v = ui::decide_gallery(s, tab, chat.history_request_at, now);
      v.thumbs = ui::ThumbPictures(thumbs);
      auto in = ui::draw_gallery_window(ui.ctx(), v);
      // Must come before the push_back, which moves in away.
      ui::apply_gallery(in, tab, chat, now, commands);
      intents.push_back(std::move(in));
      ImGui::End();
    };
  }
  void frame() { ui.frame(draw()); }
  int history_requests() const {
    int n = 0;
    for (const auto& c : commands) n += std::holds_alternative<net::cmd::RequestChatHistoryBefore>(c);
    return n;
  }
  std::vector<ui::FileAction> actions() const {
    std::vector<ui::FileAction> out;
    for (const auto& i : intents) out.insert(out.end(), i.files.begin(), i.files.end());
    return out;
  }
};

TEST(Gallery, ATileWithoutThumbnailStillOpensThePhoto) {
  GalleryRig r;
  r.s = snapshot_of({gallery_file("Оля", 1, 5, "битое.png", K::Image), gallery_file("Оля", 2, 6, "целое.png", K::Image)});
  // A null entry is a known failure, unlike a missing one, which would make the tile ask for its
  // thumbnail.
  r.thumbs.entries = {{5, nullptr}, {6, nullptr}};  // nothing decodes
  r.frame();
  const auto a = r.ui.ctx().items().find("gallery_photo#6"), b = r.ui.ctx().items().find("gallery_photo#5");
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(a->x1 - a->x0, 96);
  EXPECT_FLOAT_EQ(a->y1 - a->y0, 96);
  EXPECT_LT(a->x0, b->x0);  // the newest first, side by side
  EXPECT_FLOAT_EQ(a->y0, b->y0);
  ASSERT_TRUE(r.ui.click("gallery_photo#5", r.draw()));
  const auto acts = r.actions();
  // actions() spans the frames drawn before and during the click, so a size of 1 also means that
  // no frame repeated the action.
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].kind, ui::FileAction::Kind::Photo);
  EXPECT_EQ(acts[0].file.file_id, 5u);
  EXPECT_TRUE(r.commands.empty());  // the screen sends nothing itself: App opens the viewer
}

TEST(Gallery, TabsSwitchAndTheFileRowAsksForTheSaveDialog) {
  GalleryRig r;
  r.s = snapshot_of({gallery_file("Оля", 1, 7, "план.pdf", K::Other), text("Вася", "https://example.test/a", 2)});
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_tab#1", r.draw()));
  EXPECT_EQ(r.tab, 1);
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("gallery_file#7"));
  ASSERT_TRUE(r.ui.click("save:gallery_file#7", r.draw()));
  auto acts = r.actions();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].kind, ui::FileAction::Kind::Save);
  EXPECT_EQ(acts[0].file.file_id, 7u);
  // An entry with an error under the row's file id turns its save button into a retry button; the
  // rig reads r.s anew on each draw, so no other step is needed.
  r.s.downloads[7] = state::DownloadEntry{std::string("нет"), 0, 0, true};
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("save:gallery_file#7"));
  ASSERT_TRUE(r.ui.click("retry:gallery_file#7", r.draw()));
  EXPECT_EQ(r.actions().size(), 2u);
  ASSERT_TRUE(r.ui.click("gallery_tab#2", r.draw()));
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_link#0", r.draw()));
  std::vector<std::string> opened;
  for (const auto& i : r.intents) opened.insert(opened.end(), i.open_links.begin(), i.open_links.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/a"}));
}

TEST(Gallery, LoadEarlierTwiceWithinTheThrottleSendsOne) {
  GalleryRig r;
  r.s = snapshot_of({text("Оля", "привет", 5)});
  r.s.has_more_history = true;
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("gallery_more"));
  ASSERT_TRUE(r.ui.click("gallery_more", r.draw()));
  EXPECT_EQ(r.history_requests(), 1);
  r.ui.clear_repaints();
  r.ui.advance(1.0);
  r.frame();
  EXPECT_FALSE(r.ui.repaints().empty());  // disabled: a repaint is asked so it comes back by itself
  ASSERT_TRUE(r.ui.click("gallery_more", r.draw()));  // 1.0 s after the first
  EXPECT_EQ(r.history_requests(), 1);
  // Even a click the draw let through is held back by the throttle.
  ui::GalleryIntents forced;
  // Sets the intent by hand, bypassing the button's disabled state, so that the time check in
  // apply_gallery is what stops the request.
  forced.load_earlier = true;
  ui::apply_gallery(forced, r.tab, r.chat, r.ui.now(), r.commands);
  EXPECT_EQ(r.history_requests(), 1);
  // 1.0 + 0.6 = 1.6 s since the first request. The held-back attempts must not have restarted the
  // wait: counted from them, only about 0.6 s would have gone by.
  r.ui.advance(0.6);  // past 1.5 s
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_more", r.draw()));
  EXPECT_EQ(r.history_requests(), 2);
}

TEST(Gallery, NoButtonWithoutOlderHistory) {
  GalleryRig r;
  r.s = snapshot_of({text("Оля", "привет", 5)});
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("gallery_more"));
  EXPECT_TRUE(r.ui.ctx().items().find("gallery_empty"));
}

// The message list's own request and the gallery's button are one throttle:
// after the list asked at the top of the history, the gallery's click within
// 1.5 s sends nothing, and the other way round.
TEST(Gallery, SharesTheMessageListsThrottle) {
  GalleryRig r;
  r.s = snapshot_of({text("Оля", "привет", 1'700'000'000'000ull)});
  r.s.has_more_history = true;
  r.s.self_voice_active = true;
  ui::ChatInputs in;
  std::vector<ui::ChatIntents> list;
  // Draws the chat panel instead of the gallery, but on the same HeadlessUi and with the same
  // r.chat, the state through which the two share the throttle.
  auto list_frame = [&] {
    r.ui.frame([&] {
      in.now = r.ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 500));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      list.push_back(ui::draw_chat_panel(r.ui.ctx(), ui::decide_chat_panel(r.s, in), r.chat, in));
      ImGui::End();
    });
  };
  auto list_requests = [&] {
    int n = 0;
    for (const auto& i : list)
      for (const auto& c : i.commands) n += std::holds_alternative<net::cmd::RequestChatHistoryBefore>(c);
    return n;
  };
  list_frame();
  list_frame();  // the short list's top is in view: it asks
  ASSERT_EQ(list_requests(), 1);
  r.ui.advance(0.5);
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_more", r.draw()));  // drawn, but disabled
  EXPECT_EQ(r.history_requests(), 0);
  r.ui.advance(1.1);  // 1.6 s after the list's request
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_more", r.draw()));
  EXPECT_EQ(r.history_requests(), 1);
  // Only 0.3 s after the gallery's request, but 1.9 s after the list's own: a throttle kept per
  // side would let the list ask again here.
  r.ui.advance(0.3);
  list_frame();  // the list's top is still in view, but the gallery took the throttle
  EXPECT_EQ(list_requests(), 1);
}

// A tile is drawn from the thumbnail App's cache holds; one the cache lacks
// is asked for once with its bytes, one that failed or has no bytes is not.
TEST(Gallery, TilesWithoutAThumbnailAskForItOnce) {
  GalleryRig r;
  auto with_thumb = [](ChatLine l, std::vector<std::uint8_t> bytes) {
    l.file->thumb = std::move(bytes);
    return l;
  };
  // One photo per case: 5 has a thumbnail in the cache, 6 has bytes but no entry, 7 has bytes and
  // a null entry, 8 has neither bytes nor entry. Only 6 may be asked for.
  r.s = snapshot_of({with_thumb(gallery_file("Оля", 1, 5, "есть.png", K::Image), {1, 2, 3}),
                     with_thumb(gallery_file("Оля", 2, 6, "нет.png", K::Image), {4, 5}),
                     with_thumb(gallery_file("Оля", 3, 7, "битое.png", K::Image), {6}),
                     gallery_file("Оля", 4, 8, "без.png", K::Image)});
  auto ready = std::make_shared<uictx::Texture>();
  ready->id = 9;
  ready->width = ready->height = 40;
  r.thumbs.entries = {{5, ready}, {7, nullptr}};
  r.frame();
  ASSERT_EQ(r.intents.size(), 1u);
  EXPECT_EQ(r.intents[0].wanted_thumbs, (std::vector<ui::ThumbWanted>{{6, {4, 5}}}));
  // Once App has made it, the next frame wants nothing.
  r.thumbs.entries[6] = ready;
  r.frame();
  EXPECT_TRUE(r.intents[1].wanted_thumbs.empty());
}

}  // namespace
