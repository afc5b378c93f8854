// The Phosphor icon font (regular weight) carried in the program. The TTF
// comes from the pinned npm package that scripts/setup puts in .cache; the
// assembler includes it byte for byte into read-only data.

#include <cstdint>
#include <span>

#include "uictx/fonts.h"

#ifndef TAL_PHOSPHOR_TTF
#error "TAL_PHOSPHOR_TTF must name the Phosphor regular TTF (client/CMakeLists.txt)"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global tal_phosphor_ttf_begin\n"
    "tal_phosphor_ttf_begin:\n"
    ".incbin \"" TAL_PHOSPHOR_TTF "\"\n"
    ".global tal_phosphor_ttf_end\n"
    "tal_phosphor_ttf_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const std::uint8_t tal_phosphor_ttf_begin[];
extern "C" const std::uint8_t tal_phosphor_ttf_end[];

namespace uictx {

std::span<const std::uint8_t> icon_font_data() {
  return {tal_phosphor_ttf_begin, static_cast<std::size_t>(tal_phosphor_ttf_end - tal_phosphor_ttf_begin)};
}

}  // namespace uictx
