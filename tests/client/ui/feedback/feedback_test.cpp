// The feedback dialog: the send button's enabling, the log switch and its
// budget, the tail of a log with ill-formed UTF-8, the message and command,
// what a send leaves, the screenshot's preparation and the dialog on
// HeadlessUi (the dialog asks for the screenshot, App's FilePicks opens the
// scripted chooser and runs the worker, which is awaited).

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/file_picks.h"
#include "fake/fake_file_dialog.h"
#include "files/image_decode.h"
#include "files/jpeg_codec.h"
#include "files/png_codec.h"
#include "headless_ui.h"
#include "scratch.h"
#include "ui/feedback/feedback.h"

namespace {

// The count n is in pieces, not bytes: repeat("я", 1990) is 1,990 characters but 3,980 bytes in
// UTF-8. The limits tested below count characters, so the two must not be mixed up.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Binary mode keeps line ends and ill-formed bytes as they are given. The stream closes on return,
// so a test can read the file at once.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Pseudo-random pixels from a fixed seed: each call of one size gives the same picture. Noise
// hardly compresses, which is how the photo case below gets a JPEG above the budget.
files::Image noise(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgb8;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  std::uint32_t x = 12345;
  for (auto& p : img.pixels) {
    // The unsigned product wraps modulo 2^32 by definition. The pixel takes the top byte because
    // the low bits of such a generator repeat after a short period.
    x = x * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>(x >> 24);
  }
  return img;
}

TEST(Feedback, SendIsEnabledOnlyForTextBeyondWhiteSpace) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // The fourth text is a no-break space and an ideographic space, so a check for ASCII blanks
  // alone would wrongly enable the button.
  const Case cases[] = {{"", false}, {"   ", false}, {"\n\t  \n", false}, {"\u00a0\u3000", false},
                        {" a ", true}, {"баг", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::feedback_send_enabled(c.text), c.enabled);
  }
}

// The first argument is the remembered choice, the second tells whether the kind is a bug. Without
// a choice the kind decides; with one, the choice wins in both directions.
TEST(Feedback, TheLogSwitchFollowsTheKindUntilTouched) {
  EXPECT_TRUE(ui::feedback_log_switch(std::nullopt, true));
  EXPECT_FALSE(ui::feedback_log_switch(std::nullopt, false));
  EXPECT_FALSE(ui::feedback_log_switch(false, true));
  EXPECT_TRUE(ui::feedback_log_switch(true, false));
}

TEST(Feedback, TheBudgetAndTheLogTail) {
  tal_test::ScratchDir dir;
  const auto long_log = dir.path() / "long.log";
  std::string log;
  // Seven characters of word and space, one to three digits and the line end give 4,290 characters
  // in all, but 6,690 bytes, so a tail cut by bytes would differ from one cut by characters.
  for (int i = 0; i < 400; ++i) log += "строка " + std::to_string(i) + "\n";  // far more than 1,500 characters
  write_file(long_log, log);
  const auto empty_log = dir.path() / "empty.log";
  write_file(empty_log, "");
  // The parent folder is never created, so opening this log fails.
  const auto missing = dir.path() / "nothing" / "client.log";
  const std::string sep(ui::kFeedbackLogSeparator);

  // The budget is what 2,000 characters leave after the text and 27 for the separator: 2,000 -
  // 1,900 - 27 = 73, and 2,000 - 100 - 27 = 1,873.
  EXPECT_EQ(ui::feedback_log_budget(std::string(1900, 'a')), 73u);
  EXPECT_EQ(ui::feedback_log_budget(std::string(100, 'a')), 1873u);
  // Only 10 characters are left here, fewer than the separator needs. The budget stops at 0 and
  // must not wrap to a huge unsigned number.
  EXPECT_EQ(ui::feedback_log_budget(repeat("я", 1990)), 0u);
  // The constant has to follow the separator's text: it counts code points, while the 32 below
  // counts bytes. Changing the separator means changing both expectations.
  EXPECT_EQ(ui::code_points(sep), ui::kFeedbackSeparatorChars);
  EXPECT_EQ(sep.size(), 32u);

  struct Case {
    const char* name;
    std::string text;
    bool attach;
    std::filesystem::path log;
    std::string expect;
  };
  const std::string hundred = repeat("ж", 100);
  // A budget above 0 is not enough for a log: 73 characters are left in the first case and still
  // none is attached. In the second the budget is 1,873, yet the tail stops at 1,500, and the
  // blanks around the text are trimmed before the parts are joined.
  const Case cases[] = {
      {"1,900 characters: budget 73, no log", std::string(1900, 'a'), true, long_log, std::string(1900, 'a')},
      {"100 characters: the last 1,500 of the log", "  " + hundred + "\n", true, long_log,
       hundred + sep + ui::log_tail(log, 1500)},
      {"switch off", hundred, false, long_log, hundred},
      {"empty log: not even the separator", hundred, true, empty_log, hundred},
      {"unreadable log: the text alone", hundred, true, missing, hundred},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ui::feedback_message(c.text, c.attach, c.log);
    EXPECT_EQ(got, c.expect);
    EXPECT_LE(ui::code_points(got), 2000u);
  }
  // The tail must be an exact suffix of the log: a cut inside a two-byte letter would put a
  // replacement character at its start and fail the last check.
  const std::string tail = ui::log_tail(log, 1500);
  EXPECT_EQ(ui::code_points(tail), 1500u);
  EXPECT_TRUE(log.ends_with(tail));
}

