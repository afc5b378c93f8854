// Least forms of the direct-message bodies the chat view owns: the headers
// with their back buttons, the plain message lines, a one-line composer and
// the photo viewer. The chat view replaces them.

#include "imgui.h"
#include "theme/theme.h"
#include "ui/common/text_field.h"
#include "ui/dm_areas/dm_areas.h"
#include "uictx/texture.h"

namespace ui {

void draw_dm_view(uictx::Context& ctx, bool& keep_open, const std::string& name, std::uint64_t, bool online,
                  const std::string& presence) {
  if (ImGui::Button("← Назад")) keep_open = false;
  uictx::register_item(ctx, "dm_back");
  ImGui::SameLine();
  ImGui::TextUnformatted(name.c_str());
  uictx::register_item(ctx, "dm_name");
  ImGui::SameLine();
  ImGui::TextColored(theme::im4(online ? theme::Palette::ONLINE : theme::Palette::MUTED), "%s", presence.c_str());
  uictx::register_item(ctx, "dm_presence");
}

void draw_dm_header(uictx::Context& ctx, bool& list_open) {
  if (ImGui::Button("← Назад")) list_open = false;
  uictx::register_item(ctx, "dm_list_back");
  ImGui::SameLine();
  ImGui::TextUnformatted("Личные сообщения");
}

void draw_dm_composer(uictx::Context& ctx, std::string& draft, std::uint64_t account, std::vector<net::NetCommand>& out) {
  ImGui::SetNextItemWidth(-1);
  const bool enter = text_field("##dm_draft", "Сообщение…", draft, ImGuiInputTextFlags_EnterReturnsTrue);
  uictx::register_item(ctx, "dm_draft");
  if (enter && draft.find_first_not_of(" \t\r\n") != std::string::npos) {
    out.push_back(net::cmd::SendDm{draft, std::nullopt, account});
    draft.clear();
  }
}

void draw_dm_messages(uictx::Context&, const DmCentreView& v) {
  const auto& threads = *v.threads;
  const auto it = threads.find(v.account);
  if (it == threads.end()) return;
  for (const auto& l : it->second) {
    const bool theirs = l.from == v.account;
    ImGui::TextColored(theme::im4(theirs ? theme::Palette::TEXT : theme::accent()), "%s", l.body.c_str());
  }
}

void draw_lightbox_small(uictx::Context& ctx, const DmPhotoView& photo, bool& open) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("dm_photo_full", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  uictx::register_item(ctx, "dm_photo_full");
  if (ImGui::Button("Закрыть")) open = false;
  uictx::register_item(ctx, "dm_photo_close");
  if (photo.texture) ImGui::Image(photo.texture->imgui_id(), ImVec2(photo.width, photo.height));
  ImGui::End();
}

}  // namespace ui
