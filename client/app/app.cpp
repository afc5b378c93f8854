#include "app/app.h"

#include <spawn.h>
#include <sys/wait.h>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/reactions.h"
#include "files/image_decode.h"
#include "files/resize.h"
#include "net/network.h"
#include "servers/servers.h"

extern char** environ;

namespace app {

CoreLink core_link(const net::NetHandle& handle) {
  return CoreLink{handle.cmd_tx, handle.state, handle.mic_level, handle.talk_hold_b, handle.voice_prefs};
}

void spawn_detached(const std::string& program, const std::string& arg) {
  // One argv element, no shell. A spawn error is ignored; the child is
  // reaped by a detached waiter so it never lingers as a zombie.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  std::thread([pid] {
    int st = 0;
    waitpid(pid, &st, 0);
  }).detach();
}

App::App(CoreLink core, state::Settings s) : settings(std::move(s)), core_(std::move(core)) {
  const auto start = std::chrono::steady_clock::now();
  hotkey_clock_ms = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  text_focus = [] { return false; };
}

App::~App() = default;

void App::send(net::NetCommand command) {
  // Fire and forget: a channel whose receiving end is gone drops it.
  (void)core_.cmd_tx.send(std::move(command));
}

void App::connect() {
  const std::string server = servers::normalize_addr(settings.last_server);
  std::string nick = settings.nickname;
  const auto first = nick.find_first_not_of(" \t\r\n\f\v");
  const auto last = nick.find_last_not_of(" \t\r\n\f\v");
  nick = first == std::string::npos ? std::string() : nick.substr(first, last - first + 1);
  if (nick.empty()) {
    nick = "Без имени";
    settings.nickname = nick;  // a blank name is stored as the placeholder too
  }
  settings.last_server = server;
  state::Settings::save(settings);
  picker_requested = false;
  send(net::cmd::Connect{server, nick, std::nullopt});
}

void App::queue_file_drafts(uictx::Context&, const std::vector<std::string>& paths) {
  if (draft_preview) {
    draft_preview->queue.insert(draft_preview->queue.end(), paths.begin(), paths.end());
    return;
  }
  if (paths.empty()) return;
  // The preview worker of the first path belongs to the composer's module;
  // the record keeps the order of the rest.
  draft_preview = DraftPreview{paths.front(), std::vector<std::string>(paths.begin() + 1, paths.end())};
}

void App::stop_broadcast() {
  if (camera_worker) camera_worker->stop();
  camera_worker.reset();
  if (screen_worker) screen_worker->stop();
  screen_worker.reset();
  broadcast_texture.reset();  // the texture goes with its last handle
  own_video_texture.reset();
  own_video_seq = 0;
  broadcast_started_ms = 0;
  broadcast_picker_open = false;
  broadcast_kind.reset();
  broadcast_paused.reset();
  if (apploop_stop) {
    apploop_stop->store(true);
    apploop_stop.reset();
  }
  if (cammic) cammic->stop();
  cammic.reset();
}

void App::set_avatar(std::span<const std::uint8_t> bytes, const std::string& source_path) {
  avatar_rejected = true;
  if (bytes.empty() || !avatar_codec.compress_to_limit || !avatar_codec.sniff_kind) return;
  auto picture = avatar_codec.compress_to_limit(bytes, kAvatarSide, kAvatarMaxBytes);
  if (!picture) return;
  const ImageKind kind = avatar_codec.sniff_kind(*picture, source_path);
  if (kind == ImageKind::Other) return;
  avatar_rejected = false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(source_path, ec))) {
    settings.avatar_path = source_path;
    state::Settings::save(settings);
  }
  post_avatar(std::move(*picture), kind);
}

void App::post_avatar(std::vector<std::uint8_t> picture, ImageKind kind) {
  const auto wire = kind == ImageKind::Jpeg ? messages::AvatarKind::Jpeg
                    : kind == ImageKind::Gif ? messages::AvatarKind::Gif
                                             : messages::AvatarKind::Png;
  send(net::cmd::UploadAvatar{std::move(picture), wire});
}

namespace {

std::optional<std::vector<std::uint8_t>> encode_png(const files::Image& img) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = img.width;
  out.height = img.height;
  out.format = img.layout == files::PixelLayout::Rgba8 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(out, size, 0, img.pixels.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, img.pixels.data(), 0, nullptr)) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::string lower_ext(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

}  // namespace

AvatarCodec default_avatar_codec() {
  AvatarCodec c;
  c.compress_to_limit = [](std::span<const std::uint8_t> bytes, std::uint32_t side,
                           std::size_t max_bytes) -> std::optional<std::vector<std::uint8_t>> {
    auto img = files::decode_image(bytes, files::PixelLayout::Rgba8);
    if (!img) return std::nullopt;
    // Smaller sides each round until the PNG fits.
    for (std::uint32_t box = side; box >= 16; box = box * 3 / 4) {
      files::Image scaled = *img;
      if (img->width > box || img->height > box) {
        auto [w, h] = files::fit_in_box(img->width, img->height, box);
        scaled = files::resize_triangle(*img, w, h);
      }
      auto png = encode_png(scaled);
      if (!png) return std::nullopt;
      if (png->size() <= max_bytes) return png;
    }
    return std::nullopt;
  };
  c.sniff_kind = [](std::span<const std::uint8_t> b, const std::string& path) {
    auto starts = [&](std::initializer_list<std::uint8_t> m) { return b.size() >= m.size() && std::equal(m.begin(), m.end(), b.begin()); };
    if (starts({0x89, 'P', 'N', 'G'})) return ImageKind::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return ImageKind::Jpeg;
    if (starts({'G', 'I', 'F', '8'})) return ImageKind::Gif;
    const std::string e = lower_ext(path);
    if (e == ".png") return ImageKind::Png;
    if (e == ".jpg" || e == ".jpeg") return ImageKind::Jpeg;
    if (e == ".gif") return ImageKind::Gif;
    return ImageKind::Other;
  };
  return c;
}

uictx::Rgba32f App::clear_color() {
  // Red, green and blue 12 at alpha 180, straight; premultiplied each colour
  // channel is 12 * 180 / 255 = 8.47, rounded to 8.
  return uictx::normalised(uictx::premultiply(12, 12, 12, 180));
}

}  // namespace app
