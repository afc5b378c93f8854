// Video wants as tables: the grid's order and the broadcast sound heard,
// the sender's target from its viewers' wants (expiry, the dimension's
// hysteresis, codecs every viewer decodes, congestion, key frames, the
// "[wants]" line), and the quality requests sent to the senders shown.

#include <gtest/gtest.h>

#include "app/broadcast/video_wants.h"

namespace {

using app::SenderTarget;
using Wish = state::VideoWish;

// Streams already in the grid keep their places, so tiles don't jump about; leavers drop out and
// newcomers follow in ascending id until there are eight. In the full-grid row stream 1 stays out
// although its id is the lowest: a newcomer never pushes out a stream still shown.
TEST(VideoWants, TheGridKeepsItsOrderAddsNewStreamsByIdAndHoldsEight) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> order;
    std::set<std::uint64_t> shown;
    std::vector<std::uint64_t> want;
  };
  const Row rows[] = {
      {"first streams by id", {}, {9, 3, 5}, {3, 5, 9}},
      {"old order kept, new ones after it", {9, 3}, {3, 4, 9}, {9, 3, 4}},
      {"a stream no longer shown leaves", {9, 3, 5}, {5, 9}, {9, 5}},
      {"eight at most", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"a full grid takes no new one", {10, 9, 8, 7, 6, 5, 4, 3}, {1, 3, 4, 5, 6, 7, 8, 9, 10}, {10, 9, 8, 7, 6, 5, 4, 3}},
      {"nothing shown", {4, 2}, {}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(app::next_video_order(r.order, r.shown), r.want) << r.name;
}

// The own stream, id 1, is not among the uploaded ones and is added separately. That takes a
// running preview, the setting not hiding it and the id not being in the hidden set; the rows
// switch off one of these at a time.
TEST(VideoWants, ShownStreamsAreTheUploadedLessTheHiddenPlusTheOwnPreview) {
  const std::map<std::uint64_t, double> painted{{2, 10.0}, {3, 10.5}, {4, 11.0}};
  struct Row {
    const char* name;
    std::set<std::uint64_t> hidden;
    bool preview, hide_own;
    std::set<std::uint64_t> want;
  };
  const Row rows[] = {
      {"all uploaded, own preview", {}, true, false, {1, 2, 3, 4}},
      {"hidden ones left out", {3}, true, false, {1, 2, 4}},
      {"no own preview", {}, false, false, {2, 3, 4}},
      {"own video hidden by the setting", {}, true, true, {2, 3, 4}},
      {"own id hidden", {1}, true, false, {2, 3, 4}},
  };
  for (const auto& r : rows) EXPECT_EQ(app::shown_streams(painted, r.hidden, 1, r.preview, r.hide_own), r.want) << r.name;
  // The preview is on, but without an own id there is nothing to add it under.
  EXPECT_EQ(app::shown_streams(painted, {}, std::nullopt, true, false), (std::set<std::uint64_t>{2, 3, 4})) << "not signed in";
}

// The result lists what is to be heard: a stream switched off is absent, not present at volume 0.
// A full-screen stream replaces the whole grid, and a volume stored for a stream outside the grid,
// such as 9, adds no entry.
TEST(VideoWants, TheSoundHeardIsTheGridOrTheFullScreenStreamLessOwnAndSwitchedOff) {
  // The own id 1 is in the grid on purpose, since the preview has a tile there but must not be
  // heard.
  const std::vector<std::uint64_t> order{1, 4, 2, 3};
  struct Row {
    const char* name;
    std::optional<std::uint64_t> fullscreen;
    std::set<std::uint64_t> off;
    std::map<std::uint64_t, float> volume;
    std::map<std::uint64_t, float> want;
  };
  const Row rows[] = {
      {"the grid at 1.0, never the own stream", std::nullopt, {}, {}, {{2, 1.0f}, {3, 1.0f}, {4, 1.0f}}},
      {"volumes as set", std::nullopt, {}, {{2, 0.5f}, {9, 2.0f}}, {{2, 0.5f}, {3, 1.0f}, {4, 1.0f}}},
      {"switched off", std::nullopt, {3, 4}, {}, {{2, 1.0f}}},
      {"full screen alone", 3, {}, {{3, 1.5f}}, {{3, 1.5f}}},
      {"full screen switched off", 3, {3}, {}, {}},
      {"own stream full screen", 1, {}, {}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(app::broadcast_sound(order, r.fullscreen, 1, r.off, r.volume), r.want) << r.name;
}

// The inputs come first and the expected results after them. The rows use designated initialisers,
// which have to follow the order of declaration, so moving a field here means reordering the rows.
// The defaults of the results describe a sender without viewers: step 2, no codec, no key frame.
struct SenderRow {
  const char* name;
  std::vector<std::pair<std::uint64_t, Wish>> wants;
  std::uint32_t applied = 0;
  std::uint64_t applied_ms = 0;
  std::optional<state::QualityPending> pending;
  // Wall-clock milliseconds, the base for the ages of wants and dimensions. An applied_ms of
  // 50'000 is thus 50 s old, past any wait.
  std::uint64_t now_ms = 100'000;
  std::uint8_t stream_quality = 0;
  bool hevc_hw = false;
  bool tcp = false;
  std::set<std::uint64_t> last_wanted;
  // In seconds of the GUI clock, unlike the times above. So far in the past that the pause between
  // key frame requests holds none back unless a row sets it.
  double keyframe_req_at = -1e9;
  // what comes out
  std::uint8_t step = 2;
  std::uint32_t dim = 0;
  std::uint8_t congestion = 0, loss = 0;
  // Empty when there is no viewer to judge by, which leaves the encoder's present codec alone.
  std::optional<std::uint8_t> codec;
  bool keyframe = false;
  std::optional<state::QualityPending> pending_after;
  std::size_t wants_left = 0;
};

// The arguments come in the order the rows vary them, not in the order of Wish's fields, where the
// dimension is first. Codecs are bits, 1 for H.264 and 2 for HEVC, so the default 3 is both. The
// default time makes a want 1 s old at the rows' 100'000, well inside the 8 s.
Wish wish(std::uint8_t level, std::uint16_t dim, std::uint8_t codecs = 3, std::uint8_t loss = 0, std::uint64_t at = 99'000) {
  return Wish{dim, level, codecs, loss, at};
}

// A larger dimension waits until it has been asked for 3 s and the current one is 5 s old. Asked
// since 97'000 at 100'000 it has waited long enough, but a current one applied at 96'000 is 4 s
// old and still holds it back; applied at 95'000 it gives way. Asking for yet another dimension
// restarts the wait, and asking for the current one drops it. With nothing applied yet there is no
// wait.
TEST(VideoWants, TheSendersTargetFollowsItsViewers) {
  // Viewers are combined field by field: the highest level, the codecs common to them all (3 and 2
  // share HEVC, 3 and 1 share H.264), the worst loss and the mean congestion, where 1 and 2 give 1
  // because the fraction is dropped. A want stamped 500'000 is ahead of the clock; plain unsigned
  // subtraction would wrap to a huge age and drop it, so it has to count as new.
  const SenderRow rows[] = {
      {.name = "full screen and small tile: level 3 under automatic quality",
       .wants = {{7, wish(3, 1280)}, {8, wish(1, 640)}}, .applied = 1280, .applied_ms = 50'000,
       .last_wanted = {7, 8}, .step = 3, .dim = 1280, .codec = 1, .wants_left = 2},
      {.name = "the setting fixes the step", .wants = {{7, wish(3, 1280)}}, .applied = 1280, .applied_ms = 50'000,
       .stream_quality = 5, .last_wanted = {7}, .step = 5, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "a setting above 5 is automatic", .wants = {{7, wish(1, 1280)}}, .applied = 1280, .applied_ms = 50'000,
       .stream_quality = 6, .last_wanted = {7}, .step = 1, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "level 0 becomes step 1", .wants = {{7, wish(0, 1280)}}, .applied = 1280, .applied_ms = 50'000,
       .last_wanted = {7}, .step = 1, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "the first dimension is taken at once", .wants = {{7, wish(2, 1280)}}, .last_wanted = {7}, .dim = 1280,
       .codec = 1, .wants_left = 1},
      {.name = "1920 asked while 1280 is current: pending", .wants = {{7, wish(2, 1920)}}, .applied = 1280,
       .applied_ms = 90'000, .last_wanted = {7}, .dim = 1280, .codec = 1,
       .pending_after = state::QualityPending{1920, 100'000}, .wants_left = 1},
      {.name = "pending 2.999 s: still 1280", .wants = {{7, wish(2, 1920)}}, .applied = 1280, .applied_ms = 90'000,
       .pending = state::QualityPending{1920, 97'001}, .last_wanted = {7}, .dim = 1280, .codec = 1,
       .pending_after = state::QualityPending{1920, 97'001}, .wants_left = 1},
      {.name = "pending 3 s, current 5 s old: 1920", .wants = {{7, wish(2, 1920)}}, .applied = 1280,
       .applied_ms = 95'000, .pending = state::QualityPending{1920, 97'000}, .last_wanted = {7}, .dim = 1920,
       .codec = 1, .wants_left = 1},
      {.name = "pending 3 s, current 4 s old: still 1280", .wants = {{7, wish(2, 1920)}}, .applied = 1280,
       .applied_ms = 96'000, .pending = state::QualityPending{1920, 97'000}, .last_wanted = {7}, .dim = 1280,
       .codec = 1, .pending_after = state::QualityPending{1920, 97'000}, .wants_left = 1},
      {.name = "another dimension restarts the wait", .wants = {{7, wish(2, 2560)}}, .applied = 1280,
       .applied_ms = 50'000, .pending = state::QualityPending{1920, 90'000}, .last_wanted = {7}, .dim = 1280,
       .codec = 1, .pending_after = state::QualityPending{2560, 100'000}, .wants_left = 1},
      {.name = "the current dimension asked again clears the pending one", .wants = {{7, wish(2, 1280)}},
       .applied = 1280, .applied_ms = 50'000, .pending = state::QualityPending{1920, 90'000}, .last_wanted = {7},
       .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "all viewers gone: dimension and codec stay, no congestion", .applied = 1280, .applied_ms = 50'000,
       .pending = state::QualityPending{1920, 90'000}, .last_wanted = {7}, .step = 2, .dim = 1280},
      {.name = "a want 8 s old expires", .wants = {{7, wish(3, 1920, 3, 50, 92'000)}}, .applied = 1280,
       .applied_ms = 50'000, .dim = 1280},
      {.name = "a want 7.999 s old stays", .wants = {{7, wish(3, 1280, 3, 0, 92'001)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .step = 3, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "a want from the future is new", .wants = {{7, wish(3, 1280, 3, 0, 500'000)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .step = 3, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "every viewer decodes HEVC and the encoder is there: HEVC", .wants = {{7, wish(2, 1280, 3)}, {8, wish(2, 1280, 2)}},
       .applied = 1280, .applied_ms = 50'000, .hevc_hw = true, .last_wanted = {7, 8}, .dim = 1280, .codec = 2,
       .wants_left = 2},
      {.name = "one viewer without HEVC: H.264 even with the encoder", .wants = {{7, wish(2, 1280, 3)}, {8, wish(2, 1280, 1)}},
       .applied = 1280, .applied_ms = 50'000, .hevc_hw = true, .last_wanted = {7, 8}, .dim = 1280, .codec = 1,
       .wants_left = 2},
      {.name = "HEVC everywhere but no encoder: H.264", .wants = {{7, wish(2, 1280, 2)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .dim = 1280, .codec = 1, .wants_left = 1},
      {.name = "congestion is the mean, loss the worst", .wants = {{7, wish(2, 1280, 3, 1)}, {8, wish(2, 1280, 3, 2)}},
       .applied = 1280, .applied_ms = 50'000, .last_wanted = {7, 8}, .dim = 1280, .congestion = 1, .loss = 2,
       .codec = 1, .wants_left = 2},
      {.name = "the TCP fallback raises congestion to 50", .wants = {{7, wish(2, 1280, 3, 2)}}, .applied = 1280,
       .applied_ms = 50'000, .tcp = true, .last_wanted = {7}, .dim = 1280, .congestion = 50, .loss = 2, .codec = 1,
       .wants_left = 1},
      {.name = "the TCP fallback with no viewer", .applied = 1280, .applied_ms = 50'000, .tcp = true, .dim = 1280,
       .congestion = 50},
      {.name = "losses above 100 are held at 100", .wants = {{7, wish(2, 1280, 3, 200)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .dim = 1280, .congestion = 100, .loss = 100, .codec = 1,
       .wants_left = 1},
      {.name = "a new viewer: a key frame", .wants = {{7, wish(2, 1280)}, {8, wish(2, 1280)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .dim = 1280, .codec = 1, .keyframe = true, .wants_left = 2},
      {.name = "loss 3: a key frame", .wants = {{7, wish(2, 1280, 3, 3)}}, .applied = 1280, .applied_ms = 50'000,
       .last_wanted = {7}, .dim = 1280, .congestion = 3, .loss = 3, .codec = 1, .keyframe = true, .wants_left = 1},
      {.name = "loss 89: a key frame", .wants = {{7, wish(2, 1280, 3, 89)}}, .applied = 1280, .applied_ms = 50'000,
       .last_wanted = {7}, .dim = 1280, .congestion = 89, .loss = 89, .codec = 1, .keyframe = true, .wants_left = 1},
      {.name = "loss 90: none (nothing gets through anyway)", .wants = {{7, wish(2, 1280, 3, 90)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .dim = 1280, .congestion = 90, .loss = 90, .codec = 1,
       .wants_left = 1},
      {.name = "loss 10 again 1.4 s after the last: none", .wants = {{7, wish(2, 1280, 3, 10)}}, .applied = 1280,
       .applied_ms = 50'000, .last_wanted = {7}, .keyframe_req_at = 8.6, .dim = 1280, .congestion = 10, .loss = 10,
       .codec = 1, .wants_left = 1},
  };
  for (const auto& r : rows) {
    state::State st;
    for (const auto& [viewer, w] : r.wants) st.quality_wanted[viewer] = w;
    st.quality_applied = r.applied;
    st.quality_applied_ms = r.applied_ms;
    st.quality_pending = r.pending;
    st.tcp_fallback = r.tcp;
    app::WantsMemory memory;
    memory.last_wanted = r.last_wanted;
    memory.keyframe_req_at = r.keyframe_req_at;
    // One second before the GUI time of 10.0 used below, so the three seconds between log lines
    // haven't passed and log_line stays empty in every row.
    memory.wants_log_at = 9.0;  // no line this frame
    // Two clocks go in: now_ms for wants and dimensions, and 10.0 s for key frames and the log.
    // The last row's request at 8.6 is therefore 1.4 s old, too recent for another.
    app::SenderInputs in{r.now_ms, 10.0, r.stream_quality, r.hevc_hw};
    // The call also updates what it is given: expired wants are erased from the state and the
    // pending dimension is set, kept or cleared. The last checks therefore read st and not the
    // result.
    const SenderTarget t = app::sender_target(st, memory, in);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.step, r.step);
    EXPECT_EQ(t.max_dim, r.dim);
    EXPECT_EQ(t.congestion, r.congestion);
    EXPECT_EQ(t.loss, r.loss);
    EXPECT_EQ(t.codec, r.codec);
    EXPECT_EQ(t.keyframe, r.keyframe);
    EXPECT_EQ(st.quality_pending, r.pending_after);
    EXPECT_EQ(st.quality_wanted.size(), r.wants_left);
    EXPECT_FALSE(t.log_line);
  }
}

// The first call finds viewer 7 missing from the remembered set and adds it, so the second call,
// 20 ms later, sees a known viewer. Without that memory each frame would ask for a key frame.
TEST(VideoWants, ANewViewerGetsOneKeyFrameAndTheNextFrameNone) {
  state::State st;
  st.quality_wanted[7] = wish(2, 1280);
  app::WantsMemory memory;
  app::SenderInputs in{100'000, 10.0, 0, false};
  EXPECT_TRUE(app::sender_target(st, memory, in).keyframe);
  in.gui_now = 10.02;
  EXPECT_FALSE(app::sender_target(st, memory, in).keyframe);
  // Applied: the flag is raised, never lowered (the encoder swaps it).
  auto send = video::new_send_state();
  SenderTarget t;
  t.keyframe = true;
  t.codec = 2;
  t.step = 3;
  t.max_dim = 1920;
  app::apply_sender_target(t, *send);
  // A later frame that needs no key frame must not take back a request the encoder hasn't picked
  // up yet; the check below still finds 1.
  t.keyframe = false;
  t.codec.reset();
  app::apply_sender_target(t, *send);
  EXPECT_EQ(send->keyframe_request.load(), 1);
  EXPECT_EQ(send->codec_pref.load(), 2);  // no codec information: unchanged
  EXPECT_EQ(send->level.load(), 3);
  EXPECT_EQ(send->max_dim.load(), 1920u);
}

TEST(VideoWants, TheWantsLineComesEveryThreeSecondsWithEveryViewerSorted) {
  state::State st;
  st.quality_wanted[12] = wish(1, 640, 1, 4);
  st.quality_wanted[7] = wish(3, 1920, 3, 0);
  app::WantsMemory memory;
  app::SenderInputs in{100'000, 10.0, 0, false};
  // A fresh memory holds no earlier line, so the first one comes at once. In the expected text 12
  // stands before 7: the entries are in the order of their text, where "1" comes before "7", not
  // of their numbers.
  auto t = app::sender_target(st, memory, in);
  ASSERT_TRUE(t.log_line);
  EXPECT_EQ(*t.log_line, "[wants] #12:ур1 кодеки1 dim640 потери4% · #7:ур3 кодеки3 dim1920 потери0%");
  // Exactly 3.0 s after the first line is still too early; the interval has to be exceeded, as
  // 13.01 does. now_ms stays at 100'000 throughout, so the wants don't expire while the GUI clock
  // moves on.
  in.gui_now = 13.0;
  EXPECT_FALSE(app::sender_target(st, memory, in).log_line);
  in.gui_now = 13.01;
  EXPECT_TRUE(app::sender_target(st, memory, in).log_line);
  st.quality_wanted.clear();
  // Almost 7 s after the last line, so time alone would allow one and its absence is due to the
  // missing viewers.
  in.gui_now = 20.0;
  EXPECT_FALSE(app::sender_target(st, memory, in).log_line) << "no viewer, no line";
}

// ---------------------------------------------------------------- requests to senders

struct Tables {
  video::vdec::Tables t;
  // An hour past the clock's zero, so that going back by a few seconds in seen() doesn't land
  // before it.
  runtime::MonoTime now = runtime::MonoTime{} + std::chrono::hours(1);
  // Notes that a picture of stream s arrived this long before now. Whole milliseconds are kept:
  // 0.1 s becomes 100 ms.
  void seen(std::uint64_t s, double seconds_ago) {
    std::lock_guard lock(t.arrivals->mutex);
    t.arrivals->map[s] = now - std::chrono::milliseconds(static_cast<int>(seconds_ago * 1000));
  }
  // Sets what the decoder reports about stream s, replacing an earlier record. The table is
  // shared, so it is written under its mutex, as the arrivals are.
  void record(std::uint64_t s, video::vdec::StreamRequest r) {
    std::lock_guard lock(t.requests->mutex);
    t.requests->map[s] = r;
  }
};

// Candidates are the streams with a texture and those that arrived lately: 1 s ago counts, 3 s ago
// no longer does. One found both ways is asked once. Full screen gives level 3, a grid tile 2 and
// any other candidate 1.
TEST(VideoWants, EachShownSenderIsAskedForWhatThisClientCanUse) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> textures;
    std::vector<std::pair<std::uint64_t, double>> seen;
    std::optional<video::vdec::StreamRequest> record;  // of stream 5
    std::optional<std::uint64_t> fullscreen;
    bool overloaded = false;
    std::vector<net::cmd::VideoQualityRequest> want;
  };
  using R = net::cmd::VideoQualityRequest;
  video::vdec::StreamRequest struck;
  // Removes HEVC from this client's codecs for the one sender: of the 3 passed in below, 1 is
  // left, so H.264 is asked for.
  struck.struck_codecs = 2;
  struck.loss = 4;
  video::vdec::StreamRequest stalled;
  stalled.stalled = true;
  // Above the 16 % that a stalled stream reports at least, so the real 30 goes out. The case after
  // the loop has 2 and is raised to 16. An overloaded decoder works alike with 15 %, turning
  // struck's 4 into 15.
  stalled.loss = 30;
  const Row rows[] = {
      {"a tile in the grid: level 2, the monitor's side", {5}, {}, std::nullopt, std::nullopt, false,
       {R{5, 2560, 2, 3, 0}}},
      {"full screen: level 3", {5}, {}, std::nullopt, 5, false, {R{5, 2560, 3, 3, 0}}},
      {"seen but not in the grid: level 1", {}, {{6, 1.0}}, std::nullopt, std::nullopt, false, {R{6, 2560, 1, 3, 0}}},
      {"seen 3 s ago: not a candidate", {}, {{6, 3.0}}, std::nullopt, std::nullopt, false, {}},
      {"texture and arrival: asked once", {5}, {{5, 0.1}}, std::nullopt, std::nullopt, false, {R{5, 2560, 2, 3, 0}}},
      {"a codec struck for the sender, its loss", {5}, {}, struck, std::nullopt, false, {R{5, 2560, 2, 1, 4}}},
      {"the decoder overloaded: 15 % and at most 1280", {5}, {}, struck, std::nullopt, true, {R{5, 1280, 2, 1, 15}}},
      {"the decoder struggling with the stream: 16 %, or more", {5}, {}, stalled, std::nullopt, false,
       {R{5, 2560, 2, 3, 30}}},
  };
  for (const auto& r : rows) {
    Tables t;
    for (auto [s, ago] : r.seen) t.seen(s, ago);
    if (r.record) t.record(5, *r.record);
    // Empty for each row, so no earlier request can hold one back and the rows show the content
    // alone.
    std::map<std::uint64_t, std::pair<std::uint8_t, double>> sent;
    app::RequestInputs in{10.0, t.now, 3, 2560, r.overloaded, r.fullscreen};
    EXPECT_EQ(app::quality_requests(r.textures, t.t, {5}, sent, in), r.want) << r.name;
  }
  // Struggling with a low loss: raised to 16.
  Tables t;
  video::vdec::StreamRequest low;
  low.stalled = true;
  low.loss = 2;
  t.record(5, low);
  std::map<std::uint64_t, std::pair<std::uint8_t, double>> sent;
  EXPECT_EQ(app::quality_requests({5}, t.t, {5}, sent, app::RequestInputs{10.0, t.now, 3, 2560, false, std::nullopt}),
            (std::vector<R>{R{5, 2560, 2, 3, 16}}));
}

// The sent table remembers the level and time of each sender's last request. A new one goes out
// when more than 2.5 s have passed, when the level differs or when the decoder wants a key frame;
// otherwise the call returns nothing.
TEST(VideoWants, ARequestIsRepeatedAfter2point5SecondsOnALevelChangeOrAKeyFrameWanted) {
  Tables t;
  std::map<std::uint64_t, std::pair<std::uint8_t, double>> sent;
  // Moves the GUI time and the full-screen stream only. Both tables outlive the calls, so each one
  // depends on those before it and their order matters.
  auto ask = [&](double now, std::optional<std::uint64_t> fullscreen) {
    return app::quality_requests({5}, t.t, {5}, sent, app::RequestInputs{now, t.now, 1, 1920, false, fullscreen}).size();
  };
  EXPECT_EQ(ask(10.0, std::nullopt), 1u);
  EXPECT_EQ(ask(12.5, std::nullopt), 0u);  // 2.5 s: not yet
  EXPECT_EQ(ask(12.6, std::nullopt), 1u);
  EXPECT_EQ(ask(12.7, 5), 1u);             // full screen: level 3 at once
  EXPECT_EQ(ask(12.8, 5), 0u);
  EXPECT_EQ(ask(12.9, std::nullopt), 1u);  // back to the grid
  video::vdec::StreamRequest key;
  key.keyframe_wanted = true;
  // The last request went out 0.1 s earlier at the same level 2, so the key frame is the one
  // reason left to ask again.
  t.record(5, key);
  EXPECT_EQ(ask(13.0, std::nullopt), 1u);  // the decoder wants a key frame
  {
    std::lock_guard lock(t.t.requests->mutex);
    EXPECT_FALSE(t.t.requests->map[5].keyframe_wanted) << "taken and cleared";
  }
  // Had the flag stayed set, this call and every following one would send a request.
  EXPECT_EQ(ask(13.1, std::nullopt), 0u);
  // The request at 13.0 is the last one noted. The silent call at 13.1 must not move the time, or
  // frequent calls would put off the repeat for ever.
  EXPECT_EQ(sent.at(5), (std::pair<std::uint8_t, double>{2, 13.0}));
}

}  // namespace