// The number of replacement characters depends on the kind of error: E0 80 gives two and ED A0 80
// three, since the second byte can't follow the first, while the cut-off but well-begun F0 90 80
// gives one. The literal is split before "end" because a hex escape would take the "e" as another
// digit.
TEST(Feedback, AnIllFormedLogGivesPythonsReplacementTail) {
  // Expected values from /usr/bin/python3: bytes.decode('utf-8', 'replace')[-n:].
  const std::string bytes =
      "start \xd0\x96\xe0\x80x\xed\xa0\x80y\xf0\x90\x80z\xff\xc3\xa9\xe2\x82\xac\x80\x80"
      "end\xc3";
  // Twelve characters counted after decoding: y, a replacement, z, a replacement, é, €, two
  // replacements, e, n, d and the last replacement for the lone C3.
  EXPECT_EQ(ui::log_tail(bytes, 12),
            "y\xef\xbf\xbdz\xef\xbf\xbd\xc3\xa9\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd"
            "end\xef\xbf\xbd");
  EXPECT_EQ(ui::log_tail(bytes, 20),
            " \xd0\x96\xef\xbf\xbd\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy\xef\xbf\xbdz\xef\xbf\xbd\xc3\xa9"
            "\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd"
            "end\xef\xbf\xbd");
  EXPECT_EQ(ui::code_points(ui::log_tail(bytes, 1000)), 25u);  // the whole decode has 25
  // For 0 the Python slice would be [-0:], the whole text. Here zero characters means an empty
  // tail.
  EXPECT_EQ(ui::log_tail(bytes, 0), "");
}

TEST(Feedback, TheCommandAndWhatASendLeaves) {
  ui::FeedbackState st;
  st.feedback_is_bug = true;
  st.feedback_text = "  падает при входе  ";
  st.feedback_screenshot = std::vector<std::uint8_t>{1, 2, 3};
  // Building the command leaves the state as it was: the image is compared with the state's own
  // screenshot afterwards, and the same state is used again for the other kind. Clearing is the
  // separate step after_feedback_sent.
  const auto c = ui::feedback_command(st, false, "/nonexistent/client.log");
  EXPECT_EQ(c.text, "падает при входе");
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.image, st.feedback_screenshot);
  st.feedback_is_bug = false;
  EXPECT_EQ(ui::feedback_command(st, false, {}).kind, 0);
  ui::after_feedback_sent(st, 42.0);
  EXPECT_TRUE(st.feedback_text.empty());
  EXPECT_FALSE(st.feedback_screenshot);
  EXPECT_EQ(st.feedback_sent_at, 42.0);
  EXPECT_FALSE(st.feedback_is_bug);  // the kind stays
}

