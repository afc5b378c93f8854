// Voice memo rules and the composer's microphone button.

#include "ui/chat/memo.h"

#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "uictx/item_registry.h"

#include "clientlog/tags.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// Holds the rules of a hold-to-record voice memo and draws its button, hint and timer. The held
// flag from draw_memo_button is what memo_edge weighs against the recording state; a stop needs
// both the hold gone and the mouse button up, so losing the hold alone does not end a memo.
// Lengths are sample counts at kMemoRate throughout. memo_note_width mirrors the fonts and gap of
// draw_memo_note, so the two must change together.
MemoEdge memo_edge(bool recording, bool held, bool primary_down) {
  if (!recording) return held ? MemoEdge::Start : MemoEdge::None;
  return !held && !primary_down ? MemoEdge::Stop : MemoEdge::None;
}

// No buffer is distinct from an empty one: nothing gives NoBuffer, 0 or 15,999 gives TooShort,
// 16,000 gives Send.
MemoOutcome memo_outcome(std::optional<std::uint64_t> samples) {
  if (!samples) return MemoOutcome::NoBuffer;
  return *samples < kMemoMinSamples ? MemoOutcome::TooShort : MemoOutcome::Send;
}

std::string memo_timer_text(std::uint64_t samples) {
  // Whole seconds, rounded down: 3,600,000 samples are 75 s, shown as 1:15. Minutes run on past
  // 59.
  const std::uint64_t s = samples / kMemoRate;
  return fmt::format("{} запись {}:{:02}", glyph(theme::icon::RECORD.cp), s / 60, s % 60);
}

// The end is exclusive: a memo cut short at 10.0 shows the hint at 11.9 but not at 12.0.
bool memo_hint_visible(std::optional<double> short_at, double now) { return short_at && now - *short_at < kMemoHintS; }

std::string memo_file_name(const std::tm& t, std::int64_t unix_ms) {
  return fmt::format("Голосовое_{:02}-{:02}-{:02}_{}.wav", t.tm_hour, t.tm_min, t.tm_sec, unix_ms);
}

std::string memo_short_line(std::uint64_t samples) {
  // 48 samples make a millisecond, so 9,600 are logged as 200.
  return fmt::format(clientlog::tagged<clientlog::tags::kMemo, "стоп: {} мс — слишком коротко, не отправлено">(), samples / 48);
}

std::string memo_sending_line(std::uint64_t samples, std::uint64_t wav_bytes, const std::string& path) {
  // Both figures round down: 72,000 samples are logged as 1 second.
  return fmt::format(clientlog::tagged<clientlog::tags::kMemo, "отправляю: {} c, {} КБ, {}">(), samples / kMemoRate, wav_bytes / 1024, path);
}

void draw_memo_note(uictx::Context& ctx, const MemoButtonView& v) {
  if (v.hint) {
    FontScope f(11);
    chat_draw::text(kMemoShortText, theme::Palette::MUTED);
    uictx::register_item(ctx, "memo_hint");
    // Without this request an idle window would not redraw, and the hint would outstay its time.
    ctx.repaint().request_repaint_after(ctx.viewport(), kMemoHintRepaintS);
    if (v.recording) ImGui::SameLine(0, 6);
  }
  if (v.recording) {
    FontScope f(13);
    chat_draw::text(memo_timer_text(v.samples.value_or(0)), theme::Palette::DANGER);
    uictx::register_item(ctx, "memo_timer");
    ctx.repaint().request_repaint_after(ctx.viewport(), kMemoTimerRepaintS);
  }
}

float memo_note_width(const MemoButtonView& v) {
  float w = 0;
  if (v.hint) {
    FontScope f(11);
    w += ImGui::CalcTextSize(kMemoShortText).x;
  }
  if (v.recording) {
    FontScope f(13);
    // The gap counts only when the hint stands before the timer.
    if (w > 0) w += 6;
    w += ImGui::CalcTextSize(memo_timer_text(v.samples.value_or(0)).c_str()).x;
  }
  return w;
}

MemoButtonIntents draw_memo_button(uictx::Context& ctx, const MemoButtonView& v, bool note) {
  MemoButtonIntents out;
  {
    FontScope f(17);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im(v.recording ? theme::Palette::DANGER : theme::accent()));
    // The "##memo" suffix adds to the button's id without being shown.
    ImGui::Button((glyph(theme::icon::MICROPHONE.cp) + "##memo").c_str());
    ImGui::PopStyleColor();
  }
  // Held: pressed on the button and still down, also once the pointer left it.
  out.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  uictx::register_item(ctx, "memo_button");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Голосовое сообщение: зажми и говори");
  if (note && (v.hint || v.recording)) {
    ImGui::SameLine(0, 6);
    draw_memo_note(ctx, v);
  }
  return out;
}

}  // namespace ui
