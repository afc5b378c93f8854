/*
 * Turns a key name from the settings into a Windows virtual-key code, or none. The form of the
 * name picks the path: one character, "Num" with a digit, F with a number, and last an exact,
 * case-sensitive table search.
 */
#include "hotkey/key_names.h"

#include <array>
#include <utility>

namespace hotkey {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 15> kNamedKeys = {{
    {"Backspace", 0x08},
    {"Tab", 0x09},
    {"Enter", 0x0D},
    {"Escape", 0x1B},
    {"Space", 0x20},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"End", 0x23},
    {"Home", 0x24},
    {"ArrowLeft", 0x25},
    {"ArrowUp", 0x26},
    {"ArrowRight", 0x27},
    {"ArrowDown", 0x28},
    {"Insert", 0x2D},
    {"Delete", 0x2E},
}};

// Takes the text after the F: "12" gives 0x70 + 12 - 1 = 0x7B, "+05" gives 0x74, while "0" and a
// lone "+" give none.
std::optional<std::uint32_t> function_key(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 24) return std::nullopt;  // also stops long digit runs from overflowing
  }
  if (n < 1) return std::nullopt;
  return kVkF1 + n - 1;
}

}  // namespace

std::optional<std::uint32_t> vk_from_name(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
    return std::nullopt;
  }
  // "Num5" gives 0x35, the same code as "5".
  if (name.size() == 4 && name.starts_with("Num") && name[3] >= '0' && name[3] <= '9')
    return static_cast<std::uint32_t>(name[3]);
  // Decides for every longer name that begins with F, so a table entry beginning with F would
  // never be found.
  if (name.size() >= 2 && name[0] == 'F') return function_key(name.substr(1));
  for (const auto& [key, vk] : kNamedKeys)
    if (key == name) return vk;
  return std::nullopt;
}

}  // namespace hotkey
