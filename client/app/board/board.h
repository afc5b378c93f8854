#pragma once
// The board: the application object's part that hosts the channel board's
// window. While connected and the board is open its window is declared
// with a body that draws one board frame (State read under one lock, the
// selected map decoded on the GUI thread, decide, draw); what the board
// asks for is carried out here: commands, the close, the map chooser
// (through FileWork, whose worker wakes the main window with the pick), a
// later repaint. GUI thread; the body runs in the board's own window.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core_link.h"
#include "state/shared/snapshot.h"
#include "uictx/context.h"

namespace ui::tablet {
struct BoardIntents;
}

namespace app {

class FileWork;

class Board {
 public:
  Board(const CoreLink& core, FileWork& files) : core_(core), files_(files) {}
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Once per main frame: the map chooser's pick taken (a refusal comes back
  // as the notice to show), and the window declared while `online` and
  // State's board_open is set.
  std::optional<std::string> step(uictx::Context& ctx, const state::StateSnapshot& s, bool online);

 private:
  void frame(uictx::Context& board_ctx);
  // The selected map's bytes decoded into its texture, or marked bad.
  void decode_map(uictx::Context& board_ctx, std::uint64_t file_id);
  void apply(uictx::Context& board_ctx, ui::tablet::BoardIntents& intents);

  const CoreLink& core_;
  FileWork& files_;
  std::uint64_t revision_ = 0;  // the State revision the window was last asked to draw
};

}  // namespace app
