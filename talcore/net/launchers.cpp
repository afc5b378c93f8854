/*
 * Starts the background jobs on the worker executor as detached coroutines, so the callers do not
 * wait for them. Jobs come from the task table in NetServices, and an empty slot means that
 * nothing starts. The update download alone is single-flight: spawn_site_update claims
 * install_busy, and a BusyRelease carried by the coroutine gives it back.
 */
#include "net/base/services.h"

#include "net/connection/net_texts.h"
#include "net/base/runtime.h"

namespace net {

namespace {
void launch(const NetServices& sv, const BackgroundTasks::StateTask& task, StateHandle s, RepaintHook hook) {
  if (!task) return;
  spawn_detached(sv.workers, task(std::move(s), std::move(hook)));
}
// Clears the single-flight flag when the download task ends, however it ends.
struct BusyRelease {
  // Shares ownership of the flag, so it still exists when a detached download outlives its caller.
  explicit BusyRelease(std::shared_ptr<std::atomic<bool>> b) : busy(std::move(b)) {}
  ~BusyRelease() { busy->store(false); }
  std::shared_ptr<std::atomic<bool>> busy;
};

// A free function, not a lambda: GCC 12 mishandles by-value parameters of
// lambda coroutines.
asio::awaitable<void> guarded_download(decltype(BackgroundTasks::download_update) body, StateHandle s, RepaintHook hook,
                                       UpdateInstaller installer, std::string url, std::uint64_t size, std::shared_ptr<BusyRelease> release) {
  // `body` and `release` are parameters held in this coroutine's frame, so both last until the
  // awaited download has finished or thrown.
  co_await body(std::move(s), std::move(hook), std::move(installer), std::move(url), size);
  (void)release;
}

}  // namespace

void spawn_lan_discovery(const NetServices& sv, StateHandle s, RepaintHook hook) { launch(sv, sv.tasks.scan_lan, std::move(s), std::move(hook)); }

void spawn_server_list_fetch(const NetServices& sv, StateHandle s, RepaintHook hook) {
  launch(sv, sv.tasks.fetch_server_list, std::move(s), std::move(hook));
}

void spawn_version_check(const NetServices& sv, StateHandle s, RepaintHook hook) {
  launch(sv, sv.tasks.fetch_version_info, std::move(s), std::move(hook));
}

bool spawn_site_update(const NetServices& sv, StateHandle s, RepaintHook hook, UpdateInstaller installer, std::string url,
                       std::uint64_t size) {
  // Tested before the flag is claimed: returning after the claim would leave it set with no
  // BusyRelease to clear it.
  if (!sv.tasks.download_update) return false;
  bool expected = false;
  // Of several simultaneous callers, one turns false into true and goes on; the others get false.
  if (!sv.install_busy->compare_exchange_strong(expected, true)) return false;
  spawn_detached(sv.workers, guarded_download(sv.tasks.download_update, std::move(s), std::move(hook), std::move(installer),
                                              std::move(url), size, std::make_shared<BusyRelease>(sv.install_busy)));
  return true;
}

void serve_install_update(const NetServices& sv, const StateHandle& s, const RepaintHook& hook, const UpdateInstaller& installer) {
  auto offer = update_offer(s);
  if (!offer || !sv.tasks.download_update) return;
  // The missing task was ruled out above, so false here means that a download is already running.
  if (!spawn_site_update(sv, s, hook, installer, std::move(offer->first), offer->second)) sv.write_log(texts::kLogInstallBusy);
}

}  // namespace net
