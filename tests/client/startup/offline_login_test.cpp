// The offline screen, the server picker and the login screen of the real
// program under its own Xvfb and openbox: a server refusing the protocol
// gives the red line, the download button and the picker; a second server's
// address typed into the picker and "Подключиться" clicked (targets from
// TAL_UI_ITEMS) reach that server; its login screen's site button shows the
// offer's code and the page is handed once to the `xdg-open` first on PATH;
// the e-mail buttons stay shut on this foreign host, and the client log
// keeps no password. Every child is stopped by its own PID.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "program_fixture.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

class OfflineLogin : public Program {
 protected:
  std::unique_ptr<tal_test::TestServer> serve(std::vector<std::string> extra) {
    return std::make_unique<tal_test::TestServer>(
        tal_test::TestServerOptions{.time_limit_s = 120, .channels = "Лобби,Штаб", .extra = std::move(extra)});
  }
  static std::string port_of(tal_test::TestServer& server) { return server.port(); }
  // Pixels of the danger red (255, 77, 94) inside an item's rectangle of a
  // screenshot.
  long red_pixels(const std::filesystem::path& png, const UiItem& r) {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\n"
                          "im = Image.open(sys.argv[1]).convert('RGB')\n"
                          "x0, y0, x1, y1 = (int(float(v)) for v in sys.argv[2:6])\n"
                          "n = sum(1 for p in im.crop((x0, y0, x1, y1)).getdata()\n"
                          "        if p[0] > 200 and 40 < p[1] < 120 and 50 < p[2] < 140)\n"
                          "print(n)\n",
                          png.string(), std::to_string(r.x0), std::to_string(r.y0), std::to_string(r.x1), std::to_string(r.y1)});
    return rc == 0 ? std::stol(out) : -1;
  }
};

TEST_F(OfflineLogin, RefusedProtocolThenPickerToASecondServerThenSiteLoginOnceAndNoEmailOnAForeignHost) {
  const std::string reason = "Устаревшая версия протокола: обнови клиент";
  auto refusing = serve({"--reject", reason});
  const std::string port_a = port_of(*refusing);
  ASSERT_FALSE(port_a.empty());
  auto second = serve({});
  const std::string port_b = port_of(*second);
  ASSERT_FALSE(port_b.empty());

  // The browser: a stand-in first on PATH that records each page it gets.
  const auto bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto opened = dir_.path() / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  EnvOverride path{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};

  settings_with_server("127.0.0.1:" + port_a);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };

  // 1. Refused: the red line with the server's reason, the download button
  // first, and the picker shown at once (so no "Сменить сервер…").
  ASSERT_TRUE(refusing->wait_for("LOGIN ", 30s));
  ASSERT_TRUE(eventually([&] { return has("conn_status") && has("download_update") && has("server_picker"); }, 30s)) << log();
  EXPECT_FALSE(has("change_server"));
  {
    const auto items = read_items(items_file);
    EXPECT_LT(items.at("download_update").y0, items.at("retry").y0) << "the download button comes first";
    const auto shot = dir_.path() / "refused.png";
    ASSERT_TRUE(screenshot(id, shot));
    if (const char* keep = std::getenv("TAL_KEEP_PNG")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    const UiItem& line = items.at("conn_status");
    EXPECT_GT(red_pixels(shot, line), 30) << "the status line is drawn in danger red; its rectangle " << line.x0 << "," << line.y0
                                          << " – " << line.x1 << "," << line.y1;
  }

  // 2. The second server's address typed over the old one; "Подключиться".
  ASSERT_TRUE(retype_item(id, items_file, "server_address", "127.0.0.1:" + port_b));
  ASSERT_TRUE(click_item(id, items_file, "connect"));
  ASSERT_TRUE(second->wait_for("LOGIN ", 30s)) << log();

  // 3. Connected without an account: the login screen on this foreign host.
  ASSERT_TRUE(eventually([&] { return has("site_login") && has("foreign_host_line"); }, 30s)) << log();
  EXPECT_FALSE(has("offer_code"));
  ASSERT_TRUE(click_item(id, items_file, "site_login"));
  ASSERT_TRUE(second->wait_for("RECV BeginSiteLogin", 15s)) << log();
  EXPECT_TRUE(eventually([&] { return has("offer_code") && has("offer_reopen"); }, 15s));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened) && !slurp(opened).empty(); }, 15s)) << log();
  // A measurement window: 1.5 s more frames, in which the page is not handed over again.
  std::this_thread::sleep_for(1500ms);
  const std::string pages = slurp(opened);
  EXPECT_TRUE(std::regex_match(pages, std::regex(R"(https://talvorin\.example/login/tv\?c=[A-Z2-9]{4}-[A-Z2-9]{4}\n)"))) << pages;

  // 4. E-mail and password typed in; "ВОЙТИ" stays shut: nothing reaches
  // the server.
  const std::string password = "Secret-8642-pass";
  // Each click waits until the entry shows it has the focus, each text
  // until the entry shows it.
  ASSERT_TRUE(retype_item(id, items_file, "login_email", "anna@mail.test"));
  ASSERT_TRUE(retype_item(id, items_file, "login_password", password));
  EXPECT_FALSE(has("short_password")) << "16 characters are long enough";
  ASSERT_TRUE(click_item(id, items_file, "email_login"));
  ASSERT_TRUE(click_item(id, items_file, "email_register"));
  EXPECT_FALSE(second->wait_for("RECV Auth", 2s)) << "no e-mail login to a foreign host";
  EXPECT_TRUE(has("foreign_host_line"));
  EXPECT_EQ(log().find(password), std::string::npos) << log();
  EXPECT_EQ(slurp(data() / "settings.json").find(password), std::string::npos);
  refusing->stop();
  second->stop();
}

}  // namespace
