/*
 * Turns the user's lines still on their way into cards and draws them. The deciding step keeps the
 * lines that match the session's server and the list being shown, in the order given, and prepares
 * their texts and item labels. The drawing step reads only those views and appends each click to
 * the caller's vector as an intent with the line's id. It changes no line itself, so a card stays
 * until the caller acts on the intent and decides the cards again.
 */
#include "ui/chat/outgoing_card.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "theme/theme.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

// Compares only the fields the kind uses: for a Channel place, a leftover `msg_ts` or `to` has no
// effect.
bool in_place(const state::OutgoingLine& l, const OutgoingPlace& p) {
  using K = state::OutgoingLine::Kind;
  if (l.kind != p.kind) return false;
  switch (p.kind) {
    case K::Channel: return l.channel_id == p.channel_id;
    case K::Comment: return l.channel_id == p.channel_id && l.msg_ts == p.msg_ts;
    case K::Dm: return l.to == p.to;
  }
  return false;
}

}  // namespace

std::vector<OutgoingCardView> decide_outgoing_cards(const state::OutgoingLines& lines, const std::string& server,
                                                    const OutgoingPlace& place) {
  std::vector<OutgoingCardView> out;
  for (const auto& l : lines) {
    if (l.server != server || !in_place(l, place)) continue;
    OutgoingCardView v;
    v.id = l.id;
    v.text = l.body;
    v.undelivered = l.delivery == state::OutgoingLine::Delivery::Undelivered;
    v.status = v.undelivered ? kOutgoingUndeliveredText : kOutgoingPendingText;
    v.label = fmt::format("outgoing#{}", l.id);
    v.resend_label = fmt::format("resend#{}", l.id);
    v.delete_label = fmt::format("drop#{}", l.id);
    out.push_back(std::move(v));
  }
  return out;
}

void draw_outgoing_cards(uictx::Context& ctx, const std::vector<OutgoingCardView>& cards, std::vector<OutgoingIntent>& out,
                         bool own_side_right) {
  for (const auto& c : cards) {
    // The cards repeat the same button texts, so the label, unique by line id, keeps their ImGui
    // ids apart.
    ImGui::PushID(c.label.c_str());
    if (own_side_right) {
      // The card's width from what it holds: the status row whole (its
      // buttons are never cut), the text up to 78 % of the list, wrapping
      // at the list's edge past that.
      const ImGuiStyle& style = ImGui::GetStyle();
      const float avail = std::max(1.0f, ImGui::GetContentRegionAvail().x);
      // Two buttons with padding on both sides make four paddings, plus one gap between them.
      const float row = c.undelivered ? ImGui::CalcTextSize(c.status.c_str()).x + ImGui::CalcTextSize(kOutgoingDeleteText).x +
                                            4 * style.FramePadding.x + style.ItemSpacing.x
                                      : ImGui::CalcTextSize(c.status.c_str()).x;
      // With avail 400, a text 1000 wide and a row of 200, the width is 312 and the card moves
      // right by 88; a text 50 wide takes the row's 200.
      const float width = std::min(std::max(row, std::min(ImGui::CalcTextSize(c.text.c_str()).x, 0.78f * avail)), avail);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail - width));
    }
    ImGui::BeginGroup();
    ImGui::TextWrapped("%s", c.text.c_str());
    if (c.undelivered) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::DANGER));
      if (ImGui::SmallButton(c.status.c_str())) out.push_back({OutgoingIntent::Action::Resend, c.id});
      ImGui::PopStyleColor();
      uictx::register_item(ctx, c.resend_label);
      ImGui::SameLine();
      if (ImGui::SmallButton(kOutgoingDeleteText)) out.push_back({OutgoingIntent::Action::Delete, c.id});
      uictx::register_item(ctx, c.delete_label);
    } else {
      ImGui::TextDisabled("%s", c.status.c_str());
    }
    ImGui::EndGroup();
    // Comes after EndGroup so that the item registered is the whole card, not its last button.
    uictx::register_item(ctx, c.label);
    ImGui::PopID();
  }
}

}  // namespace ui
