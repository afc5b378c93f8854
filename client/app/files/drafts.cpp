// The draft offered for sending: a file's size and, for a picture, the
// detached worker that fills its preview slot; more files wait behind it.

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/files/files.h"

namespace app {

void App::queue_file_drafts(uictx::Context& ctx, const std::vector<std::string>& paths) {
  if (files.draft) {
    files.draft->queue.insert(files.draft->queue.end(), paths.begin(), paths.end());
    return;
  }
  if (paths.empty()) return;
  files.draft = spawn_draft_preview(ctx, paths.front(), std::vector<std::string>(paths.begin() + 1, paths.end()));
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

}  // namespace app
