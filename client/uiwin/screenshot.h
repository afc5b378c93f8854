#pragma once
// PNG files of rendered frames (libpng), for the scenario runner.

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>

namespace uiwin {

// RGBA8 rows, top row first.
tl::expected<void, std::string> write_png(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace uiwin
