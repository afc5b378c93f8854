// The emblem pick: chooser, then size check, read and compression on a
// worker, the outcome polled by the GUI thread.

#include "imagepick/image_pick.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include <algorithm>

#include "files/png_codec.h"
#include "files/resize.h"
#include "textures/avatar/avatar.h"

namespace imagepick {

platform::FileDialogRequest image_request() {
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::OpenOne;
  r.filters = {{"Изображения", {"*.png", "*.jpg", "*.jpeg", "*.gif"}}};
  return r;
}

// Has three ways to succeed: a small file with small sides is returned byte for byte, a small file
// with a long side is scaled and stored as PNG, and everything else goes through
// compress_to_limit.
std::optional<std::vector<std::uint8_t>> load_emblem(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // At most one byte past the limit: a file that grew after the size was
  // read is refused rather than read whole.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  // Asking for one byte more than the file had normally runs into its end, which sets the fail bit
  // too. That is why only bad() counts as an error and gcount() gives the true length.
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxFileBytes || bytes.empty()) return std::nullopt;
  if (bytes.size() <= kEmblemBudget) {
    // compress_to_limit keeps a file under the budget as it is, undecoded;
    // an emblem must still be a picture and within the side limit.
    auto decoded = avatar::decode_image(bytes);
    if (!decoded) return std::nullopt;
    // The longer side decides: 200 x 256 passes unchanged, 200 x 257 is scaled.
    if (std::max(decoded->width, decoded->height) <= kEmblemSide) return bytes;
    const auto [w, h] = files::fit_in_box(decoded->width, decoded->height, kEmblemSide);
    auto png = files::encode_png(files::resize_lanczos3(*decoded, w, h));
    if (!png) return std::nullopt;
    // A PNG can come out larger than the compressed file it was made from, so the budget is tested
    // again and an oversized result goes on to compress_to_limit.
    if (png->size() <= kEmblemBudget) return std::move(*png);
    bytes = std::move(*png);
  }
  return avatar::compress_to_limit(std::move(bytes), kEmblemSide, kEmblemBudget);
}

// Refusing while busy keeps a waiting ticket from being overwritten and a running worker's future
// from being replaced, which would block this thread until that worker ended.
bool ImagePick::start() {
  if (busy()) return false;
  ticket_ = dialog_.open(image_request());
  return true;
}

// Moves the pick from chooser to worker to outcome. The ticket is dropped as soon as the chooser
// has answered, so from then on work_ alone keeps busy() true.
std::optional<PickOutcome> ImagePick::poll() {
  if (ticket_) {
    auto r = dialog_.take(*ticket_);
    if (!r) return std::nullopt;
    ticket_.reset();
    if (r->error) return PickOutcome{std::nullopt, r->error->text};
    if (r->paths.empty()) return PickOutcome{};
    // The worker gets its own copy of the path and uses nothing of this object. The explicit async
    // policy matters: a deferred task would never report ready to the zero-second wait below.
    work_ = std::async(std::launch::async, [path = r->paths.front()] { return PickOutcome{load_emblem(path), {}}; });
  }
  // valid() has to come first, as waiting on an empty future is undefined. get() empties the
  // future, which delivers the outcome once and allows the next start().
  if (work_.valid() && work_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return work_.get();
  return std::nullopt;
}

bool is_animated_gif(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F' || bytes[3] != '8') return false;
  return std::count(bytes.begin(), bytes.end(), std::uint8_t{0x2C}) >= 2;
}

// Does not decode the picture, unlike load_emblem. Failures to open or read leave the kind at
// Nothing, and an empty file comes out as Still with no bytes.
PhotoOutcome load_photo(const std::filesystem::path& path) {
  PhotoOutcome out;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) {
    out.kind = PhotoOutcome::Kind::Refused;
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return out;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew past the limit while read counts as too large.
  if (bytes.size() > kMaxFileBytes) {
    out.kind = PhotoOutcome::Kind::Refused;
    return out;
  }
  // The GIF test needs the bytes, so it runs before they are moved into the outcome.
  out.kind = is_animated_gif(bytes) ? PhotoOutcome::Kind::Animated : PhotoOutcome::Kind::Still;
  out.bytes = std::move(bytes);
  out.path = path.string();
  return out;
}

bool PhotoPick::start() {
  if (busy()) return false;
  ticket_ = dialog_.open(image_request());
  return true;
}

// Follows the same steps as ImagePick::poll. A chooser error and a cancelled choice both arrive as
// Nothing; only the error carries a notice.
std::optional<PhotoOutcome> PhotoPick::poll() {
  if (ticket_) {
    auto r = dialog_.take(*ticket_);
    if (!r) return std::nullopt;
    ticket_.reset();
    if (r->error) {
      PhotoOutcome o;
      o.notice = r->error->text;
      return o;
    }
    if (r->paths.empty()) return PhotoOutcome{};
    work_ = std::async(std::launch::async, [path = r->paths.front()] { return load_photo(path); });
  }
  if (work_.valid() && work_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return work_.get();
  return std::nullopt;
}

}  // namespace imagepick
