// The offline screen: about block, connection block and the picker box.

#include "ui/offline/offline_screen.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "uictx/spinner.h"

#ifndef TAL_DEVELOPER_URL
// Turns the connection status, failover notice and picker flag into a view of three stacked parts,
// then draws them and returns the clicks as intents. The about block goes from an animated logo to
// a still one by elapsed time, and the connection block picks its row, texts and buttons from the
// status kind. Each draw trusts what its decision paired up, such as a frame with its texture
// coordinates or a button label with its address. A build may define this address itself; the
// value here is the fallback.
#define TAL_DEVELOPER_URL "https://strizhmash.example"
#endif

namespace ui {

// Leaves 30% of the height above the content, but never less than the minimum; compact mode takes
// the minimum outright.
float offline_top_space(bool compact, float available_height) {
  const float raw = compact ? kOfflineMinTop : std::max(kOfflineMinTop, 0.3f * available_height);
  // Snaps to steps of 1/32. A height of 777 gives 233.1, times 32 is 7459.2, rounded to 7459, so
  // the space is 233.09375, provided the minimum is smaller.
  return std::round(raw * 32.0f) / 32.0f;  // halves away from zero
}

std::string_view developer_url() { return TAL_DEVELOPER_URL; }

AboutBlockView decide_about_block(std::int64_t elapsed_ms, uictx::TextureHandle sheet, uictx::TextureHandle still) {
  AboutBlockView v;
  if (elapsed_ms < static_cast<std::int64_t>(kLogoAnimMs)) {
    // A negative elapsed time counts as the first moment of the animation, and the frame is capped
    // at 15 so that rounding near the end cannot step past the last one.
    const unsigned f = std::min(art::sheet_frame_at(static_cast<double>(std::max<std::int64_t>(elapsed_ms, 0))), 15u);
    v.logo_frame = f;
    v.logo_uv = art::sheet_frame_uv(f);
    // Set only while the animation runs; afterwards the logo asks for no more frames.
    v.repaint_soon = true;
    v.sheet = std::move(sheet);
  } else {
    // Only one of the two handles is kept in the view, so the draw can tell the phases apart by
    // logo_frame.
    v.still = std::move(still);
  }
  v.version_line = "Версия " + std::to_string(kClientBuild) + " · Разработчик Стрижмаш";
  v.developer_url = TAL_DEVELOPER_URL;
  return v;
}

// The origin must come without a trailing slash, since the path added here begins with one.
std::string download_page_url(std::string_view web_origin) {
  return std::string(web_origin) + "/downloads/talvorin-client.exe";
}

ConnectionBlockView decide_connection_block(const state::ConnStatus& status, const std::optional<std::string>& return_label,
                                            bool broadcast_paused, bool picker_shown, std::string_view web_origin,
                                            const std::optional<state::FailoverNotice>& failover) {
  using K = state::ConnStatus::Kind;
  ConnectionBlockView v;
  switch (status.kind()) {
    case K::Idle:
      // Nothing is under way (no server chosen yet, or the user left one):
      // no status row claims a connection.
      break;
    case K::Connecting:
      v.row = ConnectionRow::Connecting;
      // During a failover the attempt goes to the main server, so the row names it; otherwise no
      // server is named.
      v.text = failover ? "подключаюсь к основному " + failover->to + "…" : "подключаюсь…";
      break;
    case K::Reconnecting:
      v.row = ConnectionRow::Reconnecting;
      v.text = status.text();
      // The label is cut to 32 characters because it stands inside a single centred line that does
      // not wrap.
      if (return_label) v.return_line = "Вернём в «" + truncate_chars(*return_label, 32) + "» — канал никуда не делся";
      if (broadcast_paused) v.paused_line = "Трансляция на паузе — включится сама после возврата";
      break;
    case K::Connected:
      break;
    case K::Failed:
      v.row = ConnectionRow::Failed;
      v.text = std::string(theme::icon::X_CIRCLE.utf8) + " " + status.text();
      // The version mismatch is recognised by this word in the status text, so rewording that
      // message without changing the search would drop the download button.
      if (status.text().find("протокола") != std::string::npos) {
        v.download = std::string(theme::icon::DOWNLOAD_SIMPLE.utf8) + " Скачать новую версию";
        v.download_url = download_page_url(web_origin);
      }
      v.retry = true;
      break;
  }
  // Covers every kind but Connected, Idle included, so the way back stays on offer between
  // attempts and after a failure.
  if (failover && status.kind() != K::Connected) {
    // Both names in the line that stays: the status row beside it changes
    // with every attempt and names the main server only while connecting.
    v.failover_line = "Ваш сервер " + failover->from + " недоступен: " + failover->reason + "; вместо него — основной " + failover->to;
    v.back_to_own = "Вернуться на " + failover->from;
    // Keeps the bare server name beside the button's wording, because the click must return the
    // name and not the label.
    v.own_server = failover->from;
  }
  v.change_server = !picker_shown;
  return v;
}

float status_row_lead(ConnectionRow row, float width) {
  // Half of an assumed row width, not a measured one. At a width of 600 the row starts at 210 when
  // reconnecting and at 230 when connecting; at 120 the result would be negative and becomes 0.
  const float half = row == ConnectionRow::Reconnecting ? 90.0f : 70.0f;
  return std::max(width * 0.5f - half, 0.0f);
}

OfflineScreenView decide_offline_screen(const state::StateSnapshot& s, bool picker_shown, const OfflineInputs& in,
                                        const ServiceDomain& domain) {
  OfflineScreenView v;
  v.picker_shown = picker_shown;
  v.about = decide_about_block(in.logo_elapsed_ms, in.logo_sheet, in.logo_still);
  // A return label from the inputs wins over the snapshot's desired one, which is only the
  // fallback.
  v.connection = decide_connection_block(s.conn_status, in.return_label ? in.return_label : s.desired_label,
                                         in.broadcast_paused, picker_shown, in.web_origin, s.failover);
  if (picker_shown) {
    v.picker = decide_server_picker(s, in.last_server, domain);
    // Must follow the decision above, which replaces the whole picker view and would wipe an error
    // set earlier.
    v.picker.address_error = in.address_error;
  }
  return v;
}

namespace {

// A line centred in the current column.
void centred_text(const std::string& text, theme::Colour c, float size, bool strong = false) {
  ImGui::PushFont(theme::font(size, strong));
  const float w = ImGui::CalcTextSize(text.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Text wider than the column is left at the cursor, as centring it would push its start past the
  // left edge.
  if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  ImGui::PopFont();
}

// Pushes the font itself, so callers can measure before drawing; `strong` has to match the button
// drawn afterwards or it sits off centre.
float button_width(const std::string& text, bool strong) {
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), strong));
  const float w = ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return w;
}

}  // namespace

