// Received video onto the GPU through the application's frame, with a fake
// renderer: one upload per picture, a stream silent for 2 s forgotten and
// freed two frames later (a new picture in between keeps it), the release
// two frames after a connection came up, the "[gpu-vid]" line, and the
// buffer given back to the decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app_rig.h"
#include "uictx/repaint.h"

namespace {

struct FakeRenderer final : gpuvid::Renderer {
  struct Log {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> paints;  // stream, seq
    std::vector<std::uint64_t> removed;
    int clears = 0;
    std::chrono::steady_clock::time_point clock{};
    std::chrono::milliseconds paint_takes{4};
    bool refuse = false;
  };
  explicit FakeRenderer(std::shared_ptr<Log> log) : log(std::move(log)) {}
  std::optional<gpuvid::Painted> paint(std::uint64_t stream, const video::Nv12Frame& f) override {
    log->clock += log->paint_takes;
    if (log->refuse) return std::nullopt;
    log->paints.emplace_back(stream, f.seq);
    const bool turned = (f.rotation & 1) != 0;
    return gpuvid::Painted{static_cast<std::uint32_t>(100 + stream), static_cast<int>(turned ? f.height : f.width),
                           static_cast<int>(turned ? f.width : f.height)};
  }
  void remove(std::uint64_t stream) override { log->removed.push_back(stream); }
  void clear() override { ++log->clears; }
  std::shared_ptr<Log> log;
};

class VideoUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    r.seams().video_renderer = [this] { return std::make_unique<FakeRenderer>(log); };
    r.seams().paint_clock = [this] { return log->clock; };
    r.ui.set_now(100.0);
  }
  // The decode thread's hand-over: the sender's newest picture, the
  // previous one's buffer recycled as the decoder does.
  void decoded(std::uint64_t stream, std::uint64_t seq, std::uint32_t w = 64, std::uint32_t h = 32) {
    auto& mailbox = *r.broadcast().video_tables.latest;
    std::lock_guard lock(mailbox.mutex);
    video::Nv12Frame f{std::vector<std::uint8_t>(w * h * 3 / 2, static_cast<std::uint8_t>(seq)), seq, w, h, 0};
    mailbox.map[stream] = std::move(f);
  }
  std::string client_log() {
    std::ifstream in(r.appdata() / "TALVORIN" / "client.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void frame_at(double t) {
    r.ui.set_now(t);
    r.frame();
  }
  std::shared_ptr<FakeRenderer::Log> log = std::make_shared<FakeRenderer::Log>();
  testapp::AppRig r{1280, 800, false, true};
};

TEST_F(VideoUpload, APictureIsUploadedOnceAndItsBufferGoesBackToTheDecoder) {
  decoded(5, 1);
  r.frame();
  r.frame();  // the same seq again: not uploaded
  ASSERT_EQ(log->paints, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 1}}));
  ASSERT_TRUE(r.broadcast().video_textures.count(5));
  const auto& pic = r.broadcast().video_textures.at(5);
  ASSERT_TRUE(pic.texture);
  EXPECT_EQ(pic.texture->id, 105u);
  EXPECT_EQ(pic.width, 64);
  EXPECT_EQ(pic.height, 32);
  const auto* first_handle = pic.texture.get();
  // The next picture: uploaded, the handle kept (same name and size).
  decoded(5, 2);
  r.frame();
  EXPECT_EQ(log->paints.size(), 2u);
  EXPECT_EQ(r.broadcast().video_textures.at(5).texture.get(), first_handle);
  // The mailbox holds the buffer of picture 1 (its bytes), marked as nothing to show.
  {
    auto& mailbox = *r.broadcast().video_tables.latest;
    std::lock_guard lock(mailbox.mutex);
    ASSERT_TRUE(mailbox.map.count(5));
    EXPECT_EQ(mailbox.map[5].seq, 0u);
    ASSERT_FALSE(mailbox.map[5].data.empty());
    EXPECT_EQ(mailbox.map[5].data[0], 1);
  }
  r.frame();
  EXPECT_EQ(log->paints.size(), 2u);
  // A turned picture: the tiles get the displayed size.
  {
    auto& mailbox = *r.broadcast().video_tables.latest;
    std::lock_guard lock(mailbox.mutex);
    mailbox.map[5] = video::Nv12Frame{std::vector<std::uint8_t>(64 * 32 * 3 / 2), 3, 64, 32, 1};
  }
  r.frame();
  EXPECT_EQ(r.broadcast().video_textures.at(5).width, 32);
  EXPECT_EQ(r.broadcast().video_textures.at(5).height, 64);
}

TEST_F(VideoUpload, AFailedPaintKeepsThePreviousTexture) {
  decoded(5, 1);
  r.frame();
  log->refuse = true;
  decoded(5, 2, 0, 0);
  r.frame();
  ASSERT_TRUE(r.broadcast().video_textures.count(5));
  EXPECT_EQ(r.broadcast().video_seq.at(5), 1u);
}

TEST_F(VideoUpload, WithoutAGpuRenderStateNothingIsUploaded) {
  r.seams().video_renderer = nullptr;
  decoded(5, 1);
  r.frame();
  EXPECT_TRUE(r.broadcast().video_textures.empty());
  EXPECT_FALSE(r.broadcast().video_renderer);
  std::lock_guard lock(r.broadcast().video_tables.latest->mutex);
  EXPECT_EQ(r.broadcast().video_tables.latest->map.at(5).seq, 1u);  // left for the decoder to overwrite
}

