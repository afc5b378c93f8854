/*
 * Turns a path into an upload record: the content, a display name, a MIME type and kind, a hash
 * and, for images, a small JPEG preview. The file is read whole under a size limit before anything
 * is derived from it. The type comes from the leading bytes first and from the lowercased
 * extension only when they match nothing. The preview is optional: if decoding or encoding fails,
 * or no step is small enough, the upload goes ahead without one.
 */
#include "files/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "files/files_texts.h"
#include "files/fnv1a.h"
#include "files/jpeg_codec.h"
#include "files/resize.h"
#include "state/shared/lossy_utf8.h"

namespace files {

namespace {

// Takes the error number by value, so it is captured before closing the descriptor can change
// errno.
UploadError unreadable(int err) {
  return UploadError{UploadError::Code::Unreadable, fmt::format(fmt::runtime(texts::kUnreadable), std::strerror(err))};
}

// The final component as a path ending in ".." or a bare root has none;
// "." components (a/.) are skipped as path normalisation does.
std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::string s = path.native();
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    const std::size_t slash = s.rfind('/');
    const std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last == "." && slash != std::string::npos) {
      // Cuts off the "." and looks again: "a/b/./" loses its slash, becomes "a/b" here and yields
      // "b". For "/." one character is kept, so the root is recognised below.
      s.resize(slash == 0 ? 1 : slash);
      if (s == "/") return std::nullopt;
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
  }
}

std::string lowercase(std::string_view text) {
  std::string out;
  // The root locale makes the result independent of the system language; Turkish rules would turn
  // "GIF" into "gıf", which matches no known extension.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string upload_name(const std::filesystem::path& path) {
  auto last = final_component(path);
  return last ? state::to_valid_utf8(*last) : std::string("file");
}

// Takes the text after the last dot: "archive.tar.gz" gives "gz", and "name." gives an empty
// string.
std::string upload_extension(const std::filesystem::path& path) {
  auto last = final_component(path);
  if (!last) return {};
  const std::size_t dot = last->rfind('.');
  if (dot == std::string::npos || dot == 0) return {};  // no dot, or only a leading one (.profile)
  return lowercase(state::to_valid_utf8(std::string_view(*last).substr(dot + 1)));
}

// Signatures win over the name, so PNG bytes in a file called x.jpg are image/png. ext is compared
// as it stands and must already be lowercase without the dot, as upload_extension returns it.
MimeGuess sniff_mime(std::span<const std::uint8_t> c, std::string_view ext) {
  using messages::FileKind;
  auto at = [&](std::size_t offset, std::initializer_list<std::uint8_t> magic) {
    if (c.size() < offset + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), c.begin() + static_cast<long>(offset));
  };
  if (c.size() >= 4 && at(0, {0x89, 'P', 'N', 'G'})) return {"image/png", FileKind::Image};
  if (c.size() >= 2 && at(0, {0xFF, 0xD8})) return {"image/jpeg", FileKind::Image};
  if (c.size() >= 4 && at(0, {'G', 'I', 'F', '8'})) return {"image/gif", FileKind::Image};
  // The marker sits at offset 4, after the 4-byte size of the first box.
  if (c.size() >= 12 && at(4, {'f', 't', 'y', 'p'})) return {"video/mp4", FileKind::Video};
  if (c.size() >= 4 && at(0, {0x1A, 0x45, 0xDF, 0xA3})) return {"video/webm", FileKind::Video};

  static constexpr std::string_view kVideo[] = {"webm", "mp4", "mkv", "avi", "mov", "m4v", "wmv", "flv"};
  static constexpr std::string_view kImage[] = {"jpeg", "webp", "png", "jpg", "gif", "bmp"};
  for (auto v : kVideo)
    if (ext == v) return {"video/" + std::string(ext), FileKind::Video};
  for (auto i : kImage)
    if (ext == i) return {"image/" + std::string(ext), FileKind::Image};
  return {"application/octet-stream", FileKind::Other};
}

// Tries the steps in order and returns the first JPEG within kMaxPreviewBytes. Each step scales
// from the decoded picture, not from the previous step's result, so losses do not add up.
std::optional<std::vector<std::uint8_t>> preview_from_image(const Image& decoded, const JpegEncoder& encode) {
  for (const PreviewStep& step : kPreviewLadder) {
    const auto [w, h] = fit_in_box(decoded.width, decoded.height, step.box);
    Image rgb = to_rgb(w == decoded.width && h == decoded.height ? decoded : resize_triangle(decoded, w, h));
    auto jpeg = encode(rgb, step.quality);
    if (!jpeg) return std::nullopt;  // an encoder that fails once fails at every size
    if (jpeg->size() <= kMaxPreviewBytes) return std::move(*jpeg);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> preview_jpeg(std::span<const std::uint8_t> content) {
  // Rgb8 is requested because encode_jpeg_baseline rejects other layouts.
  auto decoded = decode_image(content, PixelLayout::Rgb8);
  if (!decoded) return std::nullopt;  // includes pictures above the dimension cap
  return preview_from_image(*decoded, encode_jpeg_baseline);
}

tl::expected<PreparedUpload, UploadError> prepare_upload(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(unreadable(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  // Asks about the open descriptor, not the path, so the size belongs to the file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return tl::unexpected(unreadable(errno));
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > kMaxUploadBytes)
    return tl::unexpected(UploadError{UploadError::Code::TooLarge, texts::kTooBig});

  // One spare byte beyond the limit tells a file that grew (or one whose
  // size the file system does not report) from one that fits.
  constexpr std::size_t kReadCap = kMaxUploadBytes + 1;
  // The extra byte also saves a reallocation: for a file of 10 bytes the first read can fill 10 of
  // 11, and the next has room to return 0 and end the loop. Other kinds of file start at 64 KiB
  // and grow.
  std::vector<std::uint8_t> data(regular ? static_cast<std::size_t>(st.st_size) + 1 : 65'536);
  std::size_t got = 0;
  for (;;) {
    // Growth comes before the read, because a read of zero bytes would return 0 and look like the
    // end of the file.
    if (got == data.size()) {
      if (got >= kReadCap) break;
      data.resize(std::min(got * 2, kReadCap));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(unreadable(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got >= kReadCap) break;
  }
  data.resize(got);

  if (data.empty()) return tl::unexpected(UploadError{UploadError::Code::Empty, texts::kEmpty});
  if (data.size() > kMaxUploadBytes) return tl::unexpected(UploadError{UploadError::Code::TooLarge, texts::kTooBig});

  PreparedUpload up;
  up.name = upload_name(path);
  MimeGuess guess = sniff_mime(data, upload_extension(path));
  up.mime = std::move(guess.mime);
  up.kind = guess.kind;
  up.hash = fnv1a64(data);
  // An absent thumb is not an error.
  if (up.kind == messages::FileKind::Image) up.thumb = preview_jpeg(data);
  // Moved last, since the type check, hash and preview all read data.
  up.data = std::move(data);
  return up;
}

// Runs on the calling thread and returns once the file is read and any preview is made.
tl::expected<PreparedUpload, UploadError> prepare_upload_task(const std::filesystem::path& path) {
  return prepare_upload(path);
}

}  // namespace files