TEST(FeedbackShot, BadFilesGiveTheirNoticesAndPicturesFitTheBudget) {
  tal_test::ScratchDir dir;
  const auto huge = dir.path() / "huge.png";
  { std::ofstream(huge, std::ios::binary).put('x'); }
  // The content is one "x" followed by filler, no picture at all. Expecting the size notice and
  // not the one for undecodable content shows that the size is judged first.
  std::filesystem::resize_file(huge, 30'000'000);  // 30 MB
  const auto text = dir.path() / "notes.png";
  write_file(text, "это не картинка, а текст\n");
  const auto big_small_png = dir.path() / "wide.png";
  {
    files::Image flat;
    flat.width = 3000;
    flat.height = 600;
    flat.layout = files::PixelLayout::Rgb8;
    flat.pixels.assign(3000u * 600u * 3u, 200);  // a flat picture: a 3,000-px PNG of a few KB
    const auto png = files::encode_png(flat).value();
    // Guards the case itself: the file must already fit the byte budget, so that the 1,000-pixel
    // limit checked below is tested on its own.
    ASSERT_LE(png.size(), ui::kFeedbackShotBudget);
    write_file(big_small_png, std::string(png.begin(), png.end()));
  }
  const auto photo = dir.path() / "photo.jpg";
  {
    const auto jpg = files::encode_jpeg_baseline(noise(4000, 3000), 90).value();
    // The opposite guard: this photo has to exceed the budget, or nothing would show that the
    // bytes are brought down.
    ASSERT_GT(jpg.size(), ui::kFeedbackShotBudget);
    write_file(photo, std::string(jpg.begin(), jpg.end()));
  }

  // The longer side of the decoded picture, or 0 if it can't be decoded, which the check for more
  // than 0 then reports.
  auto side = [](const std::vector<std::uint8_t>& b) {
    auto img = files::decode_image(b, files::PixelLayout::Rgba8);
    return img ? std::max(img->width, img->height) : 0u;
  };
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> notice;
  };
  // A missing file shares the notice of a file that is too large; only a readable file of
  // acceptable size with undecodable content gets the other one.
  const Case cases[] = {
      {"30 MB", huge, ui::kShotTooLarge},
      {"missing", dir.path() / "gone.png", ui::kShotTooLarge},
      {"text named .png", text, ui::kShotNotReduced},
      {"3,000-px PNG under the budget", big_small_png, std::nullopt},
      {"4,000 × 3,000 JPEG", photo, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::FeedbackShot s = ui::prepare_feedback_screenshot(c.path);
    EXPECT_EQ(s.notice, c.notice);
    // Exactly one of the two is set: bytes on success, a notice on failure.
    EXPECT_EQ(s.bytes.has_value(), !c.notice);
    if (!s.bytes) continue;
    EXPECT_LE(s.bytes->size(), ui::kFeedbackShotBudget);
    EXPECT_GT(side(*s.bytes), 0u);
    EXPECT_LE(side(*s.bytes), 1000u);
  }
}

// Plays App around the dialog. Each frame feeds the clock and the busy flag in, draws, gathers the
// intents in got, collects finished picks and only then starts a new one. Intents live for one
// frame, so got keeps them until a test resets them.
struct DialogRig {
  testui::HeadlessUi ui{400, 700};
  platform::FakeFileDialog chooser;
  app::FilePicks picks;  // App's part: the chooser and the worker
  ui::FeedbackState st;
  ui::FeedbackInputs in;
  ui::FeedbackIntents got;
  int asked = 0;  // frames whose intents asked for a screenshot
  std::function<void()> draw() {
    // The callback holds a pointer to the rig, so the rig has to stay in place while frames run.
    return [this] {
      in.now = ui.now();
      in.shot_busy = picks.feedback_shot_busy();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 700));
      ImGui::Begin("feedback_test", nullptr, ImGuiWindowFlags_NoDecoration);
      auto out = ui::draw_feedback_dialog(ui.ctx(), st, in);
      ImGui::End();
      // Copied only when set, so a later frame without the intent doesn't wipe out what an earlier
      // one asked for.
      if (out.send) got.send = std::move(out.send);
      if (out.notice) got.notice = std::move(out.notice);
      if (out.open_folder) got.open_folder = std::move(out.open_folder);
      got.close |= out.close;
      // What App does with the frame's intents and its finished reads.
      app::PickOutcome done = picks.step(&chooser);
      if (done.feedback_shot) {
        // Assigned even when the bytes are empty: a failed read takes the earlier attachment away.
        // A cancelled chooser gives no outcome here, so it leaves the attachment alone.
        st.feedback_screenshot = std::move(done.feedback_shot->bytes);
        if (done.feedback_shot->notice) got.notice = std::move(done.feedback_shot->notice);
      }
      if (done.notice) got.notice = std::move(done.notice);
      // Comes after the step, so a chooser opened in this frame is first polled in the next one,
      // which is also when the dialog sees the busy flag.
      if (out.pick_shot) {
        ++asked;
        picks.pick_feedback_shot(chooser);
      }
    };
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) ui.frame(draw());
  }
  // An item that is no longer drawn drops out of the registry, so run a frame after changing the
  // state and before asking.
  bool shows(const char* label) { return ui.ctx().items().find(label).has_value(); }
  // Frames until the screenshot's worker is done (bounded: 20 s).
  void await_shot() {
    // Frames have to go on while waiting, because the step inside the draw is what picks up the
    // chooser's answer and the worker's result.
    for (int i = 0; i < 2000 && picks.feedback_shot_busy(); ++i) {
      ui.frame(draw());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal failure here leaves only this helper; the calling test goes on with its next line.
    ASSERT_FALSE(picks.feedback_shot_busy());
  }
  bool attach_log() { return ui::feedback_log_switch(ui.ctx().memory().get<bool>(ui::kFeedbackAttachLogKey), st.feedback_is_bug); }
};

