// The draft offered for sending: a file's size and, for a picture, the
// detached worker that fills its preview slot; more files wait behind it.
// The composer's chooser and clipboard picture queue their files here.

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/files/files.h"

#include <fmt/format.h>

#include "app/seams.h"
#include "chat/private_media.h"
#include "clientlog/client_log.h"
#include "files/image_decode.h"
#include "ui/chat/composer.h"
#include "ui/views/views.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"

#include "clientlog/tags.h"

namespace app {

void FileWork::queue_drafts(uictx::Context& ctx, const std::vector<std::string>& paths) {
  if (draft_) {
    draft_->queue.insert(draft_->queue.end(), paths.begin(), paths.end());
    return;
  }
  if (paths.empty()) return;
  draft_ = spawn_draft_preview(ctx, paths.front(), std::vector<std::string>(paths.begin() + 1, paths.end()));
}

void FileWork::focus_draft() {
  if (draft_) draft_->focused = true;
}

std::optional<FileDraft> FileWork::take_draft(uictx::Context& ctx) {
  if (!draft_) return std::nullopt;
  FileDraft sent = std::move(*draft_);
  draft_.reset();
  if (!sent.queue.empty()) {
    std::vector<std::string> rest(sent.queue.begin() + 1, sent.queue.end());
    draft_ = spawn_draft_preview(ctx, sent.queue.front(), std::move(rest));
  }
  return sent;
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
    if (repaint) repaint->request_repaint(uictx::kMainViewport);
  };
  if (!ui.textures) return fill(nullptr);  // headless: nothing to upload to
  ui::load_file_draft_preview(*ui.textures, path, fill);
}

FileDraft FileWork::spawn_draft_preview(uictx::Context& ctx, const std::string& path, std::vector<std::string> queue) {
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

std::optional<std::string> save_pasted_picture(std::span<const std::uint8_t> png, std::uint64_t unix_ms,
                                               std::string* why) {
  // The clipboard's bytes are taken only when they decode to a whole picture.
  auto image = files::decode_image(png, files::PixelLayout::Rgba8);
  if (!image) {
    if (why) *why = image.error().text;
    return std::nullopt;
  }
  if (image->pixels.size() < std::size_t{image->width} * image->height * 4) {
    if (why) *why = "картинка неполная";
    return std::nullopt;
  }
  const auto dir = chat::private_media_dir(why);
  if (!dir) return std::nullopt;
  const std::string name = fmt::format("скрин-{}.png", unix_ms);
  if (!chat::write_private_file(*dir, name, png, why)) return std::nullopt;
  return (*dir / name).string();
}

std::optional<std::string> FileWork::step_composer(uictx::Context& ctx, bool choose_files, bool paste_image) {
  // The chooser and the clipboard run off the GUI thread: started here,
  // their results polled on later frames.
  std::optional<std::string> notice;
  if (choose_files && !composer_ticket_)
    composer_ticket_ = dialog(ctx).open(platform::FileDialogRequest{platform::FileDialogKind::OpenMany});
  if (composer_ticket_ && dialog_) {
    if (auto r = dialog_->take(*composer_ticket_)) {
      composer_ticket_.reset();
      if (r->error) {
        notice = r->error->text;
      } else if (!r->paths.empty()) {
        std::vector<std::string> paths;
        for (const auto& p : r->paths) paths.push_back(p.string());
        queue_drafts(ctx, paths);
      }
    }
  }

  if (paste_image) {
    if (!clipboard_image_)
      clipboard_image_ = platform::make_xclip_clipboard_image(
          [repaint = ctx.shared().repaint] { repaint->request_repaint(uictx::kMainViewport); });
    clipboard_image_->start();
  }
  if (clipboard_image_) {
    if (auto r = clipboard_image_->take()) {
      if (*r) {  // no picture on the clipboard: the entry pasted its text, nothing more
        std::string why;
        if (auto path = save_pasted_picture(**r, seams_.wall_clock_ms(), &why)) {
          queue_drafts(ctx, {*path});
        } else {
          clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kPaste, "картинка из буфера не сохранена: {}">(), why));
          notice = "Картинку из буфера не удалось сохранить: " + why;
        }
      }
    } else if (clipboard_image_->busy()) {
      ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
    }
  }
  return notice;
}

void FileWork::step_dropped_files(uictx::Context& ctx, bool in_channel) {
  auto [hovered, dropped] = ctx.read([](const uictx::FrameInput&, const uictx::ViewportInfo& v) {
    return std::pair(v.files_hovered, v.dropped_files);
  });
  if (hovered) {
    const uictx::Vec2 display = uictx::display_size(ctx);
    ui::show_overlay_area(ctx, uictx::Vec2{display.x / 2, display.y / 2}, ui::file_drop_hint_text(in_channel));
  }
  if (!in_channel || dropped.empty()) return;
  std::vector<std::string> paths;
  for (auto& p : dropped)
    if (p) paths.push_back(*p);
  if (!paths.empty()) queue_drafts(ctx, paths);
}

}  // namespace app
