// Watched video in the real program, under its own Xvfb and openbox,
// against tools/testserver: talcli --send-video sends colour bars (H.264
// made by the project's encoder from libx264) into the channel; the
// program decodes them, paints them through its GL renderer and shows a
// tile above the chat whose bars come through (probed in a screenshot);
// its quality requests reach the server as QUALITY lines (level 2, both
// codecs, repeated within 2.5 s), a click on the tile makes it full screen
// (level 3), Escape leaves it (level 2), and when the sender stops the
// tile goes within 2.5 s. The "[gpu-vid]" statistics line is in the log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "program_fixture.h"
#include "video/hevc.h"
#include "video_records.h"
#include "test_server.h"

namespace program_e2e {
namespace {

constexpr std::uint32_t kW = 320, kH = 240;
constexpr std::uint32_t kFrames = 300;  // ten seconds at 30 a second
// Eight full bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// The bars as NV12 (BT.709 limited range, the published matrix).
std::vector<std::uint8_t> bars_nv12() {
  std::vector<std::uint8_t> f(std::size_t(kW) * kH * 3 / 2);
  auto yuv = [](const std::uint8_t* c, double& y, double& cb, double& cr) {
    const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    y = 16 + 219 * ey;
    cb = 128 + 224 * (b - ey) / 1.8556;
    cr = 128 + 224 * (r - ey) / 1.5748;
  };
  for (std::uint32_t row = 0; row < kH; ++row)
    for (std::uint32_t x = 0; x < kW; ++x) {
      double y, cb, cr;
      yuv(kBars[x * 8 / kW], y, cb, cr);
      f[std::size_t(row) * kW + x] = static_cast<std::uint8_t>(std::lround(y));
      if (row % 2 == 0 && x % 2 == 0) {
        std::uint8_t* c = &f[std::size_t(kW) * kH + std::size_t(row / 2) * kW + x];
        c[0] = static_cast<std::uint8_t>(std::lround(cb));
        c[1] = static_cast<std::uint8_t>(std::lround(cr));
      }
    }
  return f;
}

// A screenshot's pixel (RGB) through python3-pil.
std::vector<std::array<int, 3>> probe(const std::filesystem::path& png, const std::vector<std::pair<int, int>>& at) {
  std::string pts;
  for (auto [x, y] : at) pts += fmt::format("{},{} ", x, y);
  auto [out, rc] = run({"/usr/bin/python3", "-c",
                        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                        "for p in sys.argv[2].split():\n  x, y = map(int, p.split(','))\n  print(*im.getpixel((x, y)))\n",
                        png.string(), pts});
  std::vector<std::array<int, 3>> px;
  std::stringstream ss(out);
  for (int r, g, b; ss >> r >> g >> b;) px.push_back({r, g, b});
  return px;
}

class VideoTilesProgram : public Program {
 protected:
  std::filesystem::path items_ = dir_.path() / "items.txt";
  EnvOverride items_env_{"TAL_UI_ITEMS", items_.string()};
  bool has(const std::string& label) { return read_items(items_).count(label) > 0; }
};

TEST_F(VideoTilesProgram, SentBarsShowInATileTheSenderIsAskedForThemAndTheTileGoesWithTheSender) {
  // The frame file: a key frame every 30.
  const auto frames = dir_.path() / "bars.bin";
  {
    auto enc = video::hevc::create_encoder(kW, kH, 30, 1'500'000, video::hevc::Codec::H264, {}, [](std::string_view) {});
    ASSERT_TRUE(enc);
    std::ofstream f(frames, std::ios::binary);
    const auto pic = bars_nv12();
    for (std::uint32_t n = 0; n < kFrames; ++n) {
      auto packets = enc->encode(pic, n % 30 == 0);
      ASSERT_TRUE(packets);
      for (const auto& p : *packets) {
        e2e::write_video_record(f, p.data, p.key, 1);  // 1: H.264
      }
    }
  }
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.voice = true, .time_limit_s = 120, .channels = "Лобби", .script = script.string()});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  settings_with_server(address, true);
  const std::string window = start_first();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return has("voice_bar:broadcast"); }, 40s)) << slurp(items_) << log();
  ASSERT_TRUE(server.write_line("media-key 1 " + std::string(64, 'c') + " 1"));
  ASSERT_TRUE(server.wait_for("SENT media-key", 10s));

  e2e::ChildProcess sender({TAL_TALCLI_PATH, "--server", address, "--nick", "Вещатель", "--appdata",
                            (dir_.path() / "sender").string(), "--send-video", frames.string(), "--seconds", "30"});
  // The tile, once its pictures are painted.
  std::string tile;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [label, r] : read_items(items_))
      if (label.rfind("chat_video_tile#", 0) == 0) tile = label;
    return !tile.empty();
  }, 20s)) << slurp(items_) << log();
  const std::string sender_id = tile.substr(std::string("chat_video_tile#").size());

  // The bars in the tile: each bar's centre on the tile's middle row. The
  // tile is judged once its picture stands still on screen (two grabs alike).
  {
    const UiItem box = read_items(items_).at(tile);
    std::string last;
    eventually("the tile's picture painted and still", [&] {
      const std::string now = item_pixels(window, box);
      const bool same = !now.empty() && now == last;
      last = now;
      return same;
    }, 10s);
  }
  const auto shot = dir_.path() / "tile.png";
  ASSERT_TRUE(screenshot(window, shot));
  const UiItem r = read_items(items_).at(tile);
  const float cw = r.x1 - r.x0, ch = r.y1 - r.y0;
  const float s = std::min(cw / kW, ch / kH), iw = kW * s, ix = r.x0 + (cw - iw) / 2;
  std::vector<std::pair<int, int>> at;
  for (int b = 0; b < 8; ++b) at.emplace_back(int(ix + iw * (b + 0.5f) / 8), int((r.y0 + r.y1) / 2));
  // TAL_KEEP_PNG names a folder that gets a copy of the screenshot, to look at.
  if (const char* keep = std::getenv("TAL_KEEP_PNG"))
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / "video_tile_e2e.png",
                               std::filesystem::copy_options::overwrite_existing);
  const auto px = probe(shot, at);
  ASSERT_EQ(px.size(), 8u) << shot;
  for (int b = 0; b < 8; ++b)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[b][c], kBars[b][c], 8) << "bar " << b << " channel " << c << " " << shot;

  // The requests: level 2, both codecs, at most 2.5 s apart.
  // The program's own id is the one the server gave it (its log's "uid=").
  const std::string own = [&] {
    const std::string all = log();
    const auto at = all.find("uid=");
    return at == std::string::npos ? std::string() : all.substr(at + 4, all.find(' ', at) - at - 4);
  }();
  auto quality = [&](const std::string& level, std::chrono::milliseconds limit) {
    return server.wait_for(fmt::format("QUALITY from={} target={} level={}", own, sender_id, level), limit);
  };
  auto first = quality("2", 5s);
  ASSERT_TRUE(first) << log();
  EXPECT_NE(first->find("codecs=3"), std::string::npos) << *first;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(quality("2", 4s));
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 2800ms);

  // Full screen, then back.
  ASSERT_TRUE(click_item(window, items_, tile));
  ASSERT_TRUE(quality("3", 5s)) << "a click makes the tile full screen";
  key(window, "Escape");
  ASSERT_TRUE(quality("2", 5s)) << "Escape leaves the full screen";

  // The sender stops: the tile goes within 2.5 s (and a frame or two).
  sender.stop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !has(tile); }, 6s)) << slurp(items_);
  const auto gone_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
  EXPECT_LE(gone_after, 3000ms);
  RecordProperty("tile_gone_ms", static_cast<int>(gone_after.count()));
  ASSERT_TRUE(eventually([&] { return log().find("[gpu-vid] заливок=") != std::string::npos; }, 5s)) << log();
  const std::string all = log();
  const auto at_line = all.find("[gpu-vid] заливок=");
  std::printf("%s\n", all.substr(at_line, all.find('\n', at_line) - at_line).c_str());
  std::printf("tile gone after %lld ms; screenshot %s\n", static_cast<long long>(gone_after.count()), shot.c_str());
}

}  // namespace
}  // namespace program_e2e
