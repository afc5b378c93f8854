// The program and the server address, end to end: an address that cannot
// be one, typed into the picker, is refused with the Russian reason on the
// screen and changes no file; a user's server that nobody answers on is
// left for the main server with a notice naming both, which stays over
// frames and attempts until a connection succeeds, and whose button brings
// the user's own server back once it answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;

// A loopback port nobody listens on: bound once to learn a free number,
// then closed again.
std::string closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::string port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = std::to_string(ntohs(a.sin_port));
  ::close(fd);
  return port;
}

// The client log's lines holding `part`.
std::vector<std::string> log_lines_with(const std::string& log, const std::string& part) {
  std::vector<std::string> out;
  std::stringstream ss(log);
  for (std::string l; std::getline(ss, l);)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

TEST_F(Program, ARefusedAddressInThePickerIsSaidAndChangesNoFile) {
  const std::string port = closed_loopback_port();
  ASSERT_FALSE(port.empty());
  settings_with_server("127.0.0.1:" + port);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };

  // Nobody answers: after two refused attempts the program moves to the
  // main server and says so on the offline screen, whose notice and
  // "Вернуться на …" button push everything below them down. The clicks
  // wait for that last change of the layout: one aimed before it can land
  // on "Вернуться на …", whose connect hides the picker again.
  ASSERT_TRUE(eventually("the failover notice", [&] { return has("failover_line") && has("back_to_own"); }, 30s))
      << slurp(items_file) << log();
  // "Сменить сервер…" at rest, clicked again until the picker shows (a
  // click in a frame that still moves it can miss).
  for (int i = 0; i < 5 && !has("server_picker"); ++i) {
    ASSERT_TRUE(item_settled(items_file, "change_server")) << slurp(items_file) << log();
    ASSERT_TRUE(click_item(id, items_file, "change_server"));
    eventually([&] { return has("server_picker"); }, 3s);
  }
  ASSERT_TRUE(eventually([&] { return has("server_picker") && has("server_address"); }, 15s)) << log();
  // The picker's first frames place it: its field and button at rest.
  ASSERT_TRUE(item_settled(items_file, "server_address")) << slurp(items_file);
  // The program's own saves at start are behind it: its connect wrote the file once.
  ASSERT_TRUE(eventually([&] { return log().find("[net] подключаюсь к 127.0.0.1:" + port) != std::string::npos; }, 15s));
  const auto settings_file = data() / "settings.json";
  // Written and left alone: the same bytes on two looks half a second apart.
  {
    std::optional<std::string> last;
    tal_test::eventually("settings.json at rest", [&] {
      if (!std::filesystem::exists(settings_file)) return false;
      const std::string now = slurp(settings_file);
      const bool same = last == now;
      last = now;
      return same;
    }, 15s, 500ms);
  }
  ASSERT_TRUE(std::filesystem::exists(settings_file)) << settings_file;
  const std::string before = slurp(settings_file);
  const auto written_before = std::filesystem::last_write_time(settings_file);

  ASSERT_TRUE(retype_item(id, items_file, "server_address", "127.0.0.1:99999")) << slurp(items_file) << log();
  ASSERT_TRUE(click_item(id, items_file, "connect")) << slurp(items_file) << log();
  ASSERT_TRUE(eventually([&] { return has("address_error"); }, 10s)) << slurp(items_file) << log();
  // No click went astray: nothing took the program from the main server
  // back to the user's ("Вернуться на …" was never hit).
  {
    const auto moved = log_lines_with(log(), "недоступен после 2 попыток — перехожу на ");
    ASSERT_FALSE(moved.empty()) << log();
    const std::string main_server = moved[0].substr(moved[0].rfind(' ') + 1);
    EXPECT_TRUE(log_lines_with(log(), "область настроек каналов: " + main_server + " → 127.0.0.1:" + port).empty()) << log();
  }
  const auto refused = log_lines_with(log(), "[app] адрес сервера не принят: ");
  ASSERT_EQ(refused.size(), 1u) << log();
  EXPECT_TRUE(refused[0].ends_with("[app] адрес сервера не принят: порт сервера должен быть от 1 до 65535")) << refused[0];
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) EXPECT_TRUE(screenshot(id, std::string(keep) + ".refused-address.png"));

  // More frames and the reconnect attempts of the old address go on: the
  // refused one is never tried and the file stays as it was, byte for byte.
  // A measurement window: two seconds of them.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(has("address_error")) << "the reason stays under the field";
  for (const auto& l : log_lines_with(log(), "99999")) EXPECT_EQ(l.find("[net]"), std::string::npos) << l;
  EXPECT_EQ(slurp(settings_file), before);
  EXPECT_EQ(std::filesystem::last_write_time(settings_file), written_before);
  EXPECT_EQ(state::Settings::load().last_server, "127.0.0.1:" + port);
}

// The main server is a build setting (the service's own host, port 7001)
// that a test cannot point at a loopback server: the failover here goes to
// a main server that does not answer, and the success that ends the notice
// is the user's own server coming back, reached with the notice's button.
TEST_F(Program, AFailoverIsShownUntilTheNextSuccessWithTheWayBack) {
  const std::string port = closed_loopback_port();
  ASSERT_FALSE(port.empty());
  const std::string own = "127.0.0.1:" + port;
  settings_with_server(own);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };

  // Two refused attempts: the move to the main server, logged with both names.
  ASSERT_TRUE(eventually([&] { return log().find("[net] " + own + " недоступен после 2 попыток — перехожу на ") != std::string::npos; },
                         30s))
      << log();
  ASSERT_TRUE(eventually([&] { return has("failover_line") && has("back_to_own"); }, 10s)) << log();
  const std::string main_server = [&] {
    const auto l = log_lines_with(log(), "недоступен после 2 попыток — перехожу на ");
    return l.empty() ? std::string() : l[0].substr(l[0].rfind(' ') + 1);
  }();
  ASSERT_FALSE(main_server.empty());
  EXPECT_NE(main_server, own);
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) EXPECT_TRUE(screenshot(id, std::string(keep) + ".failover.png"));

  // The notice stays over frames and over the main server's own failed
  // attempts: sampled for some seconds, it is there every time.
  const auto attempts_at = [&] { return log_lines_with(log(), "[net] подключаюсь к " + main_server).size(); };
  const std::size_t first_attempts = attempts_at();
  EXPECT_GE(first_attempts, 1u);
  int samples = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && (samples < 20 || attempts_at() < first_attempts + 2)) {
    const auto items = read_items(items_file);
    if (items.count("conn_status")) {  // a frame of the offline screen was written
      EXPECT_TRUE(items.count("failover_line")) << "sample " << samples;
      EXPECT_TRUE(items.count("back_to_own")) << "sample " << samples;
      ++samples;
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(samples, 20);
  EXPECT_GE(attempts_at(), first_attempts + 2) << "the main server was tried again meanwhile\n" << log();

  // The user's server answers again; one click on "Вернуться на …" reaches
  // it, and the success ends the notice.
  tal_test::TestServer server({.time_limit_s = 120, .channels = "Лобби", .port = port});
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(click_item(id, items_file, "back_to_own"));
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  ASSERT_TRUE(eventually([&] { return !has("failover_line") && !has("back_to_own") && has("site_login"); }, 30s)) << log();
  EXPECT_EQ(state::Settings::load().last_server, own);
  server.stop();
}

}  // namespace
