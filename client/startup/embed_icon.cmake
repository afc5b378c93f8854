# Writes OUT, a C++ source with the bytes of IN as startup::kIconPng.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from the icon picture; do not edit.\n#include <cstddef>\n#include <cstdint>\nnamespace startup {\nextern const std::uint8_t kIconPng[];\nextern const std::size_t kIconPngSize;\nconst std::uint8_t kIconPng[] = {\n${bytes}\n};\nconst std::size_t kIconPngSize = ${size};\n}  // namespace startup\n")
file(RENAME "${OUT}.tmp" "${OUT}")
