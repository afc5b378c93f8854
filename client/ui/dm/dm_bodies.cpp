// The direct-message bodies of the centre, drawn by the chat view's
// pieces: the conversation header, the list header, the composer area and
// the conversation; and the full-size photo over the window.

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/dm/dm_conversation.h"
#include "ui/dm/dm_areas.h"
#include "uictx/texture.h"

namespace ui {

// Only a partner present in the channel has a member entry to look a picture up with; for others
// the header gets an empty texture handle. A picture can be returned and still be wanted, so the
// two are handled separately.
void draw_dm_view(uictx::Context& ctx, bool& keep_open, const DmCentreView& v, std::vector<AvatarWanted>& wanted) {
  uictx::TextureHandle avatar;
  if (v.member) {
    const auto found = v.chat.avatars.find(v.member->user_id, v.member->has_avatar, v.member->avatar_ver);
    avatar = found.texture;
    if (found.wanted) want_avatar(wanted, AvatarWanted{v.member->user_id, v.member->avatar_ver});
  }
  draw_dm_conversation_header(ctx, keep_open, v.name, v.account, v.online, v.presence, avatar);
}

void draw_dm_header(uictx::Context& ctx, bool& list_open) {
  {
    // The inner block ends the arrow's font before the tooltip is drawn, while the bold font below
    // lasts to the end of the function.
    chat_draw::FontScope f(17);
    if (ImGui::Button(chat_draw::glyph(theme::icon::ARROW_LEFT.cp).c_str())) list_open = false;
  }
  uictx::register_item(ctx, "dm_list_back");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Назад в канал");
  ImGui::SameLine();
  chat_draw::FontScope f(15, true);
  ImGui::TextUnformatted("ЛИЧНЫЕ СООБЩЕНИЯ");
  uictx::register_item(ctx, "dm_list_title");
}

// The draft is part of st and is also passed by reference, so typing changes the state directly.
// One draft serves all partners, which is why open_dm empties it.
void draw_dm_composer(uictx::Context& ctx, const DmCentreView& v, DmState& st, DmIntents& out) {
  draw_dm_composer_area(ctx, st, v.chat, v.account, st.dm_draft, out);
}

void draw_dm_messages(uictx::Context& ctx, const DmCentreView& v, DmState& st, DmIntents& out) {
  dm_conversation_scroll(ctx, v.data, st, v.chat, v.account, v.name, out);
}

std::pair<float, float> lightbox_fit(float photo_w, float photo_h, float area_w, float area_h) {
  // Written as a negated comparison so that NaN is caught along with zero and negative sizes,
  // before the divisions.
  if (!(photo_w > 0) || !(photo_h > 0)) return {0, 0};
  // A 2000x1000 photo in a 1000x800 window has the ratios 0.5 and 0.8, so it is shown at 1000x500;
  // a 400x300 one keeps its size. A negative area gives zero, not a mirrored size.
  const float fit = std::min({area_w / photo_w, area_h / photo_h, 1.0f});
  return {photo_w * std::max(fit, 0.0f), photo_h * std::max(fit, 0.0f)};
}

void draw_lightbox_small(uictx::Context& ctx, const DmPhotoView& photo, bool& open) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::im(theme::fade(theme::Palette::BG, 248.0f / 255.0f)));
  // With padding and border at zero, cursor positions in this window equal display coordinates,
  // which the centring below relies on. The two style variables and the colour are popped after
  // End.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("dm_photo_full", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollWithMouse);
  // One region over the whole window: a click anywhere closes.
  ImGui::SetCursorPos(ImVec2(0, 0));
  // The picture and the hint drawn over this region are plain image and text items that take no
  // clicks, so it receives them all. The minimum of 1 is for a display of zero size.
  const bool clicked = ImGui::InvisibleButton("dm_photo_region", ImVec2(std::max(display.x, 1.0f), std::max(display.y, 1.0f)));
  uictx::register_item(ctx, "dm_photo_full");
  // Without a texture the backdrop and the hint still appear, and a click still closes.
  if (photo.texture) {
    const auto [w, h] = lightbox_fit(photo.width, photo.height, display.x, display.y);
    ImGui::SetCursorPos(ImVec2((display.x - w) / 2, (display.y - h) / 2));
    ImGui::Image(photo.texture->imgui_id(), ImVec2(w, h));
    uictx::register_item(ctx, "dm_photo_picture");
  }
  {
    chat_draw::FontScope f(13);
    const ImVec2 ts = ImGui::CalcTextSize(kLightboxHint);
    ImGui::SetCursorPos(ImVec2((display.x - ts.x) / 2, display.y - 12 - ts.y));
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kLightboxHint);
    uictx::register_item(ctx, "dm_photo_hint");
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  // Only the flag changes here. The caller resets the photo after the return, so the reference
  // stays valid throughout the drawing.
  if (clicked) open = false;
}

}  // namespace ui