bool draw_about_block(uictx::Context& ctx, const AboutBlockView& v) {
  const float side = 96;
  theme::centre_next(side);
  if (v.logo_frame && v.sheet) {
    // Reads logo_uv without a check, relying on decide_about_block to set it together with
    // logo_frame.
    ImGui::Image(v.sheet->imgui_id(), ImVec2(side, side), v.logo_uv->min, v.logo_uv->max);
  } else if (!v.logo_frame && v.still) {
    ImGui::Image(v.still->imgui_id(), ImVec2(side, side));
  } else {
    // Holds the logo's place when its texture is not there, so the lines below do not jump once it
    // appears.
    ImGui::Dummy(ImVec2(side, side));
  }
  uictx::register_item(ctx, "about_logo");
  // 0.040 seconds is 25 frames a second, requested only while the logo is moving.
  if (v.repaint_soon) ctx.repaint().request_repaint_after(ctx.viewport(), 0.040);
  ImGui::Dummy(ImVec2(1, 6));
  {
    ImFont* f = theme::font(52, true);
    const ImVec2 a = f->CalcTextSizeA(52, 1e9f, 0, "ЛАД"), b = f->CalcTextSizeA(52, 1e9f, 0, "АКС");
    // The size and the flag must be the same as in the wordmark call below, or the computed width
    // will not fit what is drawn.
    theme::centre_next(theme::wordmark_layout(52, a.x, b.x, std::max(a.y, b.y), true).width);
    theme::wordmark(ctx, 52, true);
  }
  ImGui::Dummy(ImVec2(1, 2));
  centred_text("ТАКТИЧЕСКАЯ СВЯЗЬ ДЛЯ СВОИХ", theme::Palette::MUTED, 13);
  ImGui::PushFont(theme::font(11));
  theme::centre_next(ImGui::CalcTextSize(v.version_line.c_str()).x);
  ImGui::TextColored(theme::im4(theme::Palette::WARN), "%s", v.version_line.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "developer_link");
  // This test and the click test below refer to the last ImGui item, the version line, so no other
  // widget may come between them.
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked();
}

