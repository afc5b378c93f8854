// The wave, status and role pickers.

#include "ui/pieces/pickers.h"

#include <cmath>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"

namespace ui {

namespace {
// Each row's id is its label after "##", which ImGui hashes but does not show, so rows with equal
// text stay separate widgets. The item is registered straight after its Selectable, while it is
// still ImGui's last item. Empty when no row was clicked.
std::optional<net::NetCommand> selectable_rows(uictx::Context& ctx, const std::vector<PickRow>& rows) {
  std::optional<net::NetCommand> out;
  for (const auto& r : rows) {
    if (ImGui::Selectable((r.text + "##" + r.label).c_str(), r.selected)) out = r.on_click;
    uictx::register_item(ctx, r.label);
  }
  return out;
}
}  // namespace

std::vector<PickRow> decide_pick_role_item(std::uint8_t current_wave, const std::optional<std::string>& own_role) {
  std::vector<PickRow> rows;
  for (std::uint8_t w = 0; w <= 10; ++w) {
    PickRow r;
    r.text = w == 0 ? "эфир (все)" : "F" + std::to_string(w);
    r.selected = current_wave == w;
    r.label = "my_freq#" + std::to_string(w);
    // PickRole carries role and wave together, so the own role goes along with every wave: with
    // own role "A" the row for wave 3 sends PickRole{"A", 3}. Without a role the title is empty.
    r.on_click = net::cmd::PickRole{own_role.value_or(std::string{}), w};
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string role_wave_text(std::uint8_t wave) { return wave == 0 ? "эфир" : "F" + std::to_string(wave); }

std::vector<WaveRow> decide_role_wave_list() {
  std::vector<WaveRow> rows;
  for (std::uint8_t w = 0; w <= 10; ++w) rows.push_back({role_wave_text(w), w, "role_wave#" + std::to_string(w)});
  return rows;
}

// A 0 for a missing own user, or one absent from the list, looks the same as a real status 0, so
// the menu then checks "В сети".
std::uint8_t own_status_of(const state::StateSnapshot& s) {
  if (!s.own_user) return 0;
  for (const auto& u : s.user_list)
    if (u.user_id == *s.own_user) return static_cast<std::uint8_t>(u.status);
  return 0;
}

StatusMenuView decide_status_menu(const state::StateSnapshot& s) {
  StatusMenuView v;
  v.heading = "Мой статус";
  const std::uint8_t current = own_status_of(s);
  const struct {
    std::string_view glyph, text;
    std::uint8_t value;
  } rows[] = {{theme::icon::CIRCLE.utf8, "В сети", 0}, {theme::icon::MOON.utf8, "АФК", 1},
              {theme::icon::PROHIBIT.utf8, "Занят", 2}};
  // A current status above 2 matches no row, and then none is checked.
  for (const auto& r : rows)
    v.rows.push_back({std::string(r.glyph), std::string(r.text), r.value, r.value == current,
                      "status#" + std::to_string(r.value), net::cmd::SetStatus{r.value}});
  return v;
}

std::vector<PickRow> decide_pick_role_list(const std::vector<messages::RoleDef>& roles,
                                           const std::optional<std::string>& own_role) {
  std::vector<PickRow> rows;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    PickRow r;
    r.text = roles[i].name;
    // Roles that share a name are all shown as selected; the index in the label still keeps their
    // ids apart.
    r.selected = own_role && *own_role == roles[i].name;
    r.label = "my_role#" + std::to_string(i);
    // Picking a role sends that role's wave with it, not the current one.
    r.on_click = net::cmd::PickRole{roles[i].name, roles[i].freq};
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<net::NetCommand> pick_role_item(uictx::Context& ctx, const std::vector<PickRow>& rows) {
  return selectable_rows(ctx, rows);
}

std::optional<net::NetCommand> pick_role_list(uictx::Context& ctx, const std::vector<PickRow>& rows) {
  return selectable_rows(ctx, rows);
}

bool role_wave_list(uictx::Context& ctx, std::uint8_t& wave) {
  bool changed = false;
  for (const auto& r : decide_role_wave_list()) {
    // A click changes `wave` inside the loop, so later rows compare with the new value while rows
    // already drawn keep the old highlight until the next frame. Clicking the current wave also
    // counts as a change.
    if (ImGui::Selectable((r.text + "##" + r.label).c_str(), wave == r.value)) {
      wave = r.value;
      changed = true;
    }
    uictx::register_item(ctx, r.label);
  }
  return changed;
}

StatusMenuIntents status_menu(uictx::Context& ctx, const StatusMenuView& v) {
  StatusMenuIntents out;
  // The minimum width on the 1/32-point grid ImGui lays out with.
  ImGui::Dummy(ImVec2(std::ceil(kStatusMenuMinWidth * 32) / 32, 0));
  theme::accent_label(ctx, v.heading);
  for (const auto& r : v.rows) {
    std::optional<std::string_view> hint;
    if (r.checked) hint = theme::icon::CHECK.utf8;
    ImGui::PushID(r.label.c_str());
    const bool clicked = theme::menu_item(ctx, r.glyph, r.text, false, hint).clicked;
    ImGui::PopID();
    uictx::register_item(ctx, r.label);
    if (clicked) {
      out.command = r.on_click;
      out.clear_auto_away = true;
      // Closes the popup being drawn, so this must run between the popup's begin and end. The loop
      // goes on, and the remaining rows are still drawn this frame.
      ImGui::CloseCurrentPopup();
    }
  }
  return out;
}

}  // namespace ui
