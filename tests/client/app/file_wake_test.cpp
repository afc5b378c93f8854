// The chooser's answer wakes the main window, whose frame takes the pick,
// even when another window of ours (the board, an overlay tile) is the one
// drawing as the answer comes: a wake sent to that window would leave the
// pick waiting for the main window's next input. The real zenity backend
// runs a stand-in `zenity` first on PATH that answers at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core_link.h"
#include "app/files/files.h"
#include "app/seams.h"
#include "eventually.h"
#include "headless_ui.h"
#include "scratch.h"
#include "uictx/repaint.h"

namespace {

TEST(FileWake, TheChoosersAnswerWakesTheMainWindowWhateverWindowIsDrawing) {
  tal_test::ScratchDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' /tmp/picked.png\nexit 0\n";
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  tal_test::EnvOverride path("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));

  testui::HeadlessUi ui;
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  app::Seams seams;
  app::FileWork files(app::CoreLink{tx, state::make_shared_state()}, seams);
  auto& repaint = *ui.ctx().shared().repaint;
  (void)repaint.take_due(uictx::kMainViewport);
  const uictx::ViewportId board = uictx::named_viewport("board");
  (void)repaint.take_due(board);

  platform::FileDialog& dialog = files.dialog(ui.ctx());
  repaint.set_current(board);  // the board's window is being drawn
  const auto ticket = dialog.open(platform::FileDialogRequest{});
  bool main_woken = false, board_woken = false;
  const auto answered = tal_test::eventually("the chooser's answer and its wake", [&] {
    main_woken |= repaint.take_due(uictx::kMainViewport);
    board_woken |= repaint.take_due(board);
    return !dialog.pending(ticket) && (main_woken || board_woken);
  });
  repaint.set_current(uictx::kMainViewport);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(main_woken) << "the main window takes the pick";
  EXPECT_FALSE(board_woken);
  auto result = dialog.take(ticket);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->paths, std::vector<std::filesystem::path>{"/tmp/picked.png"});
}

}  // namespace
