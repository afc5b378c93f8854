// The direct-message bodies of the centre, drawn by the chat view's
// pieces: the conversation header, the list header, the composer area and
// the conversation; and the photo viewer in its least form.

#include "imgui.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/dm_conversation.h"
#include "ui/dm_areas/dm_areas.h"
#include "uictx/texture.h"

namespace ui {

// Connects the centre's direct-message areas to the pieces that draw them, passing on the view's
// data and the window's lasting state. Closing works through the caller's flags: a back or close
// button only clears its bool, and the rest of that frame is still drawn. What the user does in
// the composer or conversation is collected in the DmIntents passed through.
void draw_dm_view(uictx::Context& ctx, bool& keep_open, const DmCentreView& v) {
  uictx::TextureHandle avatar;
  // The avatar source is optional; without it or a member, the header gets an empty handle.
  if (v.member && v.chat.avatar) avatar = v.chat.avatar(*v.member);
  draw_dm_conversation_header(ctx, keep_open, v.name, v.account, v.online, v.presence, avatar);
}

void draw_dm_header(uictx::Context& ctx, bool& list_open) {
  {
    // The inner scope drops the glyph font before the tooltip and title are drawn.
    chat_draw::FontScope f(17);
    if (ImGui::Button(chat_draw::glyph(0xE058).c_str())) list_open = false;
  }
  uictx::register_item(ctx, "dm_list_back");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Назад в канал");
  ImGui::SameLine();
  chat_draw::FontScope f(15, true);
  ImGui::TextUnformatted("ЛИЧНЫЕ СООБЩЕНИЯ");
  uictx::register_item(ctx, "dm_list_title");
}

void draw_dm_composer(uictx::Context& ctx, const DmCentreView& v, MainWindowState& st, DmIntents& out) {
  // The draft lives in st.members, apart from the panel state in st.chat, and goes by reference so
  // that typing lasts between frames.
  draw_dm_composer_area(ctx, st.chat, v.chat, v.account, st.members.dm_draft, out);
}

void draw_dm_messages(uictx::Context& ctx, const DmCentreView& v, MainWindowState& st, DmIntents& out) {
  dm_conversation_scroll(ctx, v.data, st.chat, v.chat, v.account, v.name, out);
}

void draw_lightbox_small(uictx::Context& ctx, const DmPhotoView& photo, bool& open) {
  // Set before Begin on every frame, so the window keeps covering the display when its size
  // changes.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("dm_photo_full", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  uictx::register_item(ctx, "dm_photo_full");
  if (ImGui::Button("Закрыть")) open = false;
  uictx::register_item(ctx, "dm_photo_close");
  // Without a texture the close button is still there, so the view can be left.
  if (photo.texture) ImGui::Image(photo.texture->imgui_id(), ImVec2(photo.width, photo.height));
  ImGui::End();
}

}  // namespace ui
