// Screen and window broadcasts of the real program, under its own Xvfb
// (2560×1440) and openbox, against tools/testserver with a talcli viewer
// writing every received frame (--video-out). A helper X client shows a
// window "pattern" of four solid patches; every click lands on a
// TAL_UI_ITEMS rectangle. OpenH264 decodes what the viewer got: the first
// frame is a key frame, every frame decodes, and the patches come through
// in their colours (Y-PSNR over their inner areas, mapped as the grab
// maps the window's frame onto the picture).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "oracle_codecs.h"
#include "program_fixture.h"
#include "screen_capture.h"
#include "video_records.h"
#include "test_server.h"

namespace program_e2e {
namespace {

std::vector<e2e::VideoRecord> read_records(const std::filesystem::path& p) { return e2e::read_video_records(p); }

// The patches of tests/platform/pattern_window.cpp: top-left, top-right,
// bottom-left, bottom-right of the client area.
constexpr std::uint32_t kPatches[4] = {0xC8280A, 0x14B43C, 0x1E3CDC, 0xF0DC1E};
double bt709_luma(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect parse_xwininfo(const std::string& geo) {
  auto num = [&](const std::string& key) {
    std::smatch m;
    return std::regex_search(geo, m, std::regex(key + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : 0;
  };
  return {num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")};
}

// Y-PSNR of the patches' inner areas (a 10 px margin inside each patch) in
// a picture of the frame rectangle `frame`, whose client area is `client`;
// none when no picture pixel falls into a patch.
std::optional<double> patch_psnr(const oracle::Picture& p, const Rect& frame, const Rect& client) {
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < p.height; ++i)
    for (std::uint32_t j = 0; j < p.width; ++j) {
      // The grab's nearest-neighbour map from picture to screen.
      const int sx = frame.x + static_cast<int>(std::int64_t(j) * frame.w / p.width) - client.x;
      const int sy = frame.y + static_cast<int>(std::int64_t(i) * frame.h / p.height) - client.y;
      const int hw = client.w / 2, hh = client.h / 2;
      if (sx < 0 || sy < 0 || sx >= client.w || sy >= client.h) continue;
      const int px = sx % hw, py = sy % hh;
      if (px < 10 || py < 10 || px >= hw - 10 || py >= hh - 10) continue;
      const int patch = (sy >= hh ? 2 : 0) + (sx >= hw ? 1 : 0);
      const double d = p.data[std::size_t(i) * p.width + j] - bt709_luma(kPatches[patch]);
      sum += d * d;
      ++n;
    }
  if (n == 0) return std::nullopt;
  const double mse = std::max(sum / double(n), 1e-6);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

class ScreenBroadcastProgram : public Program {
 protected:
  ScreenBroadcastProgram() {
    screen_width_ = 2560;
    screen_height_ = 1440;
  }

  // The server, a viewer writing the frames it receives, the program
  // signed in with the items registry, and the channel's media key.
  void start_all() {
    // The sign-in answered as a site account would be, so the program goes
    // on to the channel.
    const auto script = dir_.path() / "signed_in.hex";
    ASSERT_TRUE(encode_script(script, {
        R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
        R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 170, .channels = "Лобби", .script = script.string()});
    ASSERT_TRUE(server_->listening());
    address_ = server_->address();
    viewer_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
        TAL_TALCLI_PATH, "--server", address_, "--nick", "Зритель", "--appdata", (dir_.path() / "viewer").string(), "--video-out",
        frames_.string(), "--seconds", "160"});
    ASSERT_TRUE(viewer_->wait_for(R"({"event":"status","status":"connected")", 30s)) << "the viewer signed in";
    settings_with_server(address_, true);
    window_ = start_first();
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(eventually([&] { return has("voice_bar:broadcast"); }, 40s)) << slurp(items_) << log();
    // The channel's media key, to both members once both are in it.
    bool both = false;
    for (const auto& l : viewer_->lines()) both = both || (l.find(R"("event":"members")") != std::string::npos && l.find(R"("id":101)") != std::string::npos);
    for (int i = 0; i < 200 && !both; ++i)
      if (auto l = viewer_->read_line(100ms)) both = l->find(R"("event":"members")") != std::string::npos && l->find(R"("id":101)") != std::string::npos;
    ASSERT_TRUE(both) << "the viewer sees the program in the channel";
    ASSERT_TRUE(server_->write_line("media-key 1 " + std::string(64, 'b') + " 1"));
    ASSERT_TRUE(server_->wait_for("SENT media-key", 10s));
  }
  // The server's lines not read yet, the last ones (for a failure's message).
  std::string server_tail() { return tail(*server_); }
  static std::string tail(e2e::ChildProcess& p) {
    for (int i = 0; i < 2000 && p.read_line(100ms); ++i) {
    }
    std::string out;
    const auto& all = p.lines();
    for (std::size_t i = all.size() > 40 ? all.size() - 40 : 0; i < all.size(); ++i) out += all[i].substr(0, 200) + "\n";
    return out;
  }
  bool has(const std::string& label) { return read_items(items_).count(label) > 0; }
  // Opens the source picker from the voice bar and clicks one of its rows.
  void pick_source(const std::string& row) {
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
      ASSERT_TRUE(click_item(window_, items_, "voice_bar:broadcast"));
      open = eventually([&] { return has(row); }, 5s);
    }
    ASSERT_TRUE(open) << slurp(items_);
    click_until_gone(row);
  }
  // Clicks a dialog's row until the dialog closes: a window's first frames
  // may pass a click by.
  void click_until_gone(const std::string& row) {
    // A window placed on its first frame may still move once it knows its
    // size: the click waits for the row to stay put.
    ASSERT_TRUE(eventually([&] {
      const auto a = read_items(items_);
      std::this_thread::sleep_for(150ms);
      const auto b = read_items(items_);
      const auto ia = a.find(row), ib = b.find(row);
      return ia != a.end() && ib != b.end() && ia->second.x0 == ib->second.x0 && ia->second.y0 == ib->second.y0;
    }, 10s)) << row << " does not stay put\n" << slurp(items_);
    bool closed = false;
    for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
      ASSERT_TRUE(click_item(window_, items_, row) || attempt > 0);
      closed = eventually([&] { return !has(row); }, 3s);
    }
    ASSERT_TRUE(closed) << "the dialog took the click on " << row;
  }
  // Every record decoded in order; the pictures.
  std::vector<oracle::Picture> decode_all(std::size_t* errors = nullptr) {
    oracle::OpenH264Decoder dec;
    std::vector<oracle::Picture> out;
    for (const auto& r : read_records(frames_))
      if (auto p = dec.decode(r.data)) out.push_back(std::move(*p));
    if (errors) *errors = static_cast<std::size_t>(dec.errors);
    return out;
  }
  // Waits until `more` frames beyond `from` have come; the count then.
  std::size_t wait_frames(std::size_t from, std::size_t more, std::chrono::milliseconds limit = 30s) {
    std::size_t n = 0;
    eventually([&] { return (n = read_records(frames_).size()) >= from + more; }, limit);
    return n;
  }
  // The pattern window's client area, and its frame (widened by the
  // window manager's extents, as the capture thread reads the bounds).
  std::pair<Rect, Rect> pattern_rects(const std::string& id) {
    const Rect client = parse_xwininfo(run({"/usr/bin/xwininfo", "-id", id}).first);
    const std::string ext = run({"/usr/bin/xprop", "-id", id, "_NET_FRAME_EXTENTS"}).first;
    int l = 0, r = 0, t = 0, b = 0;
    std::smatch m;
    if (std::regex_search(ext, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
      l = std::stoi(m[1]), r = std::stoi(m[2]), t = std::stoi(m[3]), b = std::stoi(m[4]);
    return {client, Rect{client.x - l, client.y - t, client.w + l + r, client.h + t + b}};
  }

  std::filesystem::path items_ = dir_.path() / "items.txt";
  std::filesystem::path frames_ = dir_.path() / "frames.bin";
  EnvOverride items_env_{"TAL_UI_ITEMS", items_.string()};
  // The passes the program builds, for the drags' pacing (drawn_after).
  std::filesystem::path counters_ = dir_.path() / "counters.txt";
  EnvOverride counters_env_{"TAL_UI_COUNTERS", counters_.string()};
  std::unique_ptr<tal_test::TestServer> server_;
  std::unique_ptr<e2e::ChildProcess> viewer_;
  std::string address_, window_;
};

TEST_F(ScreenBroadcastProgram, AWindowIsFollowedAndResentTheWholeScreenAndARegionAtTheirSizes) {
  e2e::ChildProcess pattern({TAL_PATTERN_WINDOW, "--title", "pattern", "--geometry", "480x320+1400+300"});
  auto said = pattern.wait_for("window ", 10s);
  ASSERT_TRUE(said);
  const std::string xid = said->substr(std::string("window ").size());
  ASSERT_NO_FATAL_FAILURE(start_all());

  // Voice bar → "Окно приложения…" → the pattern's row.
  ASSERT_NO_FATAL_FAILURE(pick_source("source_window"));
  ASSERT_TRUE(eventually([&] { return has("window#" + xid); }, 10s)) << slurp(items_);
  ASSERT_NO_FATAL_FAILURE(click_until_gone("window#" + xid));
  wait_frames(0, 20);
  ASSERT_GE(read_records(frames_).size(), 20u) << log() << ::testing::PrintToString(server_->lines());
  EXPECT_NE(log().find("[screen] захват: XShm"), std::string::npos) << log();

  auto [client, frame] = pattern_rects(xid);
  {
    const auto recs = read_records(frames_);
    EXPECT_TRUE(recs.front().key) << "the first frame is a key frame";
    std::size_t errors = 0;
    const auto pics = decode_all(&errors);
    EXPECT_EQ(errors, 0u);
    EXPECT_GE(pics.size() + 2, recs.size()) << "every frame decodes (the newest may still be in flight)";
    ASSERT_FALSE(pics.empty());
    const auto want = platform::capture_size(std::uint32_t(frame.w), std::uint32_t(frame.h), 1920);
    EXPECT_EQ(pics.back().width, want.first);
    EXPECT_EQ(pics.back().height, want.second);
    const auto psnr = patch_psnr(pics.back(), frame, client);
    ASSERT_TRUE(psnr);
    EXPECT_GE(*psnr, 35.0);
    RecordProperty("window_psnr_x10", static_cast<int>(*psnr * 10));
  }

  // Moved: still the window, at its new place (clear of the program's
  // window, which a window broadcast would show where it lies over it).
  run({"/usr/bin/xdotool", "windowmove", xid, "1900", "1000"});
  eventually("the pattern window at its new place", [&] {
    std::tie(client, frame) = pattern_rects(xid);
    return client.x > 1800 && client.y > 900;
  }, 15s);
  ASSERT_TRUE(client.x > 1800 && client.y > 900) << client.x << "," << client.y;
  wait_frames(read_records(frames_).size(), 10);
  {
    const auto pics = decode_all();
    ASSERT_FALSE(pics.empty());
    const auto psnr = patch_psnr(pics.back(), frame, client);
    ASSERT_TRUE(psnr);
    EXPECT_GE(*psnr, 35.0) << "the moved window is still what is sent";
  }

  // Minimised: the last picture again, at most ten a second.
  run({"/usr/bin/xdotool", "windowminimize", xid});
  ASSERT_TRUE(eventually("the pattern window unmapped", [&] {
    return run({"/usr/bin/xwininfo", "-id", xid}).first.find("IsViewable") == std::string::npos;
  }, 15s));
  // The capture's next grab finds the window gone from the screen; one
  // frame time for the re-sends to take over before counting them.
  wait_frames(read_records(frames_).size(), 1, 5s);
  const std::size_t before = read_records(frames_).size();
  // A measurement window: the frames re-sent in three seconds.
  std::this_thread::sleep_for(3000ms);
  const std::size_t during = read_records(frames_).size() - before;
  EXPECT_GT(during, 0u) << "the last picture is re-sent";
  EXPECT_LE(during, 33u) << "at most ten a second";
  {
    const auto pics = decode_all();
    ASSERT_FALSE(pics.empty());
    const auto psnr = patch_psnr(pics.back(), frame, client);
    ASSERT_TRUE(psnr);
    EXPECT_GE(*psnr, 35.0) << "what is re-sent is the window's last picture, not the desktop";
  }

  // Restored and resized: live again, at the new size.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", xid});
  run({"/usr/bin/xdotool", "windowsize", xid, "640", "400"});
  eventually("the pattern window viewable at 640×400", [&] {
    std::tie(client, frame) = pattern_rects(xid);
    return client.w == 640 && client.h == 400 &&
           run({"/usr/bin/xwininfo", "-id", xid}).first.find("IsViewable") != std::string::npos;
  }, 15s);
  wait_frames(read_records(frames_).size(), 10);
  {
    const auto pics = decode_all();
    ASSERT_FALSE(pics.empty());
    const auto want = platform::capture_size(std::uint32_t(frame.w), std::uint32_t(frame.h), 1920);
    EXPECT_EQ(pics.back().width, want.first);
    EXPECT_EQ(pics.back().height, want.second);
  }

  // Destroyed mid-broadcast: the last picture goes on, the program lives.
  pattern.stop();
  eventually("the pattern window destroyed", [&] { return run({"/usr/bin/xwininfo", "-id", xid}).second != 0; }, 15s);
  const std::size_t after_close = read_records(frames_).size();
  EXPECT_GT(wait_frames(after_close, 5, 10s), after_close) << "the last picture is re-sent after the window is gone";
  ASSERT_FALSE(first_->wait_exit(0ms).has_value()) << "the program lives";

  // "Весь экран": the 2560×1440 screen at the level's 1920 side.
  ASSERT_NO_FATAL_FAILURE(pick_source("source_screen"));
  ASSERT_TRUE(eventually([&] {
    const auto pics = decode_all();
    return !pics.empty() && pics.back().width == 1920 && pics.back().height == 1072;
  }, 30s)) << log();

  // "Область экрана…", a drag over the screenshot and "Транслировать": the
  // region at its own size. The 2560×1440 screenshot is shown at s ≈ 0.347
  // (900×500 box), so 300×200 points of drag are about 864×576 pixels.
  ASSERT_NO_FATAL_FAILURE(pick_source("source_region"));
  ASSERT_TRUE(eventually([&] { return has("region_frame"); }, 10s)) << slurp(items_);
  // The dialog's first frames may still move it: the drag starts once it stays put.
  item_settled(items_, "region_frame");
  const UiItem shot = read_items(items_).at("region_frame");
  auto at = [&](float dx, float dy) { return std::vector<std::string>{std::to_string(int(shot.x0 + dx)), std::to_string(int(shot.y0 + dy))}; };
  // One motion a frame, as a hand drags: each waits (bounded) for a pass
  // drawn after it, and so does the press, which the drag starts at.
  auto move = [&](float dx, float dy) {
    const auto p = at(dx, dy);
    drawn_after(counters_, [&] { run({"/usr/bin/xdotool", "mousemove", "--window", window_, p[0], p[1]}); });
  };
  move(100, 100);
  drawn_after(counters_, [&] { run({"/usr/bin/xdotool", "mousedown", "1"}); });
  for (int i = 1; i <= 10; ++i) move(100 + 30 * i, 100 + 20 * i);
  run({"/usr/bin/xdotool", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return has("region_size"); }, 5s)) << "a valid selection shows its size";
  ASSERT_NO_FATAL_FAILURE(click_until_gone("region_start"));
  ASSERT_TRUE(eventually([&] {
    const auto pics = decode_all();
    return !pics.empty() && pics.back().width >= 848 && pics.back().width <= 864 && pics.back().height >= 560 &&
           pics.back().height <= 576;
  }, 30s)) << [&] {
    const auto pics = decode_all();
    return pics.empty() ? std::string("no picture") : fmt::format("{}x{}", pics.back().width, pics.back().height);
  }() << log();
  EXPECT_FALSE(first_->wait_exit(0ms).has_value()) << "the program lives";
}

// A 3840×1080 screen split by RandR into two monitors, the primary on the
// right: a white window fills the left one, the four-patch pattern lies on
// the right one. A region dragged over the picker's screenshot (which shows
// the primary monitor) must send the pattern, and never the left monitor's
// white at the same place; "Весь экран" is the primary monitor too.
class TwoMonitorBroadcast : public ScreenBroadcastProgram {
 protected:
  TwoMonitorBroadcast() {
    screen_width_ = 3840;
    screen_height_ = 1080;
  }
};

// The share of a picture's pixels at white's luma (235): the left monitor's window.
double white_share(const oracle::Picture& p) {
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < p.height; ++i)
    for (std::uint32_t j = 0; j < p.width; ++j) n += p.data[std::size_t(i) * p.width + j] > 225;
  return double(n) / std::max<double>(1, double(p.width) * p.height);
}

TEST_F(TwoMonitorBroadcast, ARegionOnAPrimaryRightOfTheOriginSendsThatMonitorsPixels) {
  run({"/usr/bin/xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"});
  run({"/usr/bin/xrandr", "--setmonitor", "*right", "1920/508x1080/286+1920+0", "none"});
  const auto monitors = run({"/usr/bin/xrandr", "--listmonitors"}).first;
  ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
  e2e::ChildProcess white({TAL_PATTERN_WINDOW, "--title", "white", "--solid", "FFFFFF", "--geometry", "1900x1000+0+40"});
  ASSERT_TRUE(white.wait_for("window ", 10s));
  e2e::ChildProcess pattern({TAL_PATTERN_WINDOW, "--title", "pattern", "--geometry", "1200x700+2400+250"});
  auto said = pattern.wait_for("window ", 10s);
  ASSERT_TRUE(said);
  const std::string xid = said->substr(std::string("window ").size());
  ASSERT_NO_FATAL_FAILURE(start_all());
  // The program on the left monitor, over the white: the right one shows only the pattern.
  run({"/usr/bin/xdotool", "windowmove", window_, "200", "120"});
  run({"/usr/bin/xdotool", "windowactivate", "--sync", window_});
  // Moved: its client area starts at the asked place plus, at most, the
  // window manager's frame.
  eventually("the program's window at 200,120", [&] {
    const Rect w = parse_xwininfo(run({"/usr/bin/xwininfo", "-id", window_}).first);
    return w.x >= 200 && w.x < 260 && w.y >= 120 && w.y < 200;
  }, 15s);
  const Rect client = pattern_rects(xid).first;
  ASSERT_GE(client.x, 1920) << "the pattern is on the right monitor";

  // The screenshot is the primary monitor (1920×1072: sides are multiples
  // of 16), shown at the frame's width over 1920: a drag inside the
  // pattern's place on it.
  ASSERT_NO_FATAL_FAILURE(pick_source("source_region"));
  // The dialog's first frames may still move it: the picture is read once it stays put.
  UiItem shot{};
  ASSERT_TRUE(eventually([&] {
    const auto a = read_items(items_);
    std::this_thread::sleep_for(300ms);
    const auto b = read_items(items_);
    const auto ia = a.find("region_frame"), ib = b.find("region_frame");
    if (ia == a.end() || ib == b.end() || ia->second.x0 != ib->second.x0 || ia->second.y0 != ib->second.y0) return false;
    shot = ib->second;
    return true;
  }, 10s)) << slurp(items_);
  const double s = (shot.x1 - shot.x0) / 1920.0;
  // One motion a frame, as a hand drags: each waits (bounded) for a pass
  // drawn after it, and so does the press, which the drag starts at.
  auto move_to_desktop = [&](int x, int y) {  // a desktop point of the right monitor, on the screenshot
    drawn_after(counters_, [&] {
      run({"/usr/bin/xdotool", "mousemove", "--window", window_, std::to_string(int(shot.x0 + (x - 1920) * s)),
           std::to_string(int(shot.y0 + y * (1072.0 / 1080) * s))});
    });
  };
  const int x0 = client.x + 150, y0 = client.y + 100, x1 = client.x + client.w - 150, y1 = client.y + client.h - 100;
  move_to_desktop(x0, y0);
  drawn_after(counters_, [&] { run({"/usr/bin/xdotool", "mousedown", "1"}); });
  for (int i = 1; i <= 10; ++i) move_to_desktop(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
  run({"/usr/bin/xdotool", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] { return has("region_size"); }, 5s)) << "a valid selection shows its size";
  ASSERT_NO_FATAL_FAILURE(click_until_gone("region_start"));

  // The rectangle as the program placed it on the desktop.
  Rect region;
  ASSERT_TRUE(eventually([&] {
    std::smatch m;
    const std::string l = log();
    if (!std::regex_search(l, m, std::regex(R"(\[screen\] область экрана (\d+)x(\d+) @ (-?\d+),(-?\d+))"))) return false;
    region = Rect{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    return true;
  }, 10s)) << log();
  EXPECT_GE(region.x, client.x) << "on the right monitor, inside the pattern";
  EXPECT_LE(region.x + region.w, client.x + client.w);
  EXPECT_GE(region.y, client.y);
  EXPECT_LE(region.y + region.h, client.y + client.h);
  EXPECT_NEAR(region.x, x0, 6);
  EXPECT_NEAR(region.y, y0, 6);

  ASSERT_GE(wait_frames(0, 15), 15u) << log();
  const auto pics = decode_all();
  ASSERT_FALSE(pics.empty());
  for (const auto& p : pics) {
    EXPECT_LT(white_share(p), 0.001) << "a picture of the left monitor";
    const auto psnr = patch_psnr(p, region, client);
    ASSERT_TRUE(psnr) << "the picture maps onto the pattern";
    EXPECT_GE(*psnr, 30.0);
  }
  RecordProperty("region_psnr_x10", static_cast<int>(*patch_psnr(pics.back(), region, client) * 10));

  // "Весь экран": the primary monitor, never the white left one.
  const std::size_t before = read_records(frames_).size();
  ASSERT_NO_FATAL_FAILURE(pick_source("source_screen"));
  ASSERT_TRUE(eventually([&] {
    const auto all = decode_all();
    return all.size() > pics.size() + 5 && all.back().width == 1920 && all.back().height == 1072;
  }, 30s)) << log();
  const auto all = decode_all();
  ASSERT_GT(all.size(), before);
  // The left monitor would be nine tenths white; the right one has only
  // the window manager's title glyphs in white.
  EXPECT_LT(white_share(all.back()), 0.02) << "the whole screen is the primary monitor";
  EXPECT_FALSE(first_->wait_exit(0ms).has_value()) << "the program lives";
}

class ScreenBroadcastWithoutShm : public ScreenBroadcastProgram {
 protected:
  ScreenBroadcastWithoutShm() { xvfb_args_ = {"-extension", "MIT-SHM"}; }
};

TEST_F(ScreenBroadcastWithoutShm, TheWholeScreenGoesThroughXGetImage) {
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_NO_FATAL_FAILURE(pick_source("source_screen"));
  ASSERT_TRUE(eventually([&] {
    const auto pics = decode_all();
    return !pics.empty() && pics.back().width == 1920 && pics.back().height == 1072;
  }, 40s)) << log() << read_records(frames_).size() << " records\n" << server_tail() << tail(*viewer_);
  EXPECT_NE(log().find("[screen] захват: XGetImage (XShm недоступен)"), std::string::npos) << log();
  EXPECT_NE(log().find("[xshm] недоступен (откат на XGetImage)"), std::string::npos) << log();
}

}  // namespace
}  // namespace program_e2e
