#pragma once
// A picture on the system clipboard, in place of the Windows clipboard's
// bitmap: the CLIPBOARD selection's image/png read through
// `xclip -selection clipboard -t image/png -o` (argv, no shell) on a worker
// thread, at most 100 MiB within 1 s. start() and take() may be called from
// any thread; the GUI thread polls take() on later frames.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t kClipboardImageMax = 100u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kClipboardImageTimeout{1000};

// The PNG bytes of the clipboard's picture; none when it holds no picture,
// the picture is larger than `max`, the reader took longer than `timeout`
// or could not be started. Blocking: the worker's body.
std::optional<std::vector<std::uint8_t>> read_clipboard_png(const std::string& program = "xclip",
                                                            std::chrono::milliseconds timeout = kClipboardImageTimeout,
                                                            std::size_t max = kClipboardImageMax);

class ClipboardImage {
 public:
  virtual ~ClipboardImage() = default;
  // Starts one read; false (nothing started) while one runs.
  virtual bool start() = 0;
  // Once the read has finished, its outcome (handed over once): the bytes
  // or none. Nothing while it runs or when none was started.
  virtual std::optional<std::optional<std::vector<std::uint8_t>>> take() = 0;
  virtual bool busy() const = 0;
};

// The xclip backend; `on_done` runs on the worker when a result is ready
// (the GUI asks for a repaint there). The destructor waits for the worker,
// which the timeout bounds.
std::unique_ptr<ClipboardImage> make_xclip_clipboard_image(std::function<void()> on_done = {},
                                                           std::string program = "xclip");

}  // namespace platform
