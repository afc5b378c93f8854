// dm_poll_scenario: direct messages, polls and comments in a real window,
// for pictures: "dm" (header, a photo, a sticker, words, the composer with
// the emoji panel), "polls" (an open poll with the own vote and a closed
// one in the channel list), "poll_dialog", "comments" (a member's avatar
// picture, initials for the others), "comments_undelivered" (the same with
// two own comments on their way) and "dm_lightbox" (a 1600×800 photo
// fitted to the window).

#include <algorithm>
#include <vector>

#include "art/art.h"
#include "files/png_codec.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "textures/textures.h"
#include "theme/theme.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/comments_window.h"
#include "ui/dm/dm_conversation.h"
#include "ui/chat/poll_card.h"
#include "ui/dm/dm_areas.h"

namespace {

// Times in this demo are milliseconds counted from kDay. kPartner and kOwn are account numbers, a
// different numbering from the session user ids 1 and 2, and build() ties the two together in
// roster_accounts.
constexpr std::uint64_t kDay = 1'765'800'000'000, kPartner = 20, kOwn = 10;

messages::UserInfo user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

// Three bytes a pixel, returned as an encoded PNG, because a direct message line carries the
// file's bytes and not raw pixels.
std::vector<std::uint8_t> photo() {
  files::Image im;
  im.width = 480;
  im.height = 300;
  im.pixels.resize(480 * 300 * 3);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 480; ++x) {
      // Rows lie one after another without padding. The channels stay within a byte over the whole
      // picture: red ends at 30 + 479/3 = 189, green at 80 + 299/3 = 179, blue falls to 160 -
      // 299/4 = 86.
      auto* p = &im.pixels[(y * 480 + x) * 3];
      p[0] = static_cast<std::uint8_t>(30 + x / 3);
      p[1] = static_cast<std::uint8_t>(80 + y / 3);
      p[2] = static_cast<std::uint8_t>(160 - y / 4);
    }
  return *files::encode_png(im);
}

// A picture of RGBA pixels: a gradient with a light disc (a face or the sun).
std::vector<std::uint8_t> rgba_picture(int w, int h) {
  // The cast comes first so that the whole product is computed in size_t and not in int.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // The disc scales with the shorter side and sits a little above the middle: for 64×64 the
      // centre is (32, 28.8) with radius 17.92, for 1600×800 it is (800, 360) with radius 224.
      const float dx = x - w * 0.5f, dy = y - h * 0.45f, r = 0.28f * std::min(w, h);
      const bool disc = dx * dx + dy * dy < r * r;
      // Multiplying before dividing keeps the integer gradient smooth; x / w alone would be 0 for
      // the entire row.
      p[0] = disc ? 250 : static_cast<std::uint8_t>(40 + 180 * x / w);
      p[1] = disc ? 200 : static_cast<std::uint8_t>(60 + 100 * y / h);
      p[2] = disc ? 120 : static_cast<std::uint8_t>(150 - 100 * y / h);
      p[3] = 255;
    }
  return px;
}

// One Demo serves all the scenarios. build() fills the snapshot once, before any drawing; the
// drawing methods then run once a frame, and the members carry what has to last between frames,
// such as drafts, panel state and textures.
struct Demo {
  art::ArtCache art;
  // Empty until a frame finds a texture manager in the context. Kept as members so that the upload
  // is done once and the pictures outlive the frame that made them.
  uictx::TextureHandle avatar_picture, big_photo;
  ui::ChatState st;
  ui::DmState dm_state;  // the direct messages' own, beside the chat column's
  ui::DmPhotoCache photos;
  state::StateSnapshot s;
  std::string draft = "Во сколько выходим?";
  // One option has spaces around it and one is blank, as a draft can look while it is still being
  // typed.
  ui::PollDraft draft_poll{"Куда идём в субботу?", {"В лес", "  На озеро ", "", "В горы"}};

