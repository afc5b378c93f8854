// The PIN and QR block.

#include "ui/pieces/pin_qr.h"

#include <cstdio>
#include <memory>

#include "deeplink/invite_link.h"
#include "deeplink/pin_qr.h"
#include "imgui.h"
#include "theme/theme.h"

namespace ui {

namespace {
// The cached QR of the last link drawn; a new link replaces it.
struct PinQrCache {
  // An owned copy, because the link arrives as a view that may not outlive the call.
  std::string link;
  uictx::TextureHandle texture;
};
constexpr std::string_view kPinQrKey = "pin_qr_texture";
}  // namespace

std::string pin_countdown_text(std::uint64_t expiry_ms, std::uint64_t now_ms) {
  // The values are unsigned: without the test, a passed expiry would wrap round to a huge time
  // left.
  const std::uint64_t left = expiry_ms > now_ms ? expiry_ms - now_ms : 0;
  const std::uint64_t hours = left / 3'600'000;
  // Seconds within the current hour, then whole minutes, so 0 to 59. With 5'430'000 ms left, hours
  // is 1 and 5430 % 3600 = 1830 s gives 30, shown as "1 ч 30 мин"; 59'999 ms shows "0 ч 00 мин".
  const std::uint64_t minutes = (left / 1'000 % 3'600) / 60;
  char mm[8];
  std::snprintf(mm, sizeof mm, "%02u", static_cast<unsigned>(minutes));
  return "Пин обновится через " + std::to_string(hours) + " ч " + mm + " мин. Кто уже вошёл — остаётся.";
}

PinQrView decide_pin_qr(std::string display, std::string_view pin, std::string_view last_server,
                        std::uint64_t expiry_ms, std::uint64_t now_ms) {
  PinQrView v;
  v.display = std::move(display);
  v.link = deeplink::build_pin_link(pin, last_server);
  v.countdown = pin_countdown_text(expiry_ms, now_ms);
  return v;
}

uictx::TextureHandle pin_qr_texture(uictx::Context& ctx, std::string_view link) {
  auto& mem = ctx.memory();
  auto cached = mem.get<std::shared_ptr<PinQrCache>>(kPinQrKey);
  // An entry whose upload gave no texture is not reused, so the next draw tries again even for the
  // same link.
  if (cached && *cached && (*cached)->link == link && (*cached)->texture) return (*cached)->texture;
  auto* textures = ctx.shared().textures.get();
  if (!textures) return {};
  const deeplink::QrImage img = deeplink::pin_qr_image(link);
  auto entry = std::make_shared<PinQrCache>();
  entry->link = std::string(link);
  // Nearest sampling keeps the edges of the QR modules hard when the picture is scaled to its
  // drawn size.
  entry->texture = textures->upload("pin_qr", img.rgba, img.side, img.side, uictx::TextureFilter::Nearest);
  mem.set<std::shared_ptr<PinQrCache>>(kPinQrKey, entry);
  return entry->texture;
}

void draw_pin_qr(uictx::Context& ctx, const PinQrView& v) {
  // Moves the cursor right by half the spare width: 300 available and 210 wide gives 45. Content
  // wider than the space stays at the left. Text must be measured after its font is pushed, or the
  // offset is wrong.
  auto centred = [](float w) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
  };
  ImGui::PushFont(theme::font(30, true));
  centred(ImGui::CalcTextSize(v.display.c_str()).x);
  ImGui::TextColored(theme::im4(theme::accent()), "%s", v.display.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "pin_display");

  const uictx::TextureHandle qr = pin_qr_texture(ctx, v.link);
  ImGui::Dummy(ImVec2(1, 6));
  centred(kPinQrSide);
  // Taken before the Dummy, which reserves the square and moves the cursor on. Draw list calls add
  // no item, so "pin_qr" registers the Dummy's square without the white margin.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kPinQrSide, kPinQrSide));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(at.x - 6, at.y - 6), ImVec2(at.x + kPinQrSide + 6, at.y + kPinQrSide + 6),
                    IM_COL32(255, 255, 255, 255), 6);
  if (qr) dl->AddImage(qr->imgui_id(), at, ImVec2(at.x + kPinQrSide, at.y + kPinQrSide));
  uictx::register_item(ctx, "pin_qr");
  // 6 points clear the card's lower margin, which lies outside the reserved square, and 8 separate
  // it from the countdown.
  ImGui::Dummy(ImVec2(1, 6 + 8));

  ImGui::PushFont(theme::font(11));
  centred(ImGui::CalcTextSize(v.countdown.c_str()).x);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", v.countdown.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "pin_countdown");
}

}  // namespace ui