TEST_F(VideoUpload, ASilentStreamIsKeptFor2SecondsThenFreedTwoFramesLater) {
  // Sender 5 is a member of the channel with a tile of its own: the overlay
  // step lists it in State while the overlay is on.
  r.app->settings.overlay_enabled = true;
  r.sign_in_to_lobby([](state::State& s) {
    messages::UserInfo u;
    u.user_id = 5;
    u.nickname = "пять";
    u.channel_id = 1;
    s.user_list.push_back(u);
  });
  ASSERT_EQ(r.state->read([](const state::State& s) { return s.overlay_tiles; }), std::vector<std::uint64_t>{5});
  decoded(5, 1);
  frame_at(100.0);
  frame_at(101.9);
  EXPECT_TRUE(r.broadcast().video_textures.count(5));
  r.ui.clear_repaints();
  frame_at(102.1);
  EXPECT_FALSE(r.broadcast().video_textures.count(5));  // this frame no longer draws it
  EXPECT_TRUE(log->removed.empty());                    // but the last one may have
  const auto repaints = r.ui.repaints();
  EXPECT_NE(std::find(repaints.begin(), repaints.end(), uictx::overlay_tile_viewport(5)), repaints.end());
  EXPECT_NE(std::find(repaints.begin(), repaints.end(), uictx::kMainViewport), repaints.end());  // the free waits
  frame_at(102.2);
  EXPECT_TRUE(log->removed.empty());
  frame_at(102.3);
  EXPECT_EQ(log->removed, std::vector<std::uint64_t>{5});
  EXPECT_TRUE(r.broadcast().video_free_queue.empty());
  // The mailbox's handed-back buffer of the stopped sender went too.
  std::lock_guard lock(r.broadcast().video_tables.latest->mutex);
  EXPECT_FALSE(r.broadcast().video_tables.latest->map.count(5));
}

TEST_F(VideoUpload, AQuietWindowIsWokenJustAfterAStreamWouldGoStale) {
  decoded(5, 1);
  frame_at(100.0);
  // The stale step alone, a second later, with nothing else pending: it
  // asks for the frame just past the stream's 2 s.
  auto& repaint = *r.ui.shared().repaint;
  repaint.forget(uictx::kMainViewport);
  r.ui.set_now(101.0);
  r.ui.frame([&] { r.app->broadcast.stale_video_streams(r.ui.ctx(), r.app->frame_no, r.session().connected_frame().has_value()); });
  const auto due = repaint.next_deadline();
  ASSERT_TRUE(due);
  EXPECT_GT(*due, 102.0);
  EXPECT_LT(*due, 102.1);
  frame_at(*due);
  EXPECT_FALSE(r.broadcast().video_textures.count(5));
  // No stream left: no wake-up of its own.
  repaint.forget(uictx::kMainViewport);
  frame_at(*due + 0.5);
  frame_at(*due + 0.6);
  repaint.forget(uictx::kMainViewport);
  r.ui.frame([&] { r.app->broadcast.stale_video_streams(r.ui.ctx(), r.app->frame_no, r.session().connected_frame().has_value()); });
  EXPECT_FALSE(repaint.next_deadline());
}

TEST_F(VideoUpload, ANewPictureBeforeTheFreeCancelsIt) {
  decoded(5, 1);
  frame_at(100.0);
  frame_at(102.1);
  ASSERT_FALSE(r.broadcast().video_textures.count(5));
  decoded(5, 2);
  frame_at(102.15);
  EXPECT_TRUE(r.broadcast().video_textures.count(5));
  frame_at(102.2);
  frame_at(102.3);
  EXPECT_TRUE(log->removed.empty());
  EXPECT_TRUE(r.broadcast().video_textures.count(5));
}

TEST_F(VideoUpload, ANewConnectionReleasesEverythingTwoFramesAfterItCameUp) {
  decoded(5, 1);
  decoded(6, 1);
  r.frame();
  ASSERT_EQ(r.broadcast().video_textures.size(), 2u);
  r.session().mark_connected_frame(r.app->frame_no + 1);  // as the edge of the next frame sets it
  r.frame();
  r.frame();
  EXPECT_EQ(log->clears, 0);
  r.frame();
  EXPECT_EQ(log->clears, 1);
  EXPECT_FALSE(r.session().connected_frame());
  EXPECT_TRUE(r.broadcast().video_textures.empty());
  EXPECT_TRUE(r.broadcast().video_seq.empty());
  r.frame();
  EXPECT_EQ(log->clears, 1);
}

TEST_F(VideoUpload, TenUploadsOf4MsLogTheLineAndQuietSecondsLogNone) {
  frame_at(100.0);  // the statistics window starts
  for (int i = 1; i <= 10; ++i) {
    decoded(5, static_cast<std::uint64_t>(i));
    frame_at(100.0 + 0.25 * i);
  }
  EXPECT_EQ(client_log().find("[gpu-vid]"), std::string::npos);
  frame_at(103.0);
  const std::string logged = client_log();
  EXPECT_NE(logged.find("[gpu-vid] заливок=10 (~3 fps показа) заливка_avg=4мс"), std::string::npos) << logged;
  const auto lines = std::count(logged.begin(), logged.end(), '\n');
  // Three seconds and more without uploads: no line.
  frame_at(104.5);
  frame_at(106.1);
  frame_at(109.2);
  const std::string after = client_log();
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), lines) << after;
}

}  // namespace
