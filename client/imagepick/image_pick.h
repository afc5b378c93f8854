#pragma once
// Choosing a picture file for an emblem without blocking a frame: the file
// chooser (platform::FileDialog) runs on its own worker, then the file's
// size is checked from its metadata, the file read and the picture
// compressed on a worker thread; the GUI thread polls once a frame and
// takes the outcome on a later one. start/poll/busy: GUI thread.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_dialog.h"

namespace imagepick {

inline constexpr std::uint64_t kMaxFileBytes = 26'214'400;  // 25 MiB, checked before reading
inline constexpr std::uint32_t kEmblemSide = 256;
inline constexpr std::uint64_t kEmblemBudget = 57'344;

// The chooser's filter: "Изображения" with png, jpg, jpeg and gif.
platform::FileDialogRequest image_request();

// The file as an emblem: nothing when its metadata cannot be read, it is
// larger than kMaxFileBytes (or grew past it while read), it cannot be
// read, or the picture does not decode or fit the budget. Any thread.
std::optional<std::vector<std::uint8_t>> load_emblem(const std::filesystem::path& path);

struct PickOutcome {
  std::optional<std::vector<std::uint8_t>> bytes;  // none: nothing changes
  std::optional<std::string> notice;               // the chooser could not be shown
};

class ImagePick {
 public:
  explicit ImagePick(platform::FileDialog& dialog) : dialog_(dialog) {}
  ImagePick(const ImagePick&) = delete;
  ImagePick& operator=(const ImagePick&) = delete;

  // Opens the chooser; false (nothing started) while a pick is under way.
  bool start();
  // The chooser is open or the picture is being prepared.
  bool busy() const { return ticket_ || work_.valid(); }
  // The outcome once, on the frame it is ready; nothing before.
  std::optional<PickOutcome> poll();

 private:
  platform::FileDialog& dialog_;
  std::optional<platform::FileDialogTicket> ticket_;
  std::future<PickOutcome> work_;
};

// ---- the profile photo
// An animated GIF as the photo choice tells it: at least 6 bytes, "GIF8"
// first, and the image separator 0x2C at least twice anywhere in the file
// (also inside the palette or the pixels). Pure.
bool is_animated_gif(std::span<const std::uint8_t> bytes);

struct PhotoOutcome {
  enum class Kind : std::uint8_t {
    Nothing,   // cancelled, or the read failed after the size check
    Refused,   // the size could not be read or is above kMaxFileBytes
    Animated,  // an animated GIF: goes unchanged to the avatar
    Still,     // anything else: to the crop dialog
  };
  Kind kind = Kind::Nothing;
  std::vector<std::uint8_t> bytes;
  std::string path;
  std::optional<std::string> notice;  // the chooser could not be shown
};
// The file's size from its metadata, then the file read (never more than
// one byte past the limit) and the GIF test. Any thread.
PhotoOutcome load_photo(const std::filesystem::path& path);

// The photo choice without blocking a frame: the chooser on its worker,
// then load_photo on another; the GUI thread polls once a frame.
class PhotoPick {
 public:
  explicit PhotoPick(platform::FileDialog& dialog) : dialog_(dialog) {}
  PhotoPick(const PhotoPick&) = delete;
  PhotoPick& operator=(const PhotoPick&) = delete;

  bool start();
  bool busy() const { return ticket_ || work_.valid(); }
  std::optional<PhotoOutcome> poll();

 private:
  platform::FileDialog& dialog_;
  std::optional<platform::FileDialogTicket> ticket_;
  std::future<PhotoOutcome> work_;
};

}  // namespace imagepick