TEST(FeedbackDialog, TheKindMovesTheSwitchUntilTheSwitchIsTouched) {
  DialogRig r;
  r.frames(2);
  EXPECT_FALSE(r.attach_log());
  ASSERT_TRUE(r.ui.click("feedback_bug", r.draw()));
  EXPECT_TRUE(r.st.feedback_is_bug);
  EXPECT_TRUE(r.attach_log());
  ASSERT_TRUE(r.ui.click("feedback_wish", r.draw()));
  EXPECT_FALSE(r.attach_log());
  // The switch shows off for a wish, so the click stores true. From then on the memory holds a
  // value and the kind is no longer asked.
  ASSERT_TRUE(r.ui.click("feedback_attach_log", r.draw()));
  EXPECT_TRUE(r.attach_log());
  EXPECT_EQ(r.ui.ctx().memory().get<bool>(ui::kFeedbackAttachLogKey), true);
  ASSERT_TRUE(r.ui.click("feedback_bug", r.draw()));
  ASSERT_TRUE(r.ui.click("feedback_wish", r.draw()));
  EXPECT_TRUE(r.attach_log());  // remembered: the kind no longer moves it
}

TEST(FeedbackDialog, TheEditorHoldsTwoThousandCharacters) {
  DialogRig r;
  r.frames(2);
  ASSERT_TRUE(r.ui.type_into("feedback_text", repeat("ё", 1990), r.draw()));
  r.frames(1);
  EXPECT_EQ(ui::code_points(r.st.feedback_text), 1990u);
  // Ten of the 30 letters fit, 1,990 + 10 = 2,000; the rest is dropped and the text already there
  // stays whole.
  r.ui.type_text(repeat("щ", 30));  // the field still has the focus, the cursor at the end
  r.frames(2);
  EXPECT_EQ(ui::code_points(r.st.feedback_text), 2000u);
  EXPECT_TRUE(r.st.feedback_text.starts_with(repeat("ё", 1990)));
  EXPECT_TRUE(r.st.feedback_text.ends_with(repeat("щ", 10)));
  // Typed over a selection, the count is what the text ends up with.
  r.ui.key(uictx::Key::A, uictx::Modifiers{.ctrl = true});
  r.frames(1);
  // Eleven characters replace the 2,000 selected ones. A limit that counted the selected text as
  // well would find no room and refuse them.
  r.ui.type_text("новый текст");
  r.frames(2);
  EXPECT_EQ(r.st.feedback_text, "новый текст");
}

