#pragma once
// The board's first tab, "Фото и схемы": the add row, the channel's maps
// (select, rename, unpin) and the picture of the selected one. Its state is
// the board's UI memory; the file chooser, the commands and the decoding
// are the App's (intents). Pure decide, thin draw. GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "files/image_decode.h"
#include "messages/records.h"
#include "net/commands/net_command.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui::tablet {

struct BoardData;
struct BoardMemory;

inline constexpr const char* kAddMapLabel = "＋ Добавить";
// As drawn: no installed face has the full-width plus (U+FF0B), so the
// icon font's plus stands in for it.
std::string add_map_label_drawn();
inline constexpr const char* kAddMapHint = "фото, схема, скриншот — увидит весь канал";
inline constexpr const char* kNoMapsText = "Пока пусто. Добавь фото или схему — их увидят все в канале.";
inline constexpr const char* kMapBadText = "файл слишком большой или повреждён";
inline constexpr const char* kMapLoadingText = "загрузка…";
inline constexpr const char* kImageFilterName = "Изображения";
// The picture limits of a map: sides and the decoder's allocation.
inline constexpr std::uint32_t kMapMaxSide = 16'000;
inline constexpr std::uint64_t kMapMaxAlloc = 536'870'912;  // 512 MiB
inline constexpr std::uint32_t kMapTextureBound = 4'096;
inline constexpr double kMapLoadingRepaintS = 0.3;

// "1023 Б", "1 КБ", "5.5 МБ".
std::string map_size_text(std::uint64_t bytes);
// "map_<id>".
std::string map_texture_name(std::uint64_t file_id);
// The extensions the chooser offers, as patterns.
std::vector<std::string> map_file_patterns();

// A map's bytes as the texture's pixels: recognised from the content, at
// most kMapMaxSide a side and kMapMaxAlloc of pixels, then fitted to
// kMapTextureBound (RGBA8). An error for anything else.
tl::expected<files::Image, files::ImageError> decode_map(std::span<const std::uint8_t> bytes);

// A confirmed rename: the trimmed text, sent only with a channel and a
// non-empty name.
std::optional<net::NetCommand> rename_map_command(std::optional<std::uint32_t> channel, std::uint64_t file_id,
                                                  std::string_view text);

struct MapRowView {
  std::uint64_t file_id = 0;
  std::string item;          // "map#<id>": the selectable row
  std::string name;
  std::string label;         // "<name>  ·  <size>"
  bool selected = false;
  bool renaming = false;
  std::string rename_text;   // the field's text in rename mode
  std::optional<net::NetCommand> on_select;  // DownloadMap when the bytes are missing
  std::optional<net::NetCommand> on_delete;  // UnpinMap; none without a channel (no button)
};

enum class ViewerKind : std::uint8_t { None, Picture, Bad, Loading };
struct ViewerView {
  ViewerKind kind = ViewerKind::None;
  uictx::TextureHandle texture;  // Picture
};

struct PhotosView {
  std::optional<std::uint32_t> channel;
  std::vector<MapRowView> rows;
  bool empty = true;  // kNoMapsText
  ViewerView viewer;
  // The selected map whose bytes are held but not yet decoded: the App
  // decodes it before the view is decided (none otherwise).
  std::optional<std::uint64_t> wants_decode;
};
PhotosView decide_photos_tab(const BoardData& data, const BoardMemory& memory);

struct PhotosIntents {
  std::vector<net::NetCommand> commands;
  bool pick_file = false;  // "＋ Добавить": the App opens the chooser
  std::optional<double> repaint_after;
};
PhotosIntents draw_photos_tab(uictx::Context& ctx, const PhotosView& view);

}  // namespace ui::tablet
