#pragma once
// The video decoder's diagnostic report on its way to the server: one text
// at most, process-wide, behind its own mutex. The decode thread offers a
// report, the GUI thread takes it and sends it as feedback. Any thread.

#include <mutex>
#include <optional>
#include <string>

namespace app {

class DecoderReportSlot {
 public:
  // The one slot of the process.
  static DecoderReportSlot& process();
  // Stores the text when the slot is empty; false (and nothing stored)
  // while an earlier report still waits.
  bool offer(std::string text);
  // The waiting text, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace app
