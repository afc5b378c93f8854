// chat_scenario: the chat column in a real window, for a picture: day
// separators, own and other bubbles, a quote, a sticker, a ready and a
// failed video-link card, reactions with a comment chip, a pinned bar of
// three and the voice-off bar; the file cards, the attachment window and
// the channel media window's three tabs.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "../../support/card_shelf.h"
#include "art/art.h"
#include "imgui.h"
#include "linkcard/link_target.h"
#include "scenario/scenario.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "uictx/texture.h"
#include "ui/chat/attachment_dialog.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/media_gallery.h"
#include "ui/chat/message_menu.h"

namespace {

// Draws the chat column, its file cards, its dialogs and the media window from made-up snapshots,
// one registered scenario per view. main builds the base demo first; the file and gallery demos
// then copy its snapshot and borrow its thumbnail through a pointer, so that order has to stay. A
// frame uploads the textures it lacks, fills the inputs, has the ui code decide a view and draws
// it. With the probe variables set, two of the demos also print item rectangles, which the picture
// test matches against the saved PNG.
state::ChatLine line(std::string nick, std::string body, std::uint64_t ts) {
  return state::ChatLine{std::move(nick), std::move(body), {}, {}, ts, false};
}

// The "chat" scenario, and the source of the snapshot and thumbnail that FilesDemo and GalleryDemo
// reuse. The snapshot is fixed after build(), while chat carries the panel's own state from frame
// to frame.
struct Demo {
  art::ArtCache art;
  ui::ChatState chat;
  state::StateSnapshot s;
  // Empty until frame_thumb() has managed an upload, so the code that takes it for a thumbnail
  // cache tests it first.
  uictx::TextureHandle thumb;
  // The card source in frame() compares against ready_link alone; failed_link gets its failed card
  // by being different.
  std::string ready_link = "https://youtu.be/dQw4w9WgXcQ", failed_link = "https://rutube.ru/video/0123456789abcdef0123456789abcdef/";