ConnectionBlockIntents draw_connection_block(uictx::Context& ctx, const ConnectionBlockView& v) {
  ConnectionBlockIntents out;
  // Taken before anything moves the cursor, and reused below for the wrapping and for capping the
  // return button.
  const float width = ImGui::GetContentRegionAvail().x;
  switch (v.row) {
    case ConnectionRow::Nothing:
      break;
    case ConnectionRow::Connecting:
    case ConnectionRow::Reconnecting: {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + status_row_lead(v.row, width));
      // The group makes spinner and text one ImGui item, so "conn_status" covers both and not just
      // the text.
      ImGui::BeginGroup();
      uictx::spinner(ctx, 7, theme::accent());
      ctx.repaint().request_repaint_after(ctx.viewport(), uictx::kOfflineSpinnerStepS);
      ImGui::SameLine();
      ImGui::TextColored(theme::im4(theme::accent()), "%s", v.text.c_str());
      ImGui::EndGroup();
      uictx::register_item(ctx, "conn_status");
      if (v.return_line) {
        ImGui::Dummy(ImVec2(1, 4));
        centred_text(*v.return_line, theme::Palette::MUTED, 13);
        uictx::register_item(ctx, "return_line");
      }
      if (v.paused_line) {
        centred_text(*v.paused_line, theme::Palette::WARN, 13);
        uictx::register_item(ctx, "paused_line");
      }
      break;
    }
    case ConnectionRow::Failed:
      centred_text(v.text, theme::Palette::DANGER, theme::text_size(theme::TextStyle::Body));
      uictx::register_item(ctx, "conn_status");
      if (v.download) {
        theme::centre_next(button_width(*v.download, true));
        // Label and address are set together by the decision, so a visible button always has an
        // address to return.
        if (theme::accent_button(ctx, *v.download).clicked) out.open_url = v.download_url;
        uictx::register_item(ctx, "download_update");
      }
      ImGui::Dummy(ImVec2(1, 4));
      theme::centre_next(button_width("Повторить", true));
      if (theme::accent_button(ctx, "Повторить").clicked) out.retry = true;
      uictx::register_item(ctx, "retry");
      break;
  }
  if (v.failover_line) {
    ImGui::Dummy(ImVec2(1, 6));
    // The wrap position is a window coordinate and not a width, hence the cursor is added. The
    // notice holds two server names and a reason, so it must be able to run over several lines.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushFont(theme::font(13, false));
    ImGui::TextColored(theme::im4(theme::Palette::WARN), "%s", v.failover_line->c_str());
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    uictx::register_item(ctx, "failover_line");
  }
  if (v.back_to_own) {
    ImGui::Dummy(ImVec2(1, 4));
    // Capped at the column so that a long server name does not make the centring start left of it.
    theme::centre_next(std::min(button_width(*v.back_to_own, true), width));
    if (theme::accent_button(ctx, *v.back_to_own).clicked) out.back_to_own = v.own_server;
    uictx::register_item(ctx, "back_to_own");
  }
  if (v.change_server) {
    ImGui::Dummy(ImVec2(1, 12));
    const std::string label = "Сменить сервер…";
    theme::centre_next(button_width(label, false));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
    if (ImGui::Button(label.c_str())) out.change_server = true;
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "change_server");
  }
  return out;
}

// Keeps 20 points free up to a box of 420: 600 available gives 420, 300 gives 280, and anything
// under 20 gives 0 and not a negative size.
float picker_box_width(float available_width) { return std::max(0.0f, std::min(available_width - 20, 420.0f)); }

ServerPickerIntents embed_server_picker(uictx::Context& ctx, const ServerPickerView& view) {
  const float w = picker_box_width(ImGui::GetContentRegionAvail().x);
  theme::centre_next(w);
  // Height 0 lets the child take the rest of the window. ImGui needs EndChild after every
  // BeginChild whatever it returned, so the result is not tested.
  ImGui::BeginChild("server_picker", ImVec2(w, 0), false);
  ServerPickerIntents out = draw_server_picker(ctx, view);
  ImGui::EndChild();
  uictx::register_item(ctx, "server_picker");
  return out;
}

OfflineScreenIntents draw_offline_screen(uictx::Context& ctx, const OfflineScreenView& v) {
  OfflineScreenIntents out;
  const bool developer_link = draw_about_block(ctx, v.about);
  ImGui::Dummy(ImVec2(1, 12));
  out.connection = draw_connection_block(ctx, v.connection);
  // Comes after the connection block because that assignment replaces the whole struct; set
  // earlier, the link would be lost.
  if (developer_link) out.connection.open_url = v.about.developer_url;
  if (v.picker_shown) {
    ImGui::Dummy(ImVec2(1, 16));
    // With the picker hidden, out.picker keeps its defaults and reports no choice.
    out.picker = embed_server_picker(ctx, v.picker);
  }
  return out;
}

}  // namespace ui
