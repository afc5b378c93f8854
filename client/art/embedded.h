#pragma once
// One file built into the program (cmake/embed_files.cmake writes the tables).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace art {
struct EmbeddedFile {
  std::string_view name;  // the file name without its extension
  std::span<const std::uint8_t> bytes;
};
}  // namespace art
