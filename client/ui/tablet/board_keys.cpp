/*
 * Keeps the board's small pieces of view state in the UI memory under string keys, so that they
 * outlast a single frame. The readers return a default or an empty optional for an absent key, and
 * callers need no set-up step. Changes that span two keys go through one write call, as does the
 * swap of the current map texture.
 */
#include "ui/tablet/board_keys.h"

namespace ui::tablet {

float zoom(const uictx::Context& c) { return c.memory().get<float>("tablet_zoom").value_or(1.0f); }
uictx::Offset2 pan(const uictx::Context& c) { return c.memory().get<uictx::Offset2>("tablet_pan").value_or(uictx::Offset2{}); }
std::uint8_t tab(const uictx::Context& c) { return c.memory().get<std::uint8_t>("tablet_tab").value_or(0); }

// Zoom and pan change in one write, so a reader can't pair the new zoom with the old pan. These
// are the same two keys that image_view loads and stores.
void reset_view(uictx::Context& c) {
  c.memory().write([](uictx::UiMemory::Writer& w) {
    w.set<float>(uictx::memory_id("tablet_zoom"), 1.0f);
    w.set<uictx::Offset2>(uictx::memory_id("tablet_pan"), uictx::Offset2{0, 0});
  });
}

// The name is copied into a string of its own, since the view may not outlive the call. An id of
// kNoId would be read back by read_board_memory as no rename.
void begin_rename(uictx::Context& c, std::string_view name, std::uint64_t id) {
  c.memory().write([&](uictx::UiMemory::Writer& w) {
    w.set<std::uint64_t>(uictx::memory_id("tablet_rename_id"), id);
    w.set<std::string>(uictx::memory_id("tablet_rename_buf"), std::string(name));
  });
}

void set_rename_buf(uictx::Context& c, std::string_view text) { c.memory().set<std::string>("tablet_rename_buf", std::string(text)); }
std::optional<std::string> rename_buf(const uictx::Context& c) { return c.memory().get<std::string>("tablet_rename_buf"); }
std::optional<std::uint64_t> selected_map(const uictx::Context& c) { return c.memory().get<std::uint64_t>("tablet_sel_map"); }
std::optional<std::uint64_t> rename_id(const uictx::Context& c) { return c.memory().get<std::uint64_t>("tablet_rename_id"); }
std::optional<std::uint64_t> map_bad_id(const uictx::Context& c) { return c.memory().get<std::uint64_t>("tablet_map_bad"); }
void set_map_bad(uictx::Context& c, std::uint64_t map_id) { c.memory().set<std::uint64_t>("tablet_map_bad", map_id); }

std::optional<MapTexture> current_map_texture(const uictx::Context& c) { return c.memory().get<MapTexture>("tablet_map_tex_cur"); }

void set_current_map_texture(uictx::Context& c, std::uint64_t map_id, uictx::TextureHandle tex) {
  // The previous pair leaves the store inside the lock but is released after
  // it, so a texture's release never runs under the memory's lock.
  [[maybe_unused]] std::optional<MapTexture> previous = c.memory().write([&](uictx::UiMemory::Writer& w) {
    // Taken before the set below replaces it; on the first call there is nothing stored and the
    // result is empty.
    auto old = w.get<MapTexture>(uictx::memory_id("tablet_map_tex_cur"));
    w.set<MapTexture>(uictx::memory_id("tablet_map_tex_cur"), MapTexture{map_id, std::move(tex)});
    return old;
  });
}

}  // namespace ui::tablet
