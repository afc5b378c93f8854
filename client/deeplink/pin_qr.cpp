#include "deeplink/pin_qr.h"

#include <qrencode.h>

#include <memory>

#include "deeplink/invite_link.h"

namespace deeplink {
namespace {

struct QrFree {
  void operator()(QRcode* q) const noexcept { QRcode_free(q); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode(const std::string& text) {
  // Byte mode, case-sensitive: the link goes in exactly as it is.
  return QrPtr(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
}

}  // namespace

QrImage pin_qr_image(std::string_view link) {
  QrImage img;
  img.text = std::string(link);
  QrPtr code = img.text.find('\0') == std::string::npos ? encode(img.text) : nullptr;
  if (!code) {
    img.text = second_web_origin();
    code = encode(img.text);
  }
  if (!code) return img;  // only when memory runs out
  img.modules = code->width;
  img.side = (img.modules + 2 * kQrBorderModules) * kQrPixelsPerModule;
  img.rgba.assign(static_cast<std::size_t>(img.side) * img.side * 4, 0xFF);
  for (int my = 0; my < img.modules; ++my) {
    for (int mx = 0; mx < img.modules; ++mx) {
      // Bit 0 of each libqrencode module byte: 1 is dark.
      if ((code->data[my * img.modules + mx] & 1) == 0) continue;
      const int x0 = (mx + kQrBorderModules) * kQrPixelsPerModule;
      const int y0 = (my + kQrBorderModules) * kQrPixelsPerModule;
      for (int y = y0; y < y0 + kQrPixelsPerModule; ++y) {
        std::uint8_t* row = img.rgba.data() + (static_cast<std::size_t>(y) * img.side + x0) * 4;
        for (int x = 0; x < kQrPixelsPerModule; ++x) {
          row[x * 4 + 0] = 0;
          row[x * 4 + 1] = 0;
          row[x * 4 + 2] = 0;  // alpha stays 0xFF
        }
      }
    }
  }
  return img;
}

}  // namespace deeplink