TEST(FeedbackDialog, ASendClearsTheFieldsKeepsTheKindAndThanks) {
  DialogRig r;
  r.frames(2);
  // The click itself succeeds because the disabled button is still drawn; what has to be missing
  // is the send intent.
  ASSERT_TRUE(r.ui.click("feedback_send", r.draw()));
  EXPECT_FALSE(r.got.send);  // nothing typed: disabled
  ASSERT_TRUE(r.ui.type_into("feedback_text", "   ", r.draw()));
  ASSERT_TRUE(r.ui.click("feedback_send", r.draw()));
  EXPECT_FALSE(r.got.send);  // spaces only: still disabled
  r.st.feedback_text = "Хочу тёмную тему";
  r.st.feedback_screenshot = std::vector<std::uint8_t>{9, 9};
  // The state was set behind the dialog's back, so one frame lets the button be drawn enabled
  // before the clicks.
  r.frames(1);
  ASSERT_TRUE(r.ui.click("feedback_bug", r.draw()));
  ASSERT_TRUE(r.ui.click("feedback_send", r.draw()));
  ASSERT_TRUE(r.got.send);
  const auto* f = std::get_if<net::cmd::Feedback>(&*r.got.send);
  ASSERT_NE(f, nullptr);
  // Choosing the bug kind turns the log switch on, so a log may follow the text; only the
  // beginning is compared.
  EXPECT_TRUE(f->text.starts_with("Хочу тёмную тему"));
  EXPECT_EQ(f->kind, 1);
  EXPECT_EQ(f->image, (std::optional<std::vector<std::uint8_t>>{{9, 9}}));
  EXPECT_EQ(r.got.notice, std::optional<std::string>("Отзыв отправлен — спасибо!"));
  EXPECT_TRUE(r.got.close);
  EXPECT_TRUE(r.st.feedback_text.empty());
  EXPECT_FALSE(r.st.feedback_screenshot);
  EXPECT_TRUE(r.st.feedback_is_bug);
  ASSERT_TRUE(r.st.feedback_sent_at);
  r.frames(1);
  EXPECT_TRUE(r.shows("feedback_sent"));  // "отправлено!"
  // The thanks stay for three seconds after the send: 2.9 is just inside, 3.1 just past. The clock
  // is set by hand, so no real time is waited for.
  r.ui.set_now(*r.st.feedback_sent_at + 2.9);
  r.frames(1);
  EXPECT_TRUE(r.shows("feedback_sent"));
  r.ui.set_now(*r.st.feedback_sent_at + 3.1);
  r.frames(1);
  EXPECT_FALSE(r.shows("feedback_sent"));
}

TEST(FeedbackDialog, BadScreenshotsTakeTheOldOneAwayAndKeepTheText) {
  tal_test::ScratchDir dir;
  const auto huge = dir.path() / "huge.png";
  { std::ofstream(huge, std::ios::binary).put('x'); }
  std::filesystem::resize_file(huge, 30'000'000);
  const auto text = dir.path() / "fake.png";
  write_file(text, "просто текст");
  const auto good = dir.path() / "ok.png";
  {
    const auto png = files::encode_png(noise(200, 100)).value();
    write_file(good, std::string(png.begin(), png.end()));
  }
  DialogRig r;
  r.st.feedback_text = "описание бага";
  r.frames(2);
  EXPECT_FALSE(r.shows("feedback_shot_attached"));

  ASSERT_TRUE(r.ui.click("feedback_attach_shot", r.draw()));
  ASSERT_EQ(r.chooser.open_count(), 1u);
  ASSERT_EQ(r.chooser.requests().back().filters.size(), 1u);
  EXPECT_EQ(r.chooser.requests().back().filters[0].name, "Изображения");
  // The click has already made the pick busy, and await_shot relies on that: with nothing under
  // way its loop would end at once.
  r.chooser.choose({good});
  r.await_shot();
  ASSERT_TRUE(r.st.feedback_screenshot);
  r.frames(1);
  EXPECT_TRUE(r.shows("feedback_shot_attached"));
  EXPECT_FALSE(r.got.notice);

  struct Case {
    std::filesystem::path path;
    const char* notice;
  };
  for (const Case& c : {Case{huge, ui::kShotTooLarge}, Case{text, ui::kShotNotReduced}}) {
    SCOPED_TRACE(c.notice);
    // Put in place by hand so that the empty screenshot afterwards proves a removal and not just
    // that nothing was attached.
    r.st.feedback_screenshot = std::vector<std::uint8_t>{1};  // an earlier attachment
    r.got.notice.reset();
    ASSERT_TRUE(r.ui.click("feedback_attach_shot", r.draw()));
    r.chooser.choose({c.path});
    r.await_shot();
    EXPECT_FALSE(r.st.feedback_screenshot);
    EXPECT_EQ(r.got.notice, std::optional<std::string>(c.notice));
    EXPECT_EQ(r.st.feedback_text, "описание бага");
  }
  // A cancelled chooser changes nothing.
  r.st.feedback_screenshot = std::vector<std::uint8_t>{1};
  r.got.notice.reset();
  ASSERT_TRUE(r.ui.click("feedback_attach_shot", r.draw()));
  r.chooser.cancel();
  r.await_shot();
  EXPECT_TRUE(r.st.feedback_screenshot);
  EXPECT_FALSE(r.got.notice);
  // The cross takes the attachment away.
  r.frames(1);
  ASSERT_TRUE(r.ui.click("feedback_shot_clear", r.draw()));
  EXPECT_FALSE(r.st.feedback_screenshot);
}

