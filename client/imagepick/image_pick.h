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

}  // namespace imagepick
