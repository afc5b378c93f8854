// The tray thread against a tray host of the test's own: a private
// dbus-daemon and a StatusNotifierWatcher plus probing host written with
// dbus-python (another D-Bus implementation than ours), all stopped by PID.

#include "tray/tray_thread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "child_process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tray::ViewportCommand;

// Records the viewport commands, and whether quit was already requested when
// the close command came.
struct Viewport {
  // Held by the sink and by wait_for, as commands may arrive on the tray thread while the test
  // polls. quit_before_close is written under the same lock before Close is pushed, so a test that
  // has received Close through wait_for sees the flag as well.
  std::mutex mutex;
  std::vector<ViewportCommand> got;
  bool quit_before_close = false;
  // Shared with TrayStart::quit_requested through params(), so the value loaded at Close is the
  // one the tray side has set by then.
  std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
  tray::ViewportSink sink() {
    // The closure keeps a bare pointer to this Viewport, which must outlive the tray thread. The
    // tests declare the Viewport before the handle, so the handle is destroyed first.
    return [this](ViewportCommand c) {
      std::lock_guard lock(mutex);
      if (c == ViewportCommand::Close) quit_before_close = quit->load();
      got.push_back(c);
    };
  }
  // Polls up to 100 times at 50 ms, about 5 s. It returns the whole list, so surplus commands show
  // up in the caller's comparison, and on a timeout the caller gets whatever has come.
  std::vector<ViewportCommand> wait_for(std::size_t n) {
    for (int i = 0; i < 100; ++i) {
      {
        // The inner scope drops the lock before the sleep; holding it would block the sink for the
        // whole pause.
        std::lock_guard lock(mutex);
        if (got.size() >= n) return got;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard lock(mutex);
    return got;
  }
};

class TrayThread : public ::testing::Test {
 protected:
  // appdata_ takes its value from scratch_, so scratch_ has to stay the earlier member. APPDATA
  // points into the scratch directory, which is where log() looks for client.log.
  TrayThread() : appdata_("APPDATA", scratch_.path().string()) {
    fs::create_directories(scratch_.path() / "TALVORIN");
  }
  std::string log() const { return tal_test::read_file(scratch_.path() / "TALVORIN" / "client.log"); }
  fs::path script() const { return tal_test::source_dir() / "tests/client/tray/sni_host.py"; }

  // A private session bus; its address, empty when it did not come up.
  std::string start_bus() {
    // --nofork keeps the daemon as the direct child, so the process held in bus_ is the bus
    // itself. --print-address=1 writes the address to standard output, where read_line picks it
    // up.
    bus_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
        "--address=unix:path=" + (scratch_.path() / "bus").string()});
    auto line = bus_->read_line(std::chrono::seconds(10));
    return line.value_or("");
  }

  tray::TrayStart params(Viewport& v, std::shared_ptr<std::atomic<bool>> ready) {
    tray::TrayStart p;
    p.width = p.height = 16;
    // Four bytes a pixel in R, G, B, A order: 16 × 16 × 4 = 1024 bytes, the count the probe
    // reports back.
    for (int i = 0; i < 16 * 16; ++i) p.rgba.insert(p.rgba.end(), {255, 0, 0, 255});  // opaque red
    p.viewport = v.sink();
    p.quit_requested = v.quit;
    p.tray_ready = std::move(ready);
    return p;
  }

  // Members are destroyed in reverse order: the bus goes first, then APPDATA is restored, and the
  // directory holding the bus socket and the log goes last.
  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride appdata_;
  std::unique_ptr<e2e::ChildProcess> bus_;
};

