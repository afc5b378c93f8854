#pragma once
// The channel board's UI-memory keys ("tablet_…"), shared by the main
// window and the board's own window, with their defaults and the writes
// that must change two keys at once. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui::tablet {

inline constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// The role whose duty text is being edited, and its edit buffer
// (written together by the roles list's pencil).
inline constexpr const char* kDutyEditKey = "tablet_duty_edit";
inline constexpr const char* kDutyBufKey = "tablet_duty_buf";

// The board keys with their defaults where the key has one.
float zoom(const uictx::Context& c);       // "tablet_zoom", 1.0 when absent
uictx::Offset2 pan(const uictx::Context& c);  // "tablet_pan", (0, 0) when absent
std::uint8_t tab(const uictx::Context& c);    // "tablet_tab", 0 when absent

void reset_view(uictx::Context& c);
void begin_rename(uictx::Context& c, std::string_view name, std::uint64_t id);
void set_rename_buf(uictx::Context& c, std::string_view text);
std::optional<std::string> rename_buf(const uictx::Context& c);
std::optional<std::uint64_t> selected_map(const uictx::Context& c);
std::optional<std::uint64_t> rename_id(const uictx::Context& c);
std::optional<std::uint64_t> map_bad_id(const uictx::Context& c);
void set_map_bad(uictx::Context& c, std::uint64_t map_id);

using MapTexture = std::pair<std::uint64_t, uictx::TextureHandle>;
// The returned handle is one more reference to the stored texture.
std::optional<MapTexture> current_map_texture(const uictx::Context& c);
// Replaces the stored pair; the previous handle is dropped (its texture is
// released after the frame once nobody else holds it).
void set_current_map_texture(uictx::Context& c, std::uint64_t map_id, uictx::TextureHandle tex);

}  // namespace ui::tablet
