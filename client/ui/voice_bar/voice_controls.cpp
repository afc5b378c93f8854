// The voice bar's buttons, the channel-return notice and the stream-sound
// controls: the tables of what each shows and does, and their thin draws.

#include "ui/voice_bar/voice_controls.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/common/helpers.h"
#include "uictx/internals.h"

namespace ui {

namespace {
namespace ic = theme::icon;
using theme::Palette;

// Each label doubles as the ImGui id and the registered item name in draw_voice_bar, so the short
// name must differ between buttons: "mic" becomes "voice_bar:mic". The command stays empty for
// actions other than Send, which apply_voice_bar_click turns into flags.
VoiceBarButton button(std::string name, const ic::Icon& icon, theme::Colour colour, std::string tooltip,
                      VoiceBarAction action, std::optional<net::NetCommand> command = std::nullopt) {
  VoiceBarButton b;
  b.label = "voice_bar:" + std::move(name);
  b.icon = static_cast<std::uint32_t>(icon.cp);
  b.glyph = std::string(icon.utf8);
  b.colour = colour;
  b.tooltip = std::move(tooltip);
  b.action = action;
  b.command = std::move(command);
  return b;
}

// Khaki of the theme: the warning lines' colour.
constexpr theme::Colour kKhaki = Palette::WARN;
}  // namespace

// Each if/else chain pushes exactly one button, so the result has six in a fixed order whatever
// the state. The drawing relies on this: index 4 has to be settings for the group gap, and
// voice_bar_frame_height counts six buttons.
VoiceBarView decide_voice_bar(const state::StateSnapshot& s, const VoiceBarInputs& in) {
  VoiceBarView v;
  auto& b = v.buttons;
  // The command carries the wanted value, not a flip. Two clicks before the snapshot changes
  // therefore send the same value twice instead of cancelling each other.
  if (s.self_voice_active)
    b.push_back(button("on_air", ic::BROADCAST, Palette::ONLINE, "В эфире — нажми, чтобы остаться только в чате",
                       VoiceBarAction::Send, net::cmd::SetVoiceActive{false}));
  else
    b.push_back(button("on_air", ic::BROADCAST, Palette::MUTED, "Войти в эфир (голос)", VoiceBarAction::Send,
                       net::cmd::SetVoiceActive{true}));
  if (s.self_muted)
    b.push_back(button("mic", ic::MICROPHONE_SLASH, Palette::DANGER, "Микрофон вкл/выкл", VoiceBarAction::Send,
                       net::cmd::SetMuted{false}));
  else
    b.push_back(button("mic", ic::MICROPHONE, in.accent, "Микрофон вкл/выкл", VoiceBarAction::Send,
                       net::cmd::SetMuted{true}));
  if (in.deafened)
    b.push_back(button("deafen", ic::SPEAKER_SIMPLE_X, Palette::DANGER, "Оглохнуть/слышать", VoiceBarAction::ToggleDeafen));
  else
    b.push_back(button("deafen", ic::HEADPHONES, in.accent, "Оглохнуть/слышать", VoiceBarAction::ToggleDeafen));
  // The icon follows the paused flag alone, while colour and action test the running flag first.
  // If both are set, the button shows the pause glyph in the danger colour and a click stops the
  // broadcast.
  const ic::Icon& cast_icon = in.broadcast_paused ? ic::PAUSE : ic::VIDEO_CAMERA;
  if (in.broadcast_running)
    b.push_back(button("broadcast", cast_icon, Palette::DANGER, "Идёт трансляция — нажми, чтобы остановить",
                       VoiceBarAction::StopBroadcast));
  else if (in.broadcast_paused)
    b.push_back(button("broadcast", cast_icon, kKhaki,
                       "Трансляция на паузе: нет связи. Включится сама, когда вернёмся в канал",
                       VoiceBarAction::TogglePicker));
  else
    b.push_back(button("broadcast", cast_icon, in.accent, "Трансляция: камера/экран", VoiceBarAction::TogglePicker));
  b.push_back(button("settings", ic::GEAR, in.accent, "Настройки", VoiceBarAction::OpenSettings));
  b.push_back(button("leave", ic::SIGN_OUT, Palette::MUTED, "Выйти с сервера", VoiceBarAction::LeaveServer));
  return v;
}

// Only adds to the intents and clears nothing, so one object can collect the clicks of a whole
// pass over the buttons.
void apply_voice_bar_click(const VoiceBarButton& b, VoiceBarIntents& out) {
  switch (b.action) {
    case VoiceBarAction::Send:
      if (b.command) out.commands.push_back(*b.command);
      break;
    case VoiceBarAction::ToggleDeafen: out.toggle_deafen = true; break;
    case VoiceBarAction::StopBroadcast: out.stop_broadcast = true; break;
    case VoiceBarAction::TogglePicker: out.toggle_picker = true; break;
    case VoiceBarAction::OpenSettings: out.open_settings = true; break;
    case VoiceBarAction::LeaveServer: out.leave_server = true; break;
  }
}

// One row of six needs 6*28 + 5*2 + 4 = 182 inside the padding, so a frame at least 194 wide.
std::size_t voice_bar_per_row(float frame_width) {
  const float inner = frame_width - 2 * kVoiceBarFramePad;
  // Six in a row take 6 buttons, 5 gaps and the group's extra space.
  if (inner >= 6 * kVoiceBarButtonSide + 5 * kVoiceBarGap + kVoiceBarGroupGap) return 6;
  // n buttons have n - 1 gaps between them, so adding one gap to the width lets a plain division
  // count them. A frame 100 wide has 88 inside, and (88 + 2) / 30 gives 3.
  const float each = kVoiceBarButtonSide + kVoiceBarGap;
  // The floor at zero keeps a negative quotient from a very narrow frame out of the unsigned
  // conversion, which is undefined for values of -1 and below.
  const auto n = static_cast<std::size_t>(std::max(0.0f, (inner + kVoiceBarGap) / each));
  // An inner width of 180 divides to 6 although six and the group gap need 182, hence the upper
  // limit of 5. The lower limit of 1 keeps the row count's divisor above zero.
  return std::clamp<std::size_t>(n, 1, 5);
}

float voice_bar_frame_height(float frame_width) {
  const std::size_t per = voice_bar_per_row(frame_width);
  // Division rounded up: with 4 to a row, (6 + 3) / 4 gives 2 rows and a height of 2*28 + 2 + 12 =
  // 70. The 6 must match the number of buttons that decide_voice_bar makes.
  const std::size_t rows = (6 + per - 1) / per;
  return static_cast<float>(rows) * kVoiceBarButtonSide + static_cast<float>(rows - 1) * kVoiceBarGap +
         2 * kVoiceBarFramePad;
}

VoiceBarIntents draw_voice_bar(uictx::Context& ctx, const VoiceBarView& v, std::size_t per_row) {
  VoiceBarIntents out;
  // A zero would make the modulo in the loop divide by zero.
  per_row = std::max<std::size_t>(1, per_row);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kVoiceBarGap, kVoiceBarGap));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3, 5));
  // A radius of half the side turns the square button into a circle.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kVoiceBarButtonSide / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(Palette::RAISED));
  ImGui::PushStyleColor(ImGuiCol_Border, theme::im4(Palette::BORDER));
  // The font may be null; the push and the pop test the same pointer, so the font stack stays
  // balanced either way.
  ImFont* f = theme::font(13);
  if (f) ImGui::PushFont(f);
  for (std::size_t i = 0; i < v.buttons.size(); ++i) {
    const VoiceBarButton& b = v.buttons[i];
    // Without SameLine the cursor is already at the next row, so the first button of a row skips
    // it. Settings (index 4) gets a gap of 6 instead of 2, but only when it continues a row: with
    // 4 to a row it starts the second one and gets no gap.
    if (i > 0 && i % per_row != 0) ImGui::SameLine(0, i == 4 ? kVoiceBarGap + kVoiceBarGroupGap : kVoiceBarGap);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(b.colour));
    // The id is the label alone: the glyph changes with the state, the
    // button stays the same item.
    const bool clicked =
        ImGui::Button((b.glyph + "###" + b.label).c_str(), ImVec2(kVoiceBarButtonSide, kVoiceBarButtonSide));
    // Popped before the tooltip, which would otherwise take the button's text colour.
    ImGui::PopStyleColor();
    uictx::register_item(ctx, b.label);
    // The hover test refers to the last submitted item, so it has to come before the next button
    // is drawn.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.tooltip.c_str());
    if (clicked) apply_voice_bar_click(b, out);
  }
  if (f) ImGui::PopFont();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  return out;
}

