#pragma once
// The QR picture of a PIN link: error-correction level M, 6 pixels per
// module, a white border of 3 modules, opaque RGBA. The main window uploads
// it as the "pin_qr" texture (nearest-neighbour, no mipmaps) and keeps it
// while the link text stays the same. Any thread; pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deeplink {

inline constexpr int kQrPixelsPerModule = 6;
inline constexpr int kQrBorderModules = 3;

struct QrImage {
  int side = 0;                    // pixels per side: (modules + 6) * 6
  int modules = 0;                 // modules per side
  std::string text;                // what the code holds
  std::vector<std::uint8_t> rgba;  // side * side * 4 bytes, row by row
};

// A link too long for a QR code gives the code of the service's second web
// origin instead, never an empty picture.
QrImage pin_qr_image(std::string_view link);

}  // namespace deeplink
