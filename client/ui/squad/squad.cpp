// The squad block: decide from the snapshot's vote and result, draw the
// three views, move the result's phase and report the draw-lots hold.

#include "ui/squad/squad.h"

#include "ui/common/helpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "art/art.h"
#include "imgui.h"
#include "state/shared/state.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/common/theme_words.h"
#include "theme/glyph.h"
#include "ui/pieces/member_row.h"
#include "uictx/texture.h"

namespace ui {

// The phase hangs on `seen_at` alone: a result without it is Announced, and once
// apply_squad_result_move stamps it the result is Shown until it is dropped.
SquadPhase squad_phase(const std::optional<state::SquadResult>& r) {
  if (!r) return SquadPhase::Idle;
  return r->seen_at ? SquadPhase::Shown : SquadPhase::Announced;
}

// Whole seconds plus one, so the countdown never reads 0: 4200 ms left gives 5, exactly 5000 gives
// 6, and a passed deadline gives 1. The comparison comes first because the unsigned difference
// would wrap.
std::int64_t vote_seconds_left(std::uint64_t deadline_ms, std::uint64_t now_ms) {
  const std::uint64_t left = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
  return static_cast<std::int64_t>(left / 1000) + 1;
}

std::uint32_t drum_frame(double elapsed) {
  // Written as a negation so that NaN returns frame 0 too, along with zero and negative times.
  if (!(elapsed > 0)) return 0;
  // One frame lasts 80 ms: 0.2 s gives 200 / 80 = 2.5, so frame 2. The limit is tested on the
  // double, before the cast, so a long elapsed time can't overflow the integer and the drum rests
  // on its last frame.
  const double f = std::floor(elapsed * 1000.0 / 80.0);
  return f >= kDrumLastFrame ? kDrumLastFrame : static_cast<std::uint32_t>(f);
}

std::string gather_button_text(std::string_view label) {
  const auto cut = label.find(" (");
  return std::string(cut == std::string_view::npos ? label : label.substr(0, cut));
}

namespace {
// The first entry with this id wins; a user missing from the list gets the fallback word, so
// callers always have a name to show.
std::string nick_of(const state::StateSnapshot& s, std::uint64_t user, std::string_view fallback) {
  for (const auto& u : s.user_list)
    if (u.user_id == user) return u.nickname;
  return std::string(fallback);
}
}  // namespace

SquadView decide_squad(const state::StateSnapshot& s, const SquadInputs& in) {
  SquadView v;
  const ThemeWords& words = ThemeWords::of(s.current_theme);
  const theme::Colour light = theme::lighten(in.accent);
  // A running vote goes before any result. This branch returns early, leaving `role_bar` at its
  // default, and draw_squad doesn't draw the bar in Vote mode.
  if (s.squad_vote) {
    v.mode = SquadMode::Vote;
    v.vote_title = glyph(theme::icon::CROWN.cp) + "  " + std::string(words.leader_vote_title) + " · " +
                   std::to_string(vote_seconds_left(s.squad_vote->deadline_ms, in.now_ms)) + "с";
    v.vote_prompt = "Выбери " + std::string(words.leader_gen) + ":";
    // The id in the label becomes part of the button's ImGui ID, so two candidates with the same
    // nickname remain separate buttons.
    for (auto id : s.squad_vote->candidates)
      v.candidates.push_back({nick_of(s, id, words.member), "vote#" + std::to_string(id), net::cmd::VoteCommander{id}});
    v.candidates.push_back({"Авто (воздержаться)", "vote_auto", net::cmd::VoteCommander{std::nullopt}});
    v.repaint_after = 0.25;
    return v;
  }
  v.role_bar = decide_my_role_bar(s, in.accent);
  const SquadPhase phase = squad_phase(s.squad_result);
  if (phase == SquadPhase::Idle) {
    v.mode = SquadMode::Idle;
    v.gather_fill = in.hold_active ? light : in.accent;
    v.gather_text = glyph(theme::icon::ROCKET.cp) + "  " + gather_button_text(words.draw_hold_label);
    v.gather_hover = "Зажми и держи — когда держит большинство канала, начнётся жеребьёвка";
    v.board_text = glyph(theme::icon::IMAGES.cp) + " ДОСКА";
    v.board_hover = "Доска канала: фото и схемы, участники, памятка (клавиша F11)";
    v.board_open = in.board_open;
    return v;
  }
  const state::SquadResult& r = *s.squad_result;
  v.mode = SquadMode::Announce;
  v.result_deadline = r.roles_deadline_ms;
  v.mark_shown = phase == SquadPhase::Announced;
  // Until the mark is applied the start is the current time, so `elapsed` stays 0 and the drum
  // begins at its first frame. This runs on the `in.now` clock in seconds; the deadlines are
  // compared with `now_ms`.
  v.shown_at = v.mark_shown ? in.now : *r.seen_at;
  v.elapsed = in.now - v.shown_at;
  const std::string leader = nick_of(s, r.commander, words.member);
  if (v.elapsed < kDrumSeconds) {
    v.drum = true;
    v.frame = drum_frame(v.elapsed);
    std::string name = leader;
    // The running name moves 18 places a second through the user list, offset by the seed: 0.5 s
    // gives step 9, and with seed 4 and 5 users (9 + 4) % 5 picks entry 3. An empty list would
    // mean a modulo by zero, so it keeps the leader's name.
    if (!s.user_list.empty()) {
      const auto step = static_cast<std::uint64_t>(std::floor(std::max(0.0, v.elapsed) * 18.0));
      name = s.user_list[(step + r.seed) % s.user_list.size()].nickname;
    }
    v.running_line = glyph(theme::icon::CROWN.cp) + "  …" + name + "…";
    v.repaint_after = 0.04;
  } else {
    v.leader_line = glyph(theme::icon::CROWN.cp) + "  " + std::string(words.leader_title) + ": " + leader;
    // Both sides are made signed first, so a passed deadline gives a negative number instead of a
    // huge one.
    const auto remaining = static_cast<std::int64_t>(r.roles_deadline_ms) - static_cast<std::int64_t>(in.now_ms);
    // Rounded down, unlike the vote's countdown: 1000 ms shows 1, and from 999 down the line is
    // left out, so it never shows 0.
    if (remaining > 999) v.roles_line = "Выбор ролей · " + std::to_string(remaining / 1000) + "с";
    v.repaint_after = 0.3;
  }
  // The saturating sum keeps a deadline near the top of the range from wrapping to a small number,
  // which would drop the result at once.
  v.to_idle = in.now_ms > state::saturating_add(r.roles_deadline_ms, kIdleAfterRolesMs);
  return v;
}

namespace {
void text_at(float size, bool strong, theme::Colour c, const std::string& text) {
  // With no font loaded the text is drawn in the current one; the pop has the same condition so
  // that the font stack stays balanced.
  ImFont* f = theme::font(size, strong);
  if (f) ImGui::PushFont(f);
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  if (f) ImGui::PopFont();
}
}  // namespace

BoardHintWidths board_hint_widths(float w, float spacing) {
  const float room = std::max(0.0f, w - spacing);
  // The board button keeps its fixed width and the gather button takes the rest, as long as that
  // leaves it its least width.
  if (room - kBoardButtonWidth >= kGatherLeastWidth) return {room - kBoardButtonWidth, kBoardButtonWidth};
  // Too narrow for both at their widths: both give way in proportion.
  const float gather = room * kGatherLeastWidth / (kGatherLeastWidth + kBoardButtonWidth);
  return {gather, room - gather};
}

// `hold_active` must live across frames in the caller: it is what the button's state is compared
// with to find a press or a release. The gap between the buttons is read from the current style,
// so the caller pushes its ItemSpacing before the call.
void draw_board_hint(uictx::Context& ctx, float w, const SquadView& v, bool& hold_active, SquadIntents& out) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const BoardHintWidths widths = board_hint_widths(w, spacing);
  const float button_w = widths.gather;
  // The largest of 13, 12 and 11 points whose label fits the button (a narrow
  // column cut "ОБЩИЙ СБОР" at 13).
  ImFont* f = nullptr;
  // If no size fits, the loop ends with 11 points still in `f` and the label is fitted below. The
  // 8 is the frame padding, 4 on each side.
  for (float size : {13.0f, 12.0f, 11.0f}) {
    f = theme::font(size, true);
    if (!f || f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, v.gather_text.c_str()).x + 8 <= button_w) break;
  }
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(v.gather_fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::im4(theme::lighten(v.gather_fill)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::im4(theme::lighten(v.gather_fill)));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::PANEL));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));  // the label fits a narrow column
  // Measures in the font chosen above, against the room inside the padding. The end pointer is
  // passed because a string_view need not end in a zero.
  const std::string gather = fit_label_words(v.gather_text, button_w - 8, [f](std::string_view t) {
    return f ? f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, t.data(), t.data() + t.size()).x : 0.0f;
  });
  ImGui::Button((gather + "##gather").c_str(), ImVec2(button_w, 28));
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  if (f) ImGui::PopFont();
  // Active: pressed on the button and not released yet, wherever the pointer went.
  bool held = ImGui::IsItemActive();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.gather_hover.c_str());
  uictx::register_item(ctx, "gather");
  // A hold starts on the button only, but once begun it lasts while the left mouse button is down,
  // even if ImGui no longer reports the item as active, as happens when the label changes and its
  // ID with it.
  if (!held && hold_active) held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // One command per change, true on press and false on release, not one per frame.
  if (held != hold_active) {
    hold_active = held;
    out.commands.push_back(net::cmd::HoldStart{held});
  }
  ImGui::SameLine();
  ImFont* b = theme::font(11, true);
  if (b) ImGui::PushFont(b);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(v.board_open ? theme::accent() : theme::Palette::RAISED));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(v.board_open ? theme::Palette::PANEL : theme::Palette::TEXT));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  if (ImGui::Button((v.board_text + "##board").c_str(), ImVec2(widths.board, 28)))
    out.commands.push_back(net::cmd::ToggleBoard{});
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  if (b) ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.board_hover.c_str());
  uictx::register_item(ctx, "board");
}