  void build() {
    // Points at Вася's row in user_list below, which makes the lines under that nickname the own
    // ones.
    s.own_user = 1;
    s.current_channel = 1;
    s.channel_list.resize(1);
    s.channel_list[0].id = 1;
    s.channel_list[0].name = "Штаб";
    s.user_list.resize(2);
    s.user_list[0].user_id = 1;
    s.user_list[0].nickname = "Вася";
    s.user_list[1].user_id = 2;
    s.user_list[1].nickname = "Оля";
    // Noon UTC on 15 December 2025. Adding 86,400,000 ms moves exactly one day on, so the lines
    // stamped from day2 fall on another date and need a separator of their own.
    const std::uint64_t day1 = 1'765'800'000'000, day2 = day1 + 86'400'000;
    state::LineList l;
    l.push_back(state::share_line(line("Оля", "Всем привет! Сбор в 20:00, ссылка на план: https://example.test/plan", day1)));
    auto reply = line("Вася", "Буду. @Оля, возьми карту", day1 + 60'000);
    reply.reply = messages::ReplyTo{"Оля", "Всем привет! Сбор в 20:00"};
    l.push_back(state::share_line(reply));
    l.push_back(state::share_line(state::ChatLine::system_line("Оля вышла из канала")));
    l.push_back(state::share_line(line("Оля", art::sticker_code("stk_rocket"), day2)));
    l.push_back(state::share_line(line("Вася", "Смотри " + ready_link, day2 + 60'000)));
    l.push_back(state::share_line(line("Оля", "А это тут: " + failed_link, day2 + 120'000)));
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    state::MsgMetaMap meta;
    // Metadata is looked up by a message's timestamp: day1 is the stamp of Оля's first line, so
    // the reactions and the comment count land under that one. The true marks the heart as the
    // user's own.
    meta[day1].reactions = {messages::ReactionCount{"❤️", 2, true}, messages::ReactionCount{"👍", 1, false}};
    meta[day1].comment_count = 3;
    s.msg_meta = state::SharedBox<state::MsgMetaMap>(std::move(meta));
    // The bar shows the last pin together with the count, so the third entry has the long snippet
    // and the first two mostly serve to make the count 3.
    s.pinned.resize(3);
    s.pinned[0].nick = "Оля";
    s.pinned[0].snippet = "Первое";
    s.pinned[1].nick = "Вася";
    s.pinned[1].snippet = "Второе";
    s.pinned[2].nick = "Оля";
    s.pinned[2].snippet = "Сбор в 20:00 у моста, план по ссылке";
    // An inactive voice is what brings up the voice-off bar.
    s.self_voice_active = false;
  }

  // Called at the start of a frame by the demos that show the thumbnail. The texture is made on
  // the first call that finds a texture manager, and later calls return at once.
  void frame_thumb(uictx::Context& ctx) {
    if (!thumb) {  // a 16:9 stand-in for a fetched thumbnail
      std::vector<std::uint8_t> px(320 * 180 * 4);
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
          auto* p = &px[static_cast<std::size_t>(y * 320 + x) * 4];
          // The halved coordinates keep the sums inside a byte: red runs from 40 to 40 + 319 / 2 =
          // 199, green from 60 to 60 + 179 / 2 = 149.
          p[0] = static_cast<std::uint8_t>(40 + x / 2);
          p[1] = static_cast<std::uint8_t>(60 + y / 2);
          p[2] = 150;
          p[3] = 255;
        }
      // Without a texture manager thumb stays empty, and the next frame tries again.
      if (auto* tm = ctx.shared().textures.get()) thumb = tm->upload("chat_demo_thumb", px, 320, 180);
    }
  }
  void frame(uictx::Context& ctx) {
    frame_thumb(ctx);
    ui::ChatInputs in;
    in.now = ImGui::GetTime();
    // 49 hours after day1. Counted in UTC that is 17 December, so day1's lines are two dates old
    // and day2's are yesterday's, which gives the separators two different kinds of label.
    in.wall_ms = 1'765'800'000'000 + 2 * 86'400'000 + 3'600'000;
    in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
    // Answers at once from memory, so the picture needs no network and shows no pending card. The
    // lambda reads thumb through this, which is why frame_thumb() runs before it in the same
    // frame.
    in.cards = testui::card_shelf([this](const std::string& link) {
      linkcard::LinkCard c;
      if (link == ready_link) {
        c.state = linkcard::LinkCard::State::Ready;
        c.texture = thumb;
      } else {
        c.state = linkcard::LinkCard::State::Failed;
      }
      return std::optional(c);
    });
    in.art = &art;
    // The window fills the display from its origin, so the printed rectangles can be used directly
    // as positions in the picture.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("chat_demo", nullptr, ImGuiWindowFlags_NoDecoration);
    const auto v = ui::decide_chat_panel(s, in);
    ui::draw_chat_panel(ctx, v, chat, in);
    ImGui::End();
    // The probe of the own bubble's tint: its rectangle (points) and the accent.
    if (std::getenv("TAL_CHAT_PROBE"))
      if (auto r = ctx.items().find("msg#" + std::to_string(own_probe_ts) + "/0")) {
        // The accent is read from the theme in use rather than written down here, so the picture
        // test follows a change of palette.
        const theme::Colour a = theme::accent();
        std::printf("own_bubble %.0f %.0f %.0f %.0f %u %u %u\n", r->x0, r->y0, r->x1, r->y1, unsigned{a.r}, unsigned{a.g}, unsigned{a.b});
        // Into a pipe stdout is buffered in blocks; the flush hands the line to the reading test
        // during the run instead of at exit.
        std::fflush(stdout);
      }
  }
  // Has to stay equal to the day2 + 60'000 given to that line in build(). If the two part, find()
  // returns nothing, no probe line is printed and the picture test stops for want of a bubble.
  std::uint64_t own_probe_ts = 1'765'800'000'000 + 86'400'000 + 60'000;  // Вася's link line, an own line
};

// The reactions under a message (the own heart, a like, a reaction
// outside the eight, comments) and the message menu's quick row, as the
// chat draws them.
struct ReactionsDemo {
  art::ArtCache art;
  messages::MsgMeta meta;
  ReactionsDemo() {
    meta.reactions = {messages::ReactionCount{"❤️", 2, true}, messages::ReactionCount{"👍", 12, false},
                      messages::ReactionCount{"🎉", 1, false}};
    meta.comment_count = 3;
  }
  void frame(uictx::Context& ctx) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("reactions_demo", nullptr, ImGuiWindowFlags_NoDecoration);
    // Collected because the widgets need somewhere to put their intents, then dropped: a click in
    // this demo changes no count.
    ui::ChatIntents out;
    ImGui::TextUnformatted("Под сообщением:");
    ui::draw_reactions_bar(ctx, &meta, 100, "demo", out, &art);
    ImGui::Dummy(ImVec2(1, 16));
    ImGui::TextUnformatted("Меню сообщения:");
    (void)ui::reaction_picker_menu(ctx, &meta, 100, out, &art);
    ImGui::End();
  }
};

// The file cards: a photo, the four row states, a voice card; and the
// attachment window's body with a preview and the too-large line.
struct FilesDemo {
  // Borrowed, not owned. It has to be set before build(), which copies its snapshot, and the Demo
  // must outlive this object.
  Demo* base = nullptr;
  ui::ChatState chat;
  state::StateSnapshot s;
  std::string caption = "Отчёт за неделю";
  // The preview is shared state behind its own mutex; dialog() fills it under the lock and hands
  // the same pointer to the draft.
  std::shared_ptr<ui::DraftPreview> slot = std::make_shared<ui::DraftPreview>();
  ui::ThumbCache thumbs;  // the demo photo's thumbnail, as App's cache would hold it

  // Makes one message that carries a file; the caption becomes the message body. Static so that
  // GalleryDemo can build its lines with it too.
  static state::ChatLine file_line(std::string nick, std::uint64_t ts, std::uint64_t id, std::string name,
                                   messages::FileKind kind, std::uint64_t size, std::string caption = {}) {
    state::ChatLine l{std::move(nick), std::move(caption), state::ChatFile{}, {}, ts, false};
    l.file->file_id = id;
    l.file->name = std::move(name);
    l.file->kind = kind;
    l.file->size = size;
    // This byte is no picture, it just gives the line a thumbnail field that is filled. What gets
    // drawn comes from the thumbnail cache, found by file id.
    if (kind == messages::FileKind::Image) l.file->thumb = messages::Bytes{1};
    return l;
  }
  void build() {
    s = base->s;
    // The same stamp as the base demo's first line. The metadata copied from there is keyed by it,
    // so the photo line carries those reactions and comments as well.
    const std::uint64_t t = 1'765'800'000'000;
    state::LineList l;
    l.push_back(state::share_line(file_line("Оля", t, 1, "закат.png", messages::FileKind::Image, 245'000, "Вид с холма")));
    // The sizes sit at the edges of the units: 1,023 is one byte short of 1 KiB, 2,048 is 2 KiB,
    // 1,048,576 is 1 MiB and 5,242,880 is 5 MiB.
    l.push_back(state::share_line(file_line("Оля", t + 60'000, 2, "план.pdf", messages::FileKind::Other, 1023)));
    l.push_back(state::share_line(file_line("Вася", t + 120'000, 3, "карта.zip", messages::FileKind::Other, 5'242'880)));
    l.push_back(state::share_line(file_line("Оля", t + 180'000, 4, "ролик.mp4", messages::FileKind::Video, 1'048'576)));
    l.push_back(state::share_line(file_line("Оля", t + 240'000, 5, "старое.doc", messages::FileKind::Other, 2048)));
    // 2,880,044 bytes are 1,440,000 two-byte samples and a 44-byte WAV header, in step with the
    // clip given in inputs().
    l.push_back(state::share_line(file_line("Вася", t + 300'000, 6, "Голосовое_20-01-02_1.wav", messages::FileKind::Other, 2'880'044)));
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    // The four row states by file id: 2 has no entry and was not fetched, 3 is running at
    // 2,000,000 of 5,242,880 bytes (38 %), 4 is done, 5 ended with an error text.
    s.downloads[3] = state::DownloadEntry{std::nullopt, 2'000'000, 5'242'880, false};
    s.downloads[4] = state::DownloadEntry{std::nullopt, 1'048'576, 1'048'576, true};
    s.downloads[5] = state::DownloadEntry{std::string("файл больше недоступен"), 0, 0, true};
    s.voice_texts[6] = "Встречаемся у моста в восемь";
  }
  // Shared by frame() and recording(), which call it after frame_thumb() so that the cache entry
  // can be filled within the same frame.
  ui::ChatInputs inputs() {
    ui::ChatInputs in;
    in.now = ImGui::GetTime();
    in.wall_ms = 1'765'800'000'000 + 3'600'000;
    in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
    // Belongs to file 6, the voice card. At 48,000 samples a second 1,440,000 is 30 s and 336,000
    // is 7 s.
    in.files.clip = ui::VoiceClipInfo{6, false, 1'440'000, 336'000};
    if (base->thumb) thumbs.entries[1] = base->thumb;
    in.files.thumbs = ui::ThumbPictures(thumbs);
    return in;
  }
  void frame(uictx::Context& ctx) {
    base->frame_thumb(ctx);
    const auto in = inputs();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("files_demo", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_chat_panel(ctx, ui::decide_chat_panel(s, in), chat, in);
    ImGui::End();
  }
  // The column with its composer while a memo records (4 s so far): the
  // recording row under the memo card and the photo card.
  ui::ComposerFields composer;
  // Uses the draw_chat_panel overload that takes the composer's fields; frame() draws the column
  // without a composer.
  void recording(uictx::Context& ctx) {
    base->frame_thumb(ctx);
    auto in = inputs();
    in.memo.recording = true;
    in.memo.samples = 4 * 48'000;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("recording_demo", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_chat_panel(ctx, ui::decide_chat_panel(s, in), chat, composer, in);
    ImGui::End();
  }
  void dialog(uictx::Context& ctx) {
    base->frame_thumb(ctx);
    ui::FileDraft d;
    d.path = "/home/vasya/Видео/очень длинное имя файла с отпуска на море 2025.mp4";
    // 100 MiB is 104,857,600 bytes, so this is one byte over and brings up the too-large line.
    d.size = 104'857'601;
    d.focused = true;
    d.preview = slot;
    {
      // The block ends before the dialog is decided and drawn. Holding the lock longer would block
      // a reader that takes the same mutex on this thread.
      std::lock_guard lock(slot->mutex);
      slot->state = ui::DraftPreview::State::Ready;
      slot->texture = base->thumb;
    }
    ImGui::SetNextWindowPos({20, 20});
    ImGui::Begin("\xee\x8e\x9a ВЛОЖЕНИЕ (осталось 2)", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ui::AttachmentDialogIntents out;
    ui::draw_attachment_dialog(ctx, ui::decide_attachment_dialog(d), caption, out);
    ImGui::End();
  }
};

// The channel media window's three tabs side by side: photo tiles (two
// with thumbnails, one grey for a picture that did not decode), the file
// rows in their four download states, and the links, newest first, with the
// older-history button (one of them waiting out the throttle).
struct GalleryDemo {
  // Borrowed as in FilesDemo: set before build(), and it must outlive this object.
  Demo* base = nullptr;
  state::StateSnapshot s;
  ui::ChatState chat;
  uictx::TextureHandle tall;
  ui::ThumbCache gallery_thumbs;

  void build() {
    s = base->s;
    const std::uint64_t t = 1'765'800'000'000;
    using F = messages::FileKind;
    state::LineList l;
    l.push_back(state::share_line(FilesDemo::file_line("Оля", t, 11, "закат.png", F::Image, 245'000)));
    l.push_back(state::share_line(line("Вася", "План тут: (https://example.test/plan). И карта www.maps.test/route", t + 10'000)));
    // File 12 gets no entry in gallery_thumbs, which is what leaves its tile grey; 11 and 13 are
    // filled in frame().
    l.push_back(state::share_line(FilesDemo::file_line("Вася", t + 20'000, 12, "битое.jpg", F::Image, 1024)));
    l.push_back(state::share_line(FilesDemo::file_line("Оля", t + 30'000, 2, "план.pdf", F::Other, 1023)));
    l.push_back(state::share_line(state::ChatLine::system_line("Оля вышла из канала https://example.test/system")));
    l.push_back(state::share_line(FilesDemo::file_line("Вася", t + 40'000, 3, "карта.zip", F::Other, 5'242'880)));
    l.push_back(state::share_line(line("Оля", "Заходи: https://" + std::string("ladax.example") + "/join#p=12345678", t + 50'000)));
    l.push_back(state::share_line(FilesDemo::file_line("Оля", t + 60'000, 4, "ролик с отпуска на море, полная версия.mp4", F::Video, 1'048'576)));
    l.push_back(state::share_line(FilesDemo::file_line("Оля", t + 70'000, 5, "старое.doc", F::Other, 2048)));
    l.push_back(state::share_line(line("Вася", "Длинная: https://example.test/a/very/long/path/that/goes/on/and/on/index.html", t + 80'000)));
    l.push_back(state::share_line(FilesDemo::file_line("Вася", t + 90'000, 13, "мост.png", F::Image, 88'000, "www.bridge.test")));
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    s.has_more_history = true;
    // Set again here because the snapshot comes from Demo, which has no downloads; the ones in
    // FilesDemo live in its own copy.
    s.downloads[3] = state::DownloadEntry{std::nullopt, 2'000'000, 5'242'880, false};
    s.downloads[4] = state::DownloadEntry{std::nullopt, 1'048'576, 1'048'576, true};
    s.downloads[5] = state::DownloadEntry{std::string("файл больше недоступен"), 0, 0, true};
  }
  void frame_tall(uictx::Context& ctx) {
    if (tall) return;  // a portrait picture: the tile shows its middle square
    std::vector<std::uint8_t> px(120 * 200 * 4);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 120; ++x) {
        auto* p = &px[static_cast<std::size_t>(y * 120 + x) * 4];
        // The colour tells the position: red drops by one every two rows (200 down to 101) and
        // green grows by one per column (80 to 199). The picture test reads row 45 as red 178 and
        // column 60 as green 140, and so knows which part of the picture the tile shows.
        p[0] = static_cast<std::uint8_t>(200 - y / 2);
        p[1] = static_cast<std::uint8_t>(80 + x);
        p[2] = 60;
        p[3] = 255;
      }
    if (auto* tm = ctx.shared().textures.get()) tall = tm->upload("gallery_demo_tall", px, 120, 200);
  }
  void frame(uictx::Context& ctx) {
    base->frame_thumb(ctx);
    frame_tall(ctx);
    const double now = ImGui::GetTime();
    for (std::uint8_t tab = 0; tab < 3; ++tab) {
      // The windows start at x = 10, 460 and 910 and are 440 wide, so the last one ends at 1350,
      // inside the 1370 points the picture test asks for.
      ImGui::SetNextWindowPos(ImVec2(10 + tab * 450.0f, 10));
      ImGui::SetNextWindowSize(ImVec2(440, 420));
      // ImGui takes a window's identity from the part after ###. Without the tab number there the
      // three equal titles would be one window.
      const std::string title = "\xee\xa0\xb6 МЕДИА КАНАЛА###gallery" + std::to_string(tab);
      ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize);
      // The links window shows the button while the throttle runs.
      auto v = ui::decide_gallery(s, tab, tab == 2 ? now + 1.0 : 0, now);
      // The handles are copied in again on each frame because an upload may have succeeded later
      // than the first one.
      if (base->thumb) gallery_thumbs.entries[11] = base->thumb;
      if (tall) gallery_thumbs.entries[13] = tall;
      v.thumbs = ui::ThumbPictures(gallery_thumbs);
      ui::draw_gallery_window(ctx, v);
      ImGui::End();
    }
    // The probe of the photo tiles: their rectangles (points).
    if (std::getenv("TAL_GALLERY_PROBE"))
      for (int id : {11, 12, 13})
        if (auto r = ctx.items().find("gallery_photo#" + std::to_string(id))) {
          std::printf("tile %d %.0f %.0f %.0f %.0f\n", id, r->x0, r->y0, r->x1, r->y1);
          std::fflush(stdout);
        }
  }
};

}  // namespace

// The demos are locals captured by reference in the registered callbacks. That holds because
// main_with_args() runs them before main returns.
int main(int argc, char** argv) {
  Demo demo;
  demo.build();
  scenario::register_scenario(scenario::Scenario{"chat", [&](uictx::Context& ctx, int) { demo.frame(ctx); }, std::nullopt,
                                                 {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  ReactionsDemo reactions;
  scenario::register_scenario(scenario::Scenario{"chat_reactions", [&](uictx::Context& ctx, int) { reactions.frame(ctx); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  FilesDemo files;
  // build() dereferences base at once, so this assignment has to come first.
  files.base = &demo;
  files.build();
  scenario::register_scenario(scenario::Scenario{"chat_files", [&](uictx::Context& ctx, int) { files.frame(ctx); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  scenario::register_scenario(scenario::Scenario{"chat_recording", [&](uictx::Context& ctx, int) { files.recording(ctx); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  scenario::register_scenario(scenario::Scenario{"attachment_dialog", [&](uictx::Context& ctx, int) { files.dialog(ctx); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  GalleryDemo gallery;
  gallery.base = &demo;
  gallery.build();
  scenario::register_scenario(scenario::Scenario{"gallery", [&](uictx::Context& ctx, int) { gallery.frame(ctx); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  // Picks the scenario by the --scenario argument; the result is the exit code, which the picture
  // test expects to be 0.
  return scenario::main_with_args(argc, argv);
}
