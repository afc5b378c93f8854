// Word wrap for multi-line fields: the wrap points, their path through
// edits, and the wrapping field.

#include "ui/common/wrap_field.h"

#include <algorithm>
#include <optional>

#include "uictx/context.h"
#include "uictx/internals.h"
#include "uictx/ui_memory.h"

namespace ui {

std::vector<std::size_t> soft_wrap_points(std::string_view text, float width,
                                          const std::function<float(std::string_view)>& width_of) {
  std::vector<std::size_t> out;
  if (width <= 0) return out;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t line = 0;  // where the current shown line starts
  std::size_t last_blank = kNone;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != ' ' && text[i] != '\n') continue;
    // [line, i) is the line so far up to the end of a word.
    if (last_blank != kNone && width_of(text.substr(line, i - line)) > width) {
      out.push_back(last_blank);
      line = last_blank + 1;
      // The word just ended may itself not fit the new line: it stays whole.
    }
    last_blank = kNone;
    if (end) break;
    if (text[i] == '\n')
      line = i + 1;
    else
      last_blank = i;
  }
  return out;
}

void shift_soft_breaks(std::vector<std::size_t>& points, std::string_view before, std::string_view after) {
  std::size_t prefix = 0;
  const std::size_t least = std::min(before.size(), after.size());
  while (prefix < least && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < least - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  const std::size_t changed_end = before.size() - suffix;  // the edited span in `before`: [prefix, changed_end)
  std::vector<std::size_t> kept;
  for (const std::size_t p : points) {
    if (p < prefix)
      kept.push_back(p);
    else if (p >= changed_end)
      kept.push_back(p - before.size() + after.size());
  }
  points = std::move(kept);
}

std::string unwrapped(std::string_view shown, const std::vector<std::size_t>& soft) {
  std::string out(shown);
  for (const std::size_t i : soft)
    if (i < out.size() && out[i] == '\n') out[i] = ' ';
  return out;
}

std::string follow_edit(std::string_view now, std::vector<std::size_t>& soft, std::string_view before) {
  if (now != before) shift_soft_breaks(soft, before, now);
  return unwrapped(now, soft);
}

bool lay_soft_breaks(char* buf, std::size_t len, std::vector<std::size_t>& soft, std::string_view text, float width,
                     const std::function<float(std::string_view)>& width_of) {
  std::vector<std::size_t> next = soft_wrap_points(text, width, width_of);
  for (const std::size_t i : soft)
    if (i < len && buf[i] == '\n') buf[i] = ' ';
  for (const std::size_t i : next) buf[i] = '\n';
  const bool moved = next != soft;
  soft = std::move(next);
  return moved;
}

float wrap_width_of_field(float width) {
  const ImGuiStyle& st = ImGui::GetStyle();
  return width - 2 * st.FramePadding.x - st.ScrollbarSize;
}

float current_font_width(std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }

namespace {

// What a wrapping field keeps across frames: the text as ImGui shows it
// (soft breaks as line breaks) and where those are.
struct WrapFieldMemory {
  std::string shown;
  std::vector<std::size_t> soft;
};

struct WrapFieldHook {
  WrapFieldMemory* m = nullptr;
  std::string before;  // the shown text as the frame began
  float width = 0;
  ImGuiInputTextCallback on_edit = nullptr;
};

int wrap_field_callback(ImGuiInputTextCallbackData* d) {
  auto* hook = static_cast<WrapFieldHook*>(d->UserData);
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    hook->m->shown.resize(static_cast<std::size_t>(d->BufTextLen));
    d->Buf = hook->m->shown.data();
    return 0;
  }
  if (d->EventFlag == ImGuiInputTextFlags_CallbackEdit && hook->on_edit) {
    // The limit sees the text with its soft breaks: one blank each, as in
    // the kept text, so it counts the same.
    d->UserData = nullptr;
    hook->on_edit(d);
    d->UserData = hook;
  }
  if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways || d->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // ImGui edits its own copy while the field is active: the wrap points
    // follow the edit, then are laid anew, through that buffer.
    const std::string_view now(d->Buf, static_cast<std::size_t>(d->BufTextLen));
    const std::string text = follow_edit(now, hook->m->soft, hook->before);
    if (lay_soft_breaks(d->Buf, static_cast<std::size_t>(d->BufTextLen), hook->m->soft, text, hook->width,
                        current_font_width))
      d->BufDirty = true;
    hook->before.assign(d->Buf, static_cast<std::size_t>(d->BufTextLen));
  }
  return 0;
}

}  // namespace

bool wrapped_text_area(uictx::Context& ctx, const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback on_edit) {
  const ImGuiID gui_id = ImGui::GetID(id);
  const uictx::MemoryId key = uictx::memory_id("wrap_field", gui_id);
  WrapFieldMemory m = ctx.memory().get<WrapFieldMemory>(key).value_or(WrapFieldMemory{});
  const float outer = size.x > 0 ? size.x : std::max(1.0f, ImGui::GetContentRegionAvail().x + size.x);
  const float width = wrap_width_of_field(outer);
  // Laid anew for this width while nobody types in it (ImGui then reads the
  // buffer as it is), and after a change from outside.
  if (uictx::active_item_id() != gui_id || unwrapped(m.shown, m.soft) != text) {
    m.soft = soft_wrap_points(text, width, current_font_width);
    m.shown = text;
    for (const std::size_t i : m.soft) m.shown[i] = '\n';
  }
  WrapFieldHook hook;
  hook.m = &m;
  hook.before = m.shown;
  hook.width = width;
  hook.on_edit = on_edit;
  bool changed = ImGui::InputTextMultiline(
      id, m.shown.data(), m.shown.capacity() + 1, ImVec2(outer, size.y),
      flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackEdit,
      wrap_field_callback, &hook);
  std::string now = unwrapped(m.shown, m.soft);
  changed = changed || now != text;
  text = std::move(now);
  ctx.memory().set<WrapFieldMemory>(key, std::move(m));
  return changed;
}

}  // namespace ui