void apply_squad_result_move(state::State& s, const SquadResultMove& m) {
  // The deadline serves as the result's identity: a move decided for an earlier result does
  // nothing once another has replaced it or none is left.
  if (!s.squad_result || s.squad_result->roles_deadline_ms != m.deadline) return;
  switch (m.kind) {
    case SquadResultMove::Kind::MarkShown:
      // The first mark wins; a repeated one would move the start and run the drum again.
      if (!s.squad_result->seen_at) s.squad_result->seen_at = m.shown_at;
      break;
    case SquadResultMove::Kind::Drop:
      s.squad_result.reset();
      break;
  }
}

// Leaves the squad result untouched: marking it shown and dropping it go out as moves for
// apply_squad_result_move, each with the deadline of the result it was decided for. Only
// `hold_active` is changed in place.
SquadIntents draw_squad(uictx::Context& ctx, const SquadView& v, bool& hold_active, art::ArtCache* art) {
  SquadIntents out;
  const theme::Colour accent = theme::accent();
  switch (v.mode) {
    case SquadMode::Vote:
      text_at(15, true, theme::lighten(accent), v.vote_title);
      uictx::register_item(ctx, "vote_title");
      text_at(11, false, theme::Palette::MUTED, v.vote_prompt);
      uictx::register_item(ctx, "vote_prompt");
      for (const auto& c : v.candidates) {
        // Abstaining is one more choice of the list, in the candidates' size.
        ImFont* f = theme::font(13);
        if (f) ImGui::PushFont(f);
        const bool clicked = ImGui::Button((c.text + "##" + c.label).c_str());
        if (f) ImGui::PopFont();
        uictx::register_item(ctx, c.label);
        if (clicked) out.commands.push_back(c.on_click);
      }
      ImGui::Separator();
      break;
    case SquadMode::Announce: {
      if (v.mark_shown)
        out.result_moves.push_back({SquadResultMove::Kind::MarkShown, v.result_deadline, v.shown_at});
      if (v.drum) {
        // The picture is optional: without the cache or its texture the running name is still
        // drawn.
        if (art) {
          if (auto tex = art->texture(ctx, "commander_drum_anim")) {
            // Centred in the column.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 84) / 2));
            commander_drum_frame(ctx, tex->imgui_id(), v.frame);
          }
        }
        text_at(17, true, accent, v.running_line);
        uictx::register_item(ctx, "squad_running");
      } else {
        text_at(17, true, theme::lighten(accent), v.leader_line);
        uictx::register_item(ctx, "squad_leader");
        if (v.roles_line) {
          text_at(11, false, theme::Palette::MUTED, *v.roles_line);
          uictx::register_item(ctx, "squad_roles_left");
        }
      }
      if (auto c = draw_my_role_bar(ctx, v.role_bar)) out.commands.push_back(std::move(*c));
      if (v.to_idle) out.result_moves.push_back({SquadResultMove::Kind::Drop, v.result_deadline, 0});
      ImGui::Separator();
      break;
    }
    case SquadMode::Idle: {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float full = ImGui::GetContentRegionAvail().x;
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // The background's height is known only after the contents are laid out, so these go to
      // channel 1 first and the rectangle later to channel 0, which the merge puts underneath.
      dl->ChannelsSplit(2);
      dl->ChannelsSetCurrent(1);
      ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 6));
      ImGui::BeginGroup();
      // Pushed before draw_board_hint, which takes this spacing into its widths.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5, 5));
      // The contents start 8 in from the left and end 16 short of the right edge: a column of 240
      // leaves 216.
      const float w = std::max(full - 16 - 8, 0.0f);
      draw_board_hint(ctx, w, v, hold_active, out);
      ImGui::Dummy(ImVec2(1, 2));
      if (auto c = draw_my_role_bar(ctx, v.role_bar, w)) out.commands.push_back(std::move(*c));
      ImGui::PopStyleVar();
      ImGui::EndGroup();
      // Read right after EndGroup, when the last item is the whole group, so this is the bottom of
      // everything drawn in it.
      const ImVec2 end = ImGui::GetItemRectMax();
      dl->ChannelsSetCurrent(0);
      dl->AddRectFilled(start, ImVec2(start.x + full, end.y + 6), theme::im(theme::Palette::HOVER), 10);
      dl->ChannelsMerge();
      ImGui::SetCursorScreenPos(ImVec2(start.x, end.y + 6));
      // A real item after the cursor move, so that the window's content size takes in the padding
      // below the block.
      ImGui::Dummy(ImVec2(1, 4));
      break;
    }
  }
  // Countdowns and the drum move with time, not input, so the next frame has to be asked for.
  if (v.repaint_after > 0) ctx.repaint().request_repaint_after(ctx.viewport(), v.repaint_after);
  return out;
}

}  // namespace ui