  void build() {
    s.own_user = 1;
    s.own_account = kOwn;
    s.current_channel = 1;
    s.channel_list.resize(1);
    s.channel_list[0].id = 1;
    s.channel_list[0].name = "Штаб";
    s.user_list = {user(1, "Вася"), user(2, "Оля")};
    // Session user 1 is account 10 and user 2 is account 20; the direct messages below name their
    // senders by account, the chat lines by nickname.
    s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{1, kOwn}, {2, kPartner}});
    std::vector<messages::DmLine> dm;
    dm.push_back({kPartner, "Привет! Смотри, какой закат вчера был", kDay, photo()});
    dm.push_back({kOwn, "Красота! Держи:", kDay + 60'000, std::nullopt});
    dm.push_back({kOwn, art::sticker_code("stk_thumbup"), kDay + 61'000, std::nullopt});
    // Exactly 24 hours after the first message, so the thread spans two calendar days.
    dm.push_back({kPartner, "Завтра в 20:00 у моста, ссылка: https://example.test/plan", kDay + 86'400'000, std::nullopt});
    s.dm_threads = state::SharedBox<state::DmThreadMap>(state::DmThreadMap{{kPartner, std::move(dm)}});
    state::LineList l;
    l.push_back(state::share_line(state::ChatLine{"Оля", "📊 Куда идём в субботу?", {}, {}, kDay + 1000, false}));
    l.push_back(state::share_line(state::ChatLine{"Вася", "📊 Кто берёт палатку?", {}, {}, kDay + 2000, false}));
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    messages::PollState open;
    open.question = "Куда идём в субботу?";
    open.options = {"В лес", "На озеро", "В горы"};
    // Counts run parallel to the options: one vote, three votes, and an option nobody chose, which
    // shows the empty bar.
    open.counts = {1, 3, 0};
    open.my_vote = 1;
    open.author = "Оля";
    messages::PollState closed;
    closed.question = "Кто берёт палатку?";
    closed.options = {"Вася", "Оля"};
    closed.counts = {2, 1};
    closed.author = "Вася";
    closed.closed = true;
    // A poll is found by the timestamp of the chat line that announces it, so these keys must
    // equal the times given to the two lines above. comments() uses kDay + 1000 again to open the
    // first poll's thread.
    s.polls = state::SharedBox<state::PollMap>(state::PollMap{{kDay + 1000, open}, {kDay + 2000, closed}});
    // Opened by hand, since no click happens before the picture is taken.
    dm_state.emoji_panel_open = true;
  }

  // Built afresh for a frame. The result points into this Demo (art, photos), so it must not
  // outlive it.
  ui::ChatInputs inputs() {
    ui::ChatInputs in;
    in.now = ImGui::GetTime();
    // A fixed wall clock, one hour after the last direct message, keeps the pictures the same
    // whatever day they are taken.
    in.wall_ms = static_cast<std::int64_t>(kDay + 86'400'000 + 3'600'000);
    in.art = &art;
    in.dm_photos = &photos;
    in.dm_encrypt_files = false;
    return in;
  }
  // Covers the whole display with a bare window. The caller has to close it with ImGui::End(),
  // whatever Begin returned.
  void begin(const char* id) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration);
  }

  void dm(uictx::Context& ctx) {
    begin("dm_demo");
    const auto in = inputs();
    // This flag and the intents below are dropped at the end of the frame, so clicks in the
    // picture lead nowhere.
    bool stay = true;
    ui::draw_dm_conversation_header(ctx, stay, "Оля", kPartner, true, "в сети", nullptr);
    ImGui::Separator();
    ui::DmIntents out;
    // A negative height means the room left minus 190 pixels, which keeps that strip free for the
    // composer drawn after the child.
    ImGui::BeginChild("dm_messages", ImVec2(0, -190), false);
    ui::dm_conversation_scroll(ctx, s, dm_state, in, kPartner, "Оля", out);
    ImGui::EndChild();
    ImGui::Separator();
    ui::draw_dm_composer_area(ctx, dm_state, in, kPartner, draft, out);
    ImGui::End();
  }
  void polls(uictx::Context& ctx) {
    begin("polls_demo");
    auto in = inputs();
    // The view is decided from the snapshot first and then drawn; only the drawing gets the
    // mutable ChatState.
    const auto v = ui::decide_chat_panel(s, in);
    ui::draw_chat_panel(ctx, v, st, in);
    ImGui::End();
  }
  // `undelivered`: two own comments after the thread, one whose session
  // ended before the echo and one still waiting.
  void comments(uictx::Context& ctx, bool undelivered = false) {
    state::LineList c;
    c.push_back(state::share_line(state::ChatLine{"Оля", "Я за озеро, там можно купаться", {}, {}, kDay + 5000, false}));
    c.push_back(state::share_line(state::ChatLine{"Вася", "Согласен, беру удочки", {}, {}, kDay + 9000, false}));
    c.push_back(state::share_line(state::ChatLine{"Гость", "А меня возьмёте?", {}, {}, kDay + 12000, false}));
    // Оля has a profile picture; Вася (own) has none, Гость is not listed.
    state::StateSnapshot with_avatar = s;
    // Index 1 is Оля, by the order of user_list in build(). The flag goes into the copy, so the
    // other scenarios keep the snapshot without it.
    with_avatar.user_list[1].has_avatar = true;
    with_avatar.user_list[1].avatar_ver = 1;
    if (undelivered) {
      with_avatar.current_channel = 1;
      with_avatar.session_server = "voice.test:7001";
      state::OutgoingLine l;
      l.kind = state::OutgoingLine::Kind::Comment;
      l.channel_id = 1;
      l.msg_ts = kDay + 1000;
      // Copied from the session so that both own lines belong to the server and channel on show;
      // msg_ts ties them to the poll's thread.
      l.server = with_avatar.session_server;
      l.id = 1;
      l.delivery = state::OutgoingLine::Delivery::Undelivered;
      l.body = "Палатку беру свою";
      // The list takes a copy of l, so l can be changed into the second line without touching the
      // first.
      state::OutgoingLines lines{l};
      l.id = 2;
      l.delivery = state::OutgoingLine::Delivery::Pending;
      l.body = "И котелок";
      lines.push_back(l);
      with_avatar.outgoing = state::SharedBox<state::OutgoingLines>(std::move(lines));
    }
    auto v = ui::decide_comments(with_avatar, kDay + 1000, c);
    if (!avatar_picture)
      if (auto* tm = ctx.shared().textures.get()) avatar_picture = tm->upload("demo_avatar", rgba_picture(64, 64), 64, 64);
    // The picture ready in the cache, as App holds it once loaded.
    ui::AvatarCache pictures;
    // Keyed by the user id, not the account, with a single frame. The cache is a local that stays
    // alive until the window has been drawn below.
    pictures.textures[with_avatar.user_list[1].user_id] = avatar::AnimatedAvatar{{{avatar_picture, 0}}, 1, 0};
    ui::decide_comment_pictures(v, ui::AvatarPictures(pictures, 0));
    ImGui::SetNextWindowPos({20, 20});
    ImGui::SetNextWindowSize({380, 420});
    // ImGui takes the window's identity from the part after ###, so the visible title can change
    // without losing the window's state.
    ImGui::Begin("\xee\x85\xae КОММЕНТАРИИ###thread_window", nullptr, ImGuiWindowFlags_NoCollapse);
    std::vector<net::NetCommand> out;
    std::vector<ui::OutgoingIntent> outgoing;
    ui::draw_comments_window(ctx, v, st, out, outgoing);
    ImGui::End();
  }
  void lightbox(uictx::Context& ctx) {
    // The conversation is drawn first in the same frame, to give the photo its background.
    dm(ctx);
    if (!big_photo)
      if (auto* tm = ctx.shared().textures.get()) big_photo = tm->upload("demo_big_photo", rgba_picture(1600, 800), 1600, 800);
    bool open = true;
    ui::draw_lightbox_small(ctx, ui::DmPhotoView{big_photo, 1600, 800}, open);
  }
  void poll_dialog(uictx::Context& ctx) {
    ImGui::SetNextWindowPos({20, 20});
    ImGui::SetNextWindowSize({360, 420});
    ImGui::Begin("\xee\x85\x90 НОВОЕ ГОЛОСОВАНИЕ###poll", nullptr, ImGuiWindowFlags_NoCollapse);
    bool create = false, cancel = false;
    ui::draw_poll_create_dialog(ctx, draft_poll, create, cancel);
    ImGui::End();
  }
};

}  // namespace

