/*
 * Passes one report between threads; offer and take both test and change the text under the same
 * lock.
 */
#include "app/decoder_report_slot.h"

#include <utility>

#include "runtime/process_wide.h"

namespace app {

DecoderReportSlot& DecoderReportSlot::process() { return runtime::process_wide<DecoderReportSlot>(); }

bool DecoderReportSlot::offer(std::string text) {
  std::lock_guard lock(mutex_);
  if (text_) return false;
  text_ = std::move(text);
  return true;
}

std::optional<std::string> DecoderReportSlot::take() {
  std::lock_guard lock(mutex_);
  // A moved-from optional still holds a value, so the exchange is what lets offer succeed again.
  return std::exchange(text_, std::nullopt);
}

}  // namespace app
