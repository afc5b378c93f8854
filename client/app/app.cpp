#include "app/app.h"
#include "app/decoder_report_slot.h"
#include "video/vdec.h"

#include <spawn.h>
#include <sys/wait.h>


#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/crash_upload.h"
#include "app/link_guard.h"
#include "app/reactions.h"
#include "ui/common/helpers.h"
#include "avatarcrop/avatarcrop.h"
#include "textures/avatar/avatar.h"
#include "net/network.h"
#include "servers/servers.h"

extern char** environ;

namespace app {

CoreLink core_link(const net::NetHandle& handle) {
  return CoreLink{handle.cmd_tx, handle.state,       handle.mic_level, handle.talk_hold_b,
                  handle.voice_prefs, handle.video_tx, handle.recording};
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
  // The decode thread's diagnostic reports wait in the process's report slot.
  video::vdec::set_report_offer([](std::string text) { return DecoderReportSlot::process().offer(std::move(text)); });
  const auto start = std::chrono::steady_clock::now();
  hotkey_clock_ms = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  text_focus = [] { return false; };
  crash_file = crash_report_path().value_or(std::filesystem::path());
  oauth_host = std::string(oauth_host_setting());
  launch = [](const std::string& program, const std::string& arg) { return ui::start_detached(program, arg); };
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

void App::queue_file_drafts(uictx::Context& ctx, const std::vector<std::string>& paths) {
  if (file_draft) {
    file_draft->queue.insert(file_draft->queue.end(), paths.begin(), paths.end());
    return;
  }
  if (paths.empty()) return;
  file_draft = spawn_draft_preview(ctx, paths.front(), std::vector<std::string>(paths.begin() + 1, paths.end()));
}

void draft_preview_thread(std::string path, uictx::SharedUi ui, std::shared_ptr<ui::DraftPreview> slot) {
  auto repaint = ui.repaint;
  auto fill = [slot, repaint](uictx::TextureHandle tex) {
    uictx::TextureHandle old;
    {
      std::lock_guard lock(slot->mutex);
      old = std::move(slot->texture);  // released after the lock
      slot->state = tex ? ui::DraftPreview::State::Ready : ui::DraftPreview::State::Unavailable;
      slot->texture = std::move(tex);
    }
    if (repaint) repaint->request_repaint(repaint->current());
  };
  if (!ui.textures) return fill(nullptr);  // headless: nothing to upload to
  ui::load_file_draft_preview(*ui.textures, path, fill);
}

FileDraft App::spawn_draft_preview(uictx::Context& ctx, const std::string& path, std::vector<std::string> queue) {
  FileDraft d;
  d.path = path;
  d.queue = std::move(queue);
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  d.size = ec ? 0 : n;
  const auto ext = ui::file_extension(path);
  if (ext && ui::preview_extension(*ext)) {
    d.preview->state = ui::DraftPreview::State::Loading;
    // Its own copies of the path and of the shared GUI parts (textures,
    // repaint): the worker may outlive this frame and this draft.
    std::thread(draft_preview_thread, path, ctx.shared(), d.preview).detach();
  }
  return d;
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
  broadcast.reset();  // a paused broadcast stays: the reconnect may resume it
  if (apploop_stop) {
    apploop_stop->store(true);
    apploop_stop.reset();
  }
  if (cammic) cammic->stop();
  cammic.reset();
}

void App::set_avatar(std::vector<std::uint8_t> bytes, const std::string& name) {
  avatar_rejected = true;
  if (bytes.empty()) return;
  // Above the budget the bytes come back re-encoded as PNG or JPEG: the
  // name then describes the original file, and a ".gif" name would make a
  // PNG upload that no one can show as a GIF.
  const bool reencoded = bytes.size() > kAvatarMaxBytes;
  auto picture = avatar::compress_to_limit(std::move(bytes), kAvatarSide, kAvatarMaxBytes);
  if (!picture) return;
  const avatar::ImageKind kind = avatar::sniff_kind(*picture, reencoded ? std::string_view{} : std::string_view{name});
  if (kind == avatar::ImageKind::Other) return;
  avatar_rejected = false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(name, ec))) {
    settings.avatar_path = name;
    state::Settings::save(settings);
  }
  post_avatar(std::move(*picture), kind);
}

void App::show_crop_dialog(uictx::Context& ctx) {
  avatarcrop::host_dialog(ctx, crop, [this](std::vector<std::uint8_t> png, std::string name) { set_avatar(std::move(png), name); });
}

void App::post_avatar(std::vector<std::uint8_t> picture, avatar::ImageKind kind) {
  const auto wire = kind == avatar::ImageKind::Jpeg ? messages::AvatarKind::Jpeg
                    : kind == avatar::ImageKind::Gif ? messages::AvatarKind::Gif
                                                     : messages::AvatarKind::Png;
  send(net::cmd::UploadAvatar{std::move(picture), wire});
}

uictx::Rgba32f App::clear_color() {
  // Red, green and blue 12 at alpha 180, straight; premultiplied each colour
  // channel is 12 * 180 / 255 = 8.47, rounded to 8.
  return uictx::normalised(uictx::premultiply(12, 12, 12, 180));
}

}  // namespace app
