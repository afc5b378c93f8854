/*
 * Runs the tray icon on a thread of its own. start() launches the thread and waits for a sign that
 * it runs, not for the icon; the thread then checks the picture, makes the icon and stays in its
 * run() until stop() ends it. Both sides meet in Shared, whose mutex orders a stop against the
 * icon's creation and end.
 */
#include "tray/tray_thread.h"

#include <future>
#include <mutex>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "runtime/thread_name.h"

#include "clientlog/tags.h"

namespace tray {
namespace {

constexpr const char* kIconFailed = clientlog::tagged<clientlog::tags::kTray, "не удалось создать иконку трея">();
constexpr const char* kMenuFailed = clientlog::tagged<clientlog::tags::kTray, "меню не создано: {}">();
constexpr const char* kTrayFailed = clientlog::tagged<clientlog::tags::kTray, "иконка трея не создана: {}">();
constexpr const char* kTooltip = "Ладакс";

void show(const ViewportSink& viewport) {
  viewport(ViewportCommand::Visible);
  viewport(ViewportCommand::Restore);
  viewport(ViewportCommand::Focus);
}

}  // namespace

// Held by the handle and the thread together, so it outlives the handle if the thread is detached.
struct TrayHandle::Shared {
  std::mutex mutex;
  bool stopped = false;
  platform::TrayIcon* icon = nullptr;  // while run() serves it
};

void on_menu_event(const ViewportSink& viewport, std::atomic<bool>& quit_requested, std::string_view item_id) {
  if (item_id == kShowId) {
    show(viewport);
  } else if (item_id == kQuitId) {
    quit_requested.store(true);
    viewport(ViewportCommand::Close);
  }
}

void on_icon_event(const ViewportSink& viewport, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::Activate) show(viewport);
}

std::vector<platform::TrayMenuItem> menu_items() {
  return {{std::string(kShowId), "Показать «Ладакс»"}, {"", ""}, {std::string(kQuitId), "Выход"}};
}

std::unique_ptr<TrayHandle> start(TrayStart p) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<TrayHandle> handle(new TrayHandle);
  handle->shared_ = std::make_shared<TrayHandle::Shared>();
  std::promise<void> running;
  auto started = running.get_future();
  handle->thread_ = std::thread([p = std::move(p), shared = handle->shared_, running = std::move(running)]() mutable {
    runtime::set_thread_name("talvorin-tray");
    running.set_value();
    // A 32 x 32 picture needs 4096 bytes. Zero sides are tested apart, since an empty buffer would
    // match them.
    if (p.width == 0 || p.height == 0 ||
        p.rgba.size() != static_cast<std::size_t>(p.width) * p.height * 4) {
      clientlog::append_line(kIconFailed);
      return;
    }
    auto items = menu_items();
    if (items.empty()) {
      clientlog::append_line(fmt::format(fmt::runtime(kMenuFailed), "пустое меню"));
      return;
    }
    platform::TrayEvents events{
        [viewport = p.viewport, quit = p.quit_requested](std::string_view id) { on_menu_event(viewport, *quit, id); },
        [viewport = p.viewport](platform::TrayIconEvent e) { on_icon_event(viewport, e); }};
    auto icon = p.make(platform::TrayIconDesc{std::move(p.rgba), p.width, p.height, kTooltip, std::move(items)},
                       std::move(events));
    if (!icon) {
      clientlog::append_line(fmt::format(fmt::runtime(kTrayFailed), icon.error().text));
      return;
    }
    {
      std::lock_guard lock(shared->mutex);
      // Under the one lock either this thread sees `stopped`, or stop() sees the icon; no request
      // falls in between. The icon may get its stop() before run() is entered.
      if (shared->stopped) return;  // stop() came while the icon was being made
      shared->icon = icon->get();
    }
    p.tray_ready->store(true);
    (*icon)->run();
    // Cleared before the icon dies, so stop() cannot reach a dead one. The lock is released first,
    // being declared later.
    std::lock_guard lock(shared->mutex);
    shared->icon = nullptr;
    // The icon is released here, which removes it from the tray.
  });
  if (started.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    // A joinable thread may not be destroyed. Dropping the handle still runs stop(), which sets
    // `stopped`, so a late thread gives up its icon.
    handle->thread_.detach();
    return nullptr;
  }
  return handle;
}

void TrayHandle::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    if (shared_->icon) shared_->icon->stop();
  }
  // Joined outside the lock, which the thread needs to clear `icon`. The event handlers run on
  // that thread and must not call stop(), as it would join itself.
  if (thread_.joinable()) thread_.join();
}

TrayHandle::~TrayHandle() { stop(); }

}  // namespace tray
