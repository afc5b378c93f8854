#include "uictx/fonts.h"

#include <filesystem>

#include "imgui.h"
#include "imgui_freetype.h"

namespace uictx {

namespace {
const char* const kFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
}  // namespace

tl::expected<void, FontError> load_fonts(ImFontAtlas& atlas, float scale, float size_px) {
  atlas.Clear();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x21FF, 0};
  for (const char* path : kFaces) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    if (atlas.AddFontFromFileTTF(path, size_px * scale, &cfg, kRanges) && atlas.Build()) return {};
    atlas.Clear();
  }
  atlas.AddFontDefault();
  atlas.Build();
  return tl::unexpected(FontError{"no UI font face found; using the built-in one"});
}

}  // namespace uictx
