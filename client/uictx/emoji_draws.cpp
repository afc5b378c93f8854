#include "uictx/emoji_draws.h"

#include <vector>

#include "uictx/fonts.h"

namespace uictx {

namespace {

void route_list(ImDrawList& list, ImTextureID atlas_texture, ImTextureID sheet_texture) {
  bool any = false;
  for (const ImDrawVert& v : list.VtxBuffer)
    if (in_emoji_sheet(v.uv.x)) {
      any = true;
      break;
    }
  if (!any) return;
  ImVector<ImDrawCmd> out;
  out.reserve(list.CmdBuffer.Size + 8);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback || cmd.TextureId != atlas_texture || cmd.ElemCount == 0) {
      out.push_back(cmd);
      continue;
    }
    // Runs of whole triangles, each on the texture its first vertex names
    // (a glyph quad's vertices all lie in one picture).
    ImDrawCmd run = cmd;
    run.ElemCount = 0;
    bool run_emoji = false;
    for (unsigned int t = 0; t < cmd.ElemCount; t += 3) {
      const ImDrawIdx first = list.IdxBuffer[static_cast<int>(cmd.IdxOffset + t)];
      const bool emoji = in_emoji_sheet(list.VtxBuffer[static_cast<int>(cmd.VtxOffset + first)].uv.x);
      if (run.ElemCount > 0 && emoji != run_emoji) {
        out.push_back(run);
        run.IdxOffset += run.ElemCount;
        run.ElemCount = 0;
      }
      run_emoji = emoji;
      run.TextureId = emoji ? sheet_texture : atlas_texture;
      run.ElemCount += 3;
    }
    if (run.ElemCount > 0) out.push_back(run);
  }
  list.CmdBuffer.swap(out);
  // The emoji runs' vertices into the sheet's own coordinates, once all
  // triangles were told apart (a vertex shared by two triangles is moved
  // once: afterwards its U is inside the sheet). Vertices of other
  // textures keep whatever U they have.
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback || cmd.TextureId != sheet_texture) continue;
    for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
      ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
      if (in_emoji_sheet(v.uv.x)) v.uv.x -= kEmojiSheetU;
    }
  }
}

}  // namespace

void route_emoji_draws(ImDrawData& data, ImTextureID atlas_texture, ImTextureID sheet_texture) {
  if (!sheet_texture) return;
  for (int i = 0; i < data.CmdListsCount; ++i) route_list(*data.CmdLists[i], atlas_texture, sheet_texture);
}

}  // namespace uictx