VoiceBarIntents draw_voice_bar_frame(uictx::Context& ctx, const VoiceBarView& v) {
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // The height is needed before any button exists, so it is computed from the width.
  // draw_voice_bar below gets its row length from the same width, which keeps the background and
  // the wrapping in step.
  const float h = voice_bar_frame_height(w);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Added to the draw list before the buttons, so that they paint over it.
  dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), theme::im(Palette::HOVER), kVoiceBarFrameRadius);
  ImGui::BeginGroup();
  // Wrapped rows start at the frame's inner left edge.
  ImGui::Indent(kVoiceBarFramePad);
  ImGui::SetCursorScreenPos(ImVec2(at.x + kVoiceBarFramePad, at.y + kVoiceBarFramePad));
  VoiceBarIntents out = draw_voice_bar(ctx, v, voice_bar_per_row(w));
  ImGui::Unindent(kVoiceBarFramePad);
  // Back to the corner, where a dummy of the full frame size makes the group cover the padding
  // too. After EndGroup the group is the last item, so "voice_bar" is registered with the frame's
  // size and the layout continues below it.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(w, h));
  ImGui::EndGroup();
  uictx::register_item(ctx, "voice_bar");
  return out;
}

ChannelReturnNoticeView decide_channel_return_notice(const state::StateSnapshot& s, bool broadcast_paused,
                                                     theme::Colour accent) {
  ChannelReturnNoticeView v;
  v.accent = accent;
  // The wanted channel's label alone decides whether the notice shows; without it the texts stay
  // empty and the draw returns at once.
  if (!s.desired_label) return v;
  v.shown = true;
  v.title = std::string(ic::ARROWS_CLOCKWISE.utf8) + " Переподключаюсь к «" + truncate_chars(*s.desired_label, 32) + "»…";
  v.subtitle = "вы никуда не вышли — сейчас вернём";
  if (broadcast_paused) v.paused = std::string(ic::PAUSE.utf8) + " трансляция на паузе";
  return v;
}