// Waits up to 200 × 50 ms, about 10 s. The closing load decides the result, so a flag raised
// during the last sleep still counts.
bool wait_true(const std::atomic<bool>& flag) {
  for (int i = 0; i < 200 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return flag.load();
}

TEST_F(TrayThread, AHostSeesTheIconAndItsMenuAndItsClicksComeBack) {
  const std::string address = start_bus();
  ASSERT_FALSE(address.empty());
  e2e::ChildProcess watcher({"/usr/bin/python3", script().string(), "watcher", address});
  // The watcher has to be up before tray::start, or the icon would find no host to register with.
  ASSERT_TRUE(watcher.wait_for("ready").has_value());
  tal_test::EnvOverride bus_env("DBUS_SESSION_BUS_ADDRESS", address);

  Viewport v;
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto handle = tray::start(params(v, ready));
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(wait_true(*ready));
  auto registered = watcher.wait_for("registered ");
  ASSERT_TRUE(registered.has_value());
  // What follows the prefix is the item's bus name, which the probe needs as an argument to find
  // the icon.
  const std::string service = registered->substr(std::string("registered ").size());
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

  e2e::ChildProcess probe({"/usr/bin/python3", script().string(), "probe", address, service});
  auto line = probe.read_line(std::chrono::seconds(15));
  ASSERT_TRUE(line.has_value());
  // With exceptions off, malformed output gives a discarded value; the is_object check then fails
  // and prints the line instead of the parser throwing.
  const auto doc = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << *line;
  EXPECT_EQ(doc["title"], "Ладакс");
  EXPECT_EQ(doc["tooltip"], "Ладакс");
  EXPECT_EQ(doc["version"], 3);
  EXPECT_EQ(doc["icon"], nlohmann::json::parse("[16, 16, 1024, [255, 255, 0, 0]]"));  // ARGB, network order
  ASSERT_EQ(doc["items"].size(), 3u);
  EXPECT_EQ(doc["items"][0]["label"], "Показать «Ладакс»");
  EXPECT_EQ(doc["items"][1]["type"], "separator");
  EXPECT_EQ(doc["items"][2]["label"], "Выход");
  EXPECT_TRUE(probe.wait_for("done", std::chrono::seconds(15)).has_value());

  // Showing the window gives Visible, Restore, Focus, and quitting gives Close. The exact
  // comparison also fixes the order.
  const auto got = v.wait_for(4);
  EXPECT_EQ(got, (std::vector<ViewportCommand>{ViewportCommand::Visible, ViewportCommand::Restore,
                                               ViewportCommand::Focus, ViewportCommand::Close}));
  EXPECT_TRUE(v.quit->load());
  EXPECT_TRUE(v.quit_before_close);
  handle->stop();
  EXPECT_TRUE(ready->load());  // never cleared
}

TEST_F(TrayThread, WithoutATrayHostThereIsNoIconAndClosingQuits) {
  const std::string address = start_bus();
  ASSERT_FALSE(address.empty());
  e2e::ChildProcess watcher({"/usr/bin/python3", script().string(), "watcher", address, "nohost"});
  ASSERT_TRUE(watcher.wait_for("ready").has_value());
  tal_test::EnvOverride bus_env("DBUS_SESSION_BUS_ADDRESS", address);
  Viewport v;
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto handle = tray::start(params(v, ready));
  ASSERT_NE(handle, nullptr);
  // Because stop() joins, the flag and the log are final afterwards and need no polling.
  handle->stop();  // joins: the thread has ended or ends now
  EXPECT_FALSE(ready->load());
  EXPECT_NE(log().find("[tray] иконка трея не создана: "), std::string::npos) << log();
}

TEST_F(TrayThread, WithoutASessionBusThereIsNoIcon) {
  // start_bus() is not called here, so nothing listens at this path and the connection itself
  // fails.
  tal_test::EnvOverride bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch_.path() / "no-bus").string());
  Viewport v;
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto handle = tray::start(params(v, ready));
  ASSERT_NE(handle, nullptr);
  handle->stop();
  EXPECT_FALSE(ready->load());
  EXPECT_NE(log().find("[tray] иконка трея не создана: "), std::string::npos) << log();
}

TEST_F(TrayThread, APictureThatIsNoIconIsLogged) {
  Viewport v;
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto p = params(v, ready);
  // Ten bytes no longer match the 16 × 16 size still given, which needs 1024.
  p.rgba.resize(10);
  bool factory_called = false;
  // Stands in for the platform's icon factory. It writes a local through a reference on the tray
  // side, so the test reads factory_called only after stop() has joined.
  p.make = [&](platform::TrayIconDesc, platform::TrayEvents)
      -> tl::expected<std::unique_ptr<platform::TrayIcon>, platform::PlatformError> {
    factory_called = true;
    return tl::unexpected(platform::PlatformError{platform::PlatformError::Code::TrayUnavailable, "x"});
  };
  auto handle = tray::start(std::move(p));
  ASSERT_NE(handle, nullptr);
  handle->stop();
  EXPECT_FALSE(factory_called);
  EXPECT_FALSE(ready->load());
  EXPECT_NE(log().find("[tray] не удалось создать иконку трея"), std::string::npos);
}

TEST(TrayEvents, MenuAndIconHandlers) {
  struct Case {
    const char* what;
    // Both handlers fit one signature: the icon rows ignore the quit flag, since on_icon_event
    // takes none, and so expect it to stay false.
    std::function<void(const tray::ViewportSink&, std::atomic<bool>&)> run;
    std::vector<ViewportCommand> sent;
    bool quit;
  } cases[] = {
      {"show", [](auto& s, auto& q) { tray::on_menu_event(s, q, "show"); },
       {ViewportCommand::Visible, ViewportCommand::Restore, ViewportCommand::Focus}, false},
      {"quit", [](auto& s, auto& q) { tray::on_menu_event(s, q, "quit"); }, {ViewportCommand::Close}, true},
      {"unknown id", [](auto& s, auto& q) { tray::on_menu_event(s, q, "other"); }, {}, false},
      {"left click", [](auto& s, auto&) { tray::on_icon_event(s, platform::TrayIconEvent::Activate); },
       {ViewportCommand::Visible, ViewportCommand::Restore, ViewportCommand::Focus}, false},
      {"right click", [](auto& s, auto&) { tray::on_icon_event(s, platform::TrayIconEvent::ContextMenu); }, {}, false},
      {"middle click", [](auto& s, auto&) { tray::on_icon_event(s, platform::TrayIconEvent::SecondaryActivate); }, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ViewportCommand> got;
    std::atomic<bool> quit{false};
    tray::ViewportSink sink = [&](ViewportCommand v) { got.push_back(v); };
    c.run(sink, quit);
    EXPECT_EQ(got, c.sent);
    EXPECT_EQ(quit.load(), c.quit);
  }
}

}  // namespace
