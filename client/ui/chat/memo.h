#pragma once
// Voice memos: held on the composer's microphone button, recorded by the
// voice engine's memo buffer, written into the private folder and sent as a
// file. The rules here are pure; the button is drawn on the GUI thread.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "uictx/context.h"

namespace ui {

inline constexpr std::uint64_t kMemoRate = 48'000;
inline constexpr std::uint64_t kMemoMinSamples = 16'000;  // a third of a second
inline constexpr double kMemoHintS = 2.0, kMemoHintRepaintS = 0.3, kMemoTimerRepaintS = 0.25;
inline constexpr const char* kMemoShortKey = "memo_short_at";
inline constexpr const char* kMemoShortText = "коротко — держи дольше";

// The button's edges: start when held and idle; stop when recording, not
// held and the primary button is up anywhere.
enum class MemoEdge : std::uint8_t { None, Start, Stop };
MemoEdge memo_edge(bool recording, bool held, bool primary_down);

// What a stop does with the samples taken out of the buffer.
enum class MemoOutcome : std::uint8_t { NoBuffer, TooShort, Send };
MemoOutcome memo_outcome(std::optional<std::uint64_t> samples);

// "{glyph} запись m:ss" of the samples so far.
std::string memo_timer_text(std::uint64_t samples);
// The hint shows for 2 s after a too-short memo.
bool memo_hint_visible(std::optional<double> short_at, double now);
// "Голосовое_{%H-%M-%S}_{unix ms}.wav" of the local time.
std::string memo_file_name(const std::tm& local, std::int64_t unix_ms);
// The log lines.
std::string memo_short_line(std::uint64_t samples);
std::string memo_sending_line(std::uint64_t samples, std::uint64_t wav_bytes, const std::string& path);

struct MemoButtonView {
  bool recording = false;
  std::optional<std::uint64_t> samples;  // recording: the buffer's count
  bool hint = false;
};
struct MemoButtonIntents {
  bool held = false;  // pressed on the button and still down
};
// The microphone button, then (with `note`) the hint and the timer on the
// same row (the composer row).
MemoButtonIntents draw_memo_button(uictx::Context& ctx, const MemoButtonView& view, bool note = true);
// The hint or the timer alone, at the cursor ("memo_hint", "memo_timer"):
// where the composer row has no room for them they go on a line above it.
void draw_memo_note(uictx::Context& ctx, const MemoButtonView& view);
// The width the hint or the timer takes (0 when neither shows).
float memo_note_width(const MemoButtonView& view);

}  // namespace ui