// The scenario callbacks hold demo by reference, so it has to live until main_with_args returns,
// and build() must come before the first of them runs.
int main(int argc, char** argv) {
  Demo demo;
  demo.build();
  auto install = [](uictx::Context& ctx) { theme::install(ctx, 0); };
  scenario::register_scenario(scenario::Scenario{"dm", [&](uictx::Context& ctx, int) { demo.dm(ctx); }, std::nullopt, {}, install});
  scenario::register_scenario(
      scenario::Scenario{"polls", [&](uictx::Context& ctx, int) { demo.polls(ctx); }, std::nullopt, {}, install});
  scenario::register_scenario(
      scenario::Scenario{"poll_dialog", [&](uictx::Context& ctx, int) { demo.poll_dialog(ctx); }, std::nullopt, {}, install});
  scenario::register_scenario(
      scenario::Scenario{"comments", [&](uictx::Context& ctx, int) { demo.comments(ctx); }, std::nullopt, {}, install});
  scenario::register_scenario(scenario::Scenario{
      "comments_undelivered", [&](uictx::Context& ctx, int) { demo.comments(ctx, true); }, std::nullopt, {}, install});
  scenario::register_scenario(
      scenario::Scenario{"dm_lightbox", [&](uictx::Context& ctx, int) { demo.lightbox(ctx); }, std::nullopt, {}, install});
  // Comes last, because it can run only what has been registered by then.
  return scenario::main_with_args(argc, argv);
}
