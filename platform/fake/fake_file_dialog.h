#pragma once
// A scripted file chooser for tests: records every request, keeps each
// chooser open until the test closes it with finish(), so a screen sees
// the "still open" frames before the result. Any thread.

#include <deque>
#include <mutex>
#include <utility>

#include "file_dialog.h"

namespace platform {

class FakeFileDialog final : public FileDialog {
 public:
  FileDialogTicket open(FileDialogRequest request) override;
  std::optional<FileDialogResult> take(FileDialogTicket ticket) override;
  bool pending(FileDialogTicket ticket) const override;

  // Closes the oldest open chooser with `result`; false when none is open.
  bool finish(FileDialogResult result);
  // Shorthands: the user picked these paths / cancelled.
  bool choose(std::vector<std::filesystem::path> paths) { return finish({std::move(paths), std::nullopt}); }
  bool cancel() { return finish({}); }

  std::vector<FileDialogRequest> requests() const;
  std::size_t open_count() const;

 private:
  mutable std::mutex mu_;
  FileDialogTicket next_ = 1;
  std::vector<FileDialogRequest> requests_;
  std::deque<FileDialogTicket> open_;
  std::vector<std::pair<FileDialogTicket, FileDialogResult>> done_;
};

}  // namespace platform