void draw_channel_return_notice(uictx::Context& ctx, const ChannelReturnNoticeView& v) {
  if (!v.shown) return;
  bool first = true;
  auto label = [&](const std::string& text, theme::Colour c, bool strong, const char* item) {
    // Pushed before the width is measured, because CalcTextSize uses the current font and the
    // strong one can have a different width.
    ImFont* f = theme::font(13, strong);
    if (f) ImGui::PushFont(f);
    // The row wraps: a label that does not fit after the last goes below
    // it, and one wider than the whole row wraps inside itself.
    if (!first) {
      // SameLine comes first so that the available width is what remains after the previous label.
      // With 120 left and a text 150 wide, NewLine then moves it to the next row.
      ImGui::SameLine();
      if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(text.c_str()).x) ImGui::NewLine();
    }
    first = false;
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(c));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    if (f) ImGui::PopFont();
    uictx::register_item(ctx, item);
  };
  label(v.title, v.accent, true, "return_title");
  label(v.subtitle, Palette::MUTED, false, "return_subtitle");
  if (v.paused) label(*v.paused, kKhaki, false, "return_paused");
}

StreamSoundView decide_stream_sound_controls(std::uint64_t id, const std::set<std::uint64_t>& off,
                                             const std::map<std::uint64_t, float>& volumes) {
  StreamSoundView v;
  v.user_id = id;
  // The set holds the ids that are switched off, so an unknown broadcaster has sound.
  v.sound_off = off.count(id) != 0;
  v.glyph = std::string(v.sound_off ? ic::SPEAKER_SIMPLE_X.utf8 : ic::SPEAKER_HIGH.utf8);
  v.colour = v.sound_off ? Palette::DANGER : Palette::TEXT;
  // The lookup leaves the map untouched. A missing entry shows as 1.0 and is flagged, so that the
  // draw can ask for it to be created.
  auto it = volumes.find(id);
  v.volume_missing = it == volumes.end();
  v.volume = v.volume_missing ? 1.0f : it->second;
  // The id in both labels keeps the controls of several broadcasters apart in ImGui: user 7 gets
  // "stream_sound#7" and "stream_volume#7".
  v.button_label = "stream_sound#" + std::to_string(id);
  v.slider_label = "stream_volume#" + std::to_string(id);
  return v;
}