TEST(FeedbackDialog, TheLogFolderButtonOpensTheFolderOfTheLog) {
  DialogRig r;
  r.in.log_path = "/tmp/appdata/TALVORIN/client.log";
  r.frames(2);
  ASSERT_TRUE(r.ui.click("feedback_log_folder", r.draw()));
  EXPECT_EQ(r.got.open_folder, std::optional<std::string>("/tmp/appdata/TALVORIN"));
}

// The draw only asks: the button's intent, no chooser of its own; while
// App's pick is under way (shot_busy) a click asks for nothing.
TEST(FeedbackDialog, TheScreenshotButtonAsksAppAndWaitsWhileItIsBusy) {
  // No FilePicks here, unlike in DialogRig: nothing answers the intent, so the dialog's own part
  // is seen alone.
  testui::HeadlessUi ui{400, 700};
  ui::FeedbackState st;
  ui::FeedbackInputs in;
  ui::FeedbackIntents last;
  auto draw = [&] {
    return [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 700));
      ImGui::Begin("feedback_ask", nullptr, ImGuiWindowFlags_NoDecoration);
      auto out = ui::draw_feedback_dialog(ui.ctx(), st, in);
      ImGui::End();
      // Gathered with "or" because one click may run several frames and only one of them carries
      // the intent.
      last.pick_shot |= out.pick_shot;
    };
  };
  for (int i = 0; i < 2; ++i) ui.frame(draw());
  EXPECT_FALSE(last.pick_shot);
  ASSERT_TRUE(ui.click("feedback_attach_shot", draw()));
  EXPECT_TRUE(last.pick_shot);
  EXPECT_FALSE(st.feedback_screenshot);
  last = {};
  in.shot_busy = true;
  ASSERT_TRUE(ui.click("feedback_attach_shot", draw()));
  EXPECT_FALSE(last.pick_shot);
}

// App's part: one chooser at a time, a second ask while it is open or its
// file is being read opens none, and the worker's outcome comes out of a
// later step without the step waiting for it.
TEST(FeedbackPicks, OneChooserAtATimeAndTheReadIsOffTheCallingThread) {
  tal_test::ScratchDir dir;
  const auto good = dir.path() / "ok.png";
  {
    const auto png = files::encode_png(noise(200, 100)).value();
    write_file(good, std::string(png.begin(), png.end()));
  }
  platform::FakeFileDialog chooser;
  app::FilePicks picks;
  EXPECT_FALSE(picks.feedback_shot_busy());
  // The second ask comes while the first chooser is open and is dropped, not queued: the count
  // stays at 1 and no other chooser appears later.
  picks.pick_feedback_shot(chooser);
  picks.pick_feedback_shot(chooser);
  EXPECT_EQ(chooser.open_count(), 1u);
  EXPECT_TRUE(picks.feedback_shot_busy());
  auto open = picks.step(&chooser);
  EXPECT_FALSE(open.feedback_shot);
  EXPECT_TRUE(open.repaint_after) << "an open chooser asks for later frames";
  ASSERT_TRUE(chooser.choose({good}));
  std::optional<ui::FeedbackShot> shot;
  for (int i = 0; i < 2000 && !shot; ++i) {
    auto out = picks.step(&chooser);
    if (out.feedback_shot) shot = std::move(out.feedback_shot);
    if (!shot) {
      // Asked only while there is no result: once the shot has come out the pick is idle again,
      // and this call would open a second chooser.
      picks.pick_feedback_shot(chooser);  // busy reading: no second chooser
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->bytes);
  EXPECT_FALSE(shot->notice);
  EXPECT_EQ(chooser.requests().size(), 1u) << "no second chooser while the first one's file was read";
  EXPECT_FALSE(picks.feedback_shot_busy());
  // The chooser's own failure is the notice.
  picks.pick_feedback_shot(chooser);
  // A failed chooser has no file to read, so its message arrives in the outcome's own notice and
  // not inside a feedback_shot. The pick must be idle again afterwards, or the button would stay
  // blocked.
  ASSERT_TRUE(chooser.finish({{}, platform::PlatformError{platform::PlatformError::Code::DialogFailed, "Не удалось открыть окно выбора файла"}}));
  std::optional<std::string> notice;
  for (int i = 0; i < 3 && !notice; ++i) notice = picks.step(&chooser).notice;
  EXPECT_EQ(notice, std::optional<std::string>("Не удалось открыть окно выбора файла"));
  EXPECT_FALSE(picks.feedback_shot_busy());
}

}  // namespace
