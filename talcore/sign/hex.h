#pragma once
// Hex text of keys and signatures: written in lower case, read in either
// case, two digits per byte, high digit first. Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sign {

std::string to_hex(std::span<const std::uint8_t> bytes);

// nullopt for an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// The text without ASCII white space at either end.
std::string_view trim_space(std::string_view text);

}  // namespace sign
