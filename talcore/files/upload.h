#pragma once
// Upload preparation: a file chosen by the user is read whole, checked for
// size, named, typed, hashed and, when it is a picture, given a small
// baseline JPEG preview. Runs on a blocking worker thread (reading up to
// 100 MiB, hashing and decoding must not stall the network runtime);
// touches no shared state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "files/image_decode.h"
#include "messages/records.h"

namespace files {

inline constexpr std::uint64_t kMaxUploadBytes = 104'857'600;  // 100 MiB; one byte more is refused
inline constexpr std::size_t kMaxPreviewBytes = 16'384;

struct PreviewStep {
  std::uint32_t box;  // px, the square the preview must fit
  int quality;        // JPEG quality
};
// Tried in order; the first JPEG within kMaxPreviewBytes is the preview.
inline constexpr std::array<PreviewStep, 5> kPreviewLadder{{{256, 70}, {192, 60}, {128, 55}, {96, 45}, {64, 35}}};

struct PreparedUpload {
  std::string name;  // final path component, or "file"
  std::string mime;
  std::vector<std::uint8_t> data;  // the content, unchanged, 1..kMaxUploadBytes bytes
  std::optional<std::vector<std::uint8_t>> thumb;  // Image kind only; absent when none could be made
  std::uint64_t hash = 0;          // FNV-1a 64 of data
  messages::FileKind kind = messages::FileKind::Other;
};

struct UploadError {
  enum class Code : std::uint8_t { Unreadable, Empty, TooLarge };
  Code code = Code::Unreadable;
  std::string text;  // "не прочитать: …", "файл пустой", "больше 100 МБ"
};

struct MimeGuess {
  std::string mime;
  messages::FileKind kind = messages::FileKind::Other;
  friend bool operator==(const MimeGuess&, const MimeGuess&) = default;
};

// The size is learnt before the content is read: a file above 100 MiB is
// refused without reading it, and no more than kMaxUploadBytes + 1 bytes
// are ever read (a file that grows while it is read is refused too).
tl::expected<PreparedUpload, UploadError> prepare_upload(const std::filesystem::path& path);
// The task body for the blocking worker pool.
tl::expected<PreparedUpload, UploadError> prepare_upload_task(const std::filesystem::path& path);

// The content decides first (PNG, JPEG, GIF, "ftyp" MP4, WebM magic), then
// the lowercase extension.
MimeGuess sniff_mime(std::span<const std::uint8_t> content, std::string_view lowercase_extension);

// The upload's name: the final component with invalid UTF-8 replaced, or
// "file" when the path ends in ".." or is a bare root.
std::string upload_name(const std::filesystem::path& path);
// The lowercase (full Unicode lowercasing) part after the last "." of the
// final component; empty for none, for ".profile", for "..".
std::string upload_extension(const std::filesystem::path& path);

using JpegEncoder = std::function<tl::expected<std::vector<std::uint8_t>, ImageError>(const Image& rgb, int quality)>;

// The preview of a picture's bytes (any format decode_image knows), or none
// when it cannot be decoded, is larger than ImageLimits allows, fails to
// encode, or stays above kMaxPreviewBytes at every step of the ladder.
std::optional<std::vector<std::uint8_t>> preview_jpeg(std::span<const std::uint8_t> content);
// The ladder over an already decoded picture with a given encoder.
std::optional<std::vector<std::uint8_t>> preview_from_image(const Image& decoded, const JpegEncoder& encode);

}  // namespace files