StreamSoundIntents draw_stream_sound_controls(uictx::Context& ctx, const StreamSoundView& v) {
  StreamSoundIntents out;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(Palette::RAISED));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(v.colour));
  ImFont* f = theme::font(13);
  if (f) ImGui::PushFont(f);
  // The glyph centred in its small square: the theme's padding (wider
  // than half the square) would push it past the square's right edge.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
  if (ImGui::Button((v.glyph + "###" + v.button_label).c_str(), ImVec2(24, 22))) out.toggle_sound = true;
  // The small padding and, below, the glyph's font and colours end here, so the slider is drawn
  // with the surrounding ones.
  ImGui::PopStyleVar();
  if (f) ImGui::PopFont();
  ImGui::PopStyleColor(2);
  uictx::register_item(ctx, v.button_label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Звук трансляции вкл/выкл");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(70);
  // The slider edits a copy, since the view is const. The new value leaves only through the
  // intents, and only in a frame where the slider changed it.
  float vol = v.volume;
  if (ImGui::SliderFloat(("##" + v.slider_label).c_str(), &vol, 0.0f, 2.0f, "")) out.volume = vol;
  uictx::register_item(ctx, v.slider_label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Громкость звука трансляции");
  ImGui::PopStyleVar(2);
  // Applies without any user input, but a value just set on the slider wins. Once
  // apply_stream_sound has stored the entry, the next decide finds it and this stops firing.
  if (!out.volume && v.volume_missing) out.volume = 1.0f;
  return out;
}

void apply_stream_sound(std::uint64_t id, const StreamSoundIntents& in, std::set<std::uint64_t>& off,
                        std::map<std::uint64_t, float>& volumes) {
  // erase returns how many ids it removed: 1 means the sound was off and is now on, 0 means it was
  // on and the id has to be inserted.
  if (in.toggle_sound && !off.erase(id)) off.insert(id);
  // Clamped again because ImGui lets a value typed into a slider with Ctrl+click go beyond its
  // ends.
  if (in.volume) volumes[id] = std::clamp(*in.volume, 0.0f, 2.0f);
}

StreamSoundIntents draw_stream_sound_chip(uictx::Context& ctx, uictx::Vec2 at, const StreamSoundView& view) {
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::im4(theme::Palette::HOVER));
  // The window name carries the user id, so each broadcaster has its own chip. Two chips for one
  // id in the same frame would share a single ImGui window.
  const std::string id = "grid_stream_audio" + std::to_string(view.user_id);
  ImGui::Begin(id.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  // Over the grid: the chip stays above the windows around it.
  uictx::bring_current_window_to_front();
  StreamSoundIntents out = draw_stream_sound_controls(ctx, view);
  // ImGui requires End after every Begin, whatever Begin returned, so its result is not tested.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return out;
}

}  // namespace ui
