// talcli against the test server on loopback: two callers log in with the
// operator password and a token, join one channel by name and chat both
// ways (--say once joined, and a line typed on stdin); the server checks
// the password the Login carried; neither client's log (nor its output)
// holds the password or the token. Also: connections that fail (refused,
// unknown host, no answer) and say why, a join of a channel the server does
// not have, and a run whose stdin is at its end from the start, which still
// joins, says its text and uploads its file before it ends. Every process
// is stopped by its PID and every wait is bounded.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string random_hex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

// A scratch folder for one test, removed afterwards.
struct Scratch {
  fs::path root;
  Scratch() : root(fs::path(::testing::TempDir()) / fmt::format("talcli_e2e_{}_{}", ::getpid(), random_hex(4))) {
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path p = root / name;
    std::ofstream(p, std::ios::binary) << content << "\n";
    return p.string();
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads the child's JSON lines until one satisfies `want`; bounded in time.
std::optional<json> wait_json(e2e::ChildProcess& p, const std::function<bool(const json&)>& want,
                              std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 10'000; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = p.read_line(left);
    if (!line) return std::nullopt;
    json j = json::parse(*line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << *line;
    if (!j.is_discarded() && want(j)) return j;
  }
  return std::nullopt;
}

auto event_is(const char* name) {
  return [name](const json& j) { return j.value("event", "") == name; };
}

std::string all_lines(const e2e::ChildProcess& p) {
  std::string s;
  for (const auto& l : p.lines()) s += l + "\n";
  return s;
}

std::vector<std::string> talcli_args(const std::string& address, const std::string& nick, const fs::path& appdata,
                                     std::vector<std::string> extra) {
  std::vector<std::string> a{TAL_TALCLI_PATH, "--server", address, "--nick", nick, "--appdata", appdata.string()};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(Talcli, TwoClientsChatInOneChannel) {
  Scratch dir;
  const std::string admin_pass = "adm-" + random_hex(12);
  const std::string token = "tok-" + random_hex(16);
  const std::string pass_file = dir.file("admin-pass", admin_pass);
  const std::string token_file = dir.file("token", token);

  tal_test::TestServer srv({.voice = true, .time_limit_s = 60, .channels = "Лобби,Штаб,Тыл", .extra = {"--admin-pass-file", pass_file}});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();
  const std::vector<std::string> secrets{"--admin-pass-file", pass_file, "--token-file", token_file};

  auto args_a = talcli_args(address, "Алиса", dir.root / "a", {"--join", "Штаб", "--seconds", "40"});
  args_a.insert(args_a.end(), secrets.begin(), secrets.end());
  e2e::ChildProcess a(args_a);
  ASSERT_TRUE(a.started());
  auto start = wait_json(a, event_is("start"));
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["admin_pass"], true);
  EXPECT_EQ((*start)["token"], true);
  ASSERT_TRUE(wait_json(a, [](const json& j) { return j.value("event", "") == "status" && j["status"] == "connected"; }))
      << all_lines(a);
  auto channels = wait_json(a, event_is("channels"));
  ASSERT_TRUE(channels);
  EXPECT_EQ((*channels)["channels"][1]["name"], "Штаб");
  auto joined = wait_json(a, [](const json& j) { return j.value("event", "") == "channel" && j["name"] == "Штаб"; });
  ASSERT_TRUE(joined) << all_lines(a);
  EXPECT_EQ((*joined)["channel_id"], 2);

  // B joins and says its text once there; A prints it with B as the sender.
  const std::string hello_b = "Я на месте \xF0\x9F\x91\x8B «Штаб»";
  auto args_b = talcli_args(address, "Борис", dir.root / "b", {"--join", "Штаб", "--say", hello_b, "--seconds", "12"});
  args_b.insert(args_b.end(), secrets.begin(), secrets.end());
  e2e::ChildProcess b(args_b);
  ASSERT_TRUE(b.started());
  auto from_b = wait_json(a, [](const json& j) { return j.value("event", "") == "chat" && !j["system"].get<bool>(); });
  ASSERT_TRUE(from_b) << all_lines(a) << "\n--- B:\n" << all_lines(b);
  EXPECT_EQ((*from_b)["nick"], "Борис");
  EXPECT_EQ((*from_b)["text"], hello_b);
  EXPECT_EQ((*from_b)["channel_id"], 2);
  // Both were listed as members of the channel before B's text came (the
  // server lists the channel's members when B joins).
  auto members = [](const json& j) {
    if (j.value("event", "") != "members") return false;
    std::set<std::string> nicks;
    for (const auto& m : j["members"]) nicks.insert(m["nick"].get<std::string>());
    return nicks == std::set<std::string>{"Алиса", "Борис"};
  };
  EXPECT_TRUE(std::any_of(a.lines().begin(), a.lines().end(),
                          [&](const std::string& l) { return members(json::parse(l, nullptr, false)); }))
      << all_lines(a);

  // A types a line on stdin; B prints it with A as the sender.
  const std::string hello_a = "Привет, Борис! \"кавычки\" и \\ слэш";
  ASSERT_TRUE(a.write_line(hello_a));
  auto from_a = wait_json(b, [&](const json& j) { return j.value("event", "") == "chat" && j.value("nick", "") == "Алиса"; });
  ASSERT_TRUE(from_a) << all_lines(b);
  EXPECT_EQ((*from_a)["text"], hello_a);
  EXPECT_EQ((*from_a)["channel_id"], 2);

  // The server received the operator password in both Logins.
  EXPECT_EQ(srv.wait_for("ADMIN-PASS "), "ADMIN-PASS ok");
  EXPECT_EQ(srv.wait_for("ADMIN-PASS "), "ADMIN-PASS ok");

  // A leaves on "/quit", B at the end of its --seconds; both cleanly.
  ASSERT_TRUE(a.write_line("/quit"));
  auto exit_a = wait_json(a, event_is("exit"));
  ASSERT_TRUE(exit_a);
  EXPECT_EQ((*exit_a)["code"], 0);
  EXPECT_EQ(a.wait_exit(10s), 0);
  auto exit_b = wait_json(b, event_is("exit"), 25s);
  ASSERT_TRUE(exit_b) << all_lines(b);
  EXPECT_EQ((*exit_b)["code"], 0);
  EXPECT_EQ(b.wait_exit(10s), 0);

  // Neither client's log nor output holds a secret; the logs are there.
  for (const char* who : {"a", "b"}) {
    SCOPED_TRACE(who);
    const std::string log = read_all(dir.root / who / "TALVORIN" / "client.log");
    EXPECT_NE(log.find(fmt::format("[net] подключаюсь к {}", address)), std::string::npos) << log;
    EXPECT_EQ(log.find(admin_pass), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
  }
  for (const e2e::ChildProcess* p : {&a, &b}) {
    const std::string out = all_lines(*p);
    EXPECT_EQ(out.find(admin_pass), std::string::npos);
    EXPECT_EQ(out.find(token), std::string::npos);
  }
  srv.stop();
}

// A port that was free a moment ago and has no listener, and a socket
// that listens but never accepts (the connect succeeds, the handshake
// never comes).
std::uint16_t loopback_port(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST(Talcli, AFailedConnectionEndsWithAnErrorLineThatSaysWhy) {
  int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(closed, 0);
  const std::uint16_t refused_port = loopback_port(closed);
  ::close(closed);
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  const std::uint16_t silent_port = loopback_port(silent);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_NE(refused_port, 0);
  ASSERT_NE(silent_port, 0);

  struct Case {
    const char* name;
    std::string address;
    std::vector<std::string> reason_has;  // one of them, in Russian: the resolver's and socket's English never shows
  };
  const Case cases[] = {
      {"refused", fmt::format("127.0.0.1:{}", refused_port), {"сервер отказал в подключении (порт закрыт)"}},
      // .invalid never resolves (RFC 6761); without a name server here the
      // resolver may say "try again" instead of "not found".
      {"unknown host", "no-such-host.invalid:7001", {"сервер с таким именем не найден", "нет ответа — имя сервера не удалось проверить"}},
      {"no answer", fmt::format("127.0.0.1:{}", silent_port), {"таймаут подключения"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    e2e::ChildProcess p(talcli_args(c.address, "Вася", dir.root, {"--seconds", "40"}));
    auto err = wait_json(p, event_is("error"), 30s);
    ASSERT_TRUE(err) << all_lines(p);
    const std::string text = (*err)["text"];
    EXPECT_EQ(text.rfind("не удалось подключиться к серверу: ", 0), 0u) << text;
    const std::string reason = (*err).value("reason", "");
    bool named = false;
    for (const auto& want : c.reason_has) named = named || (text.find(want) != std::string::npos && reason.find(want) != std::string::npos);
    EXPECT_TRUE(named) << (*err).dump();
    for (const char* english : {"Connection", "refused", "Host", "found", "try again"})
      EXPECT_EQ(text.find(english), std::string::npos) << text;
    auto ex = wait_json(p, event_is("exit"));
    ASSERT_TRUE(ex);
    EXPECT_EQ((*ex)["code"], 1);
    EXPECT_EQ(p.wait_exit(10s), 1);
  }
  ::close(silent);
}

// Called bare, the real program answers with its usage and exit code 2 and
// connects nowhere (it used to try the settings' last server and end with 0).
TEST(Talcli, NoArgumentsIsAUsageError) {
  e2e::ChildProcess p({TAL_TALCLI_PATH});
  auto err = wait_json(p, event_is("error"), 10s);
  ASSERT_TRUE(err) << all_lines(p);
  EXPECT_EQ((*err)["text"], "нет параметров");
  EXPECT_EQ(p.wait_exit(10s), 2);
  for (const auto& line : p.lines()) EXPECT_EQ(line.find("\"start\""), std::string::npos) << line;
}

// Standard input at its end from the start, no --seconds: the join, the
// text and the upload are all carried out before the run ends. The server
// runs with its default transport, which talcli speaks.
TEST(Talcli, WithInputAtItsEndTheJoinTextAndUploadAreCarriedOutFirst) {
  Scratch dir;
  tal_test::TestServer srv({.transport = "", .voice = true, .time_limit_s = 60, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();

  e2e::ChildProcess b(talcli_args(address, "Борис", dir.root / "b", {"--join", "Штаб", "--seconds", "45"}));
  ASSERT_TRUE(wait_json(b, [](const json& j) { return j.value("event", "") == "channel" && j["name"] == "Штаб"; }))
      << all_lines(b);

  const std::string text = "сообщение при закрытом вводе \xF0\x9F\x93\xAE";
  const std::string file = dir.file("отчёт.txt", "строка отчёта");
  e2e::ChildProcess a(talcli_args(address, "Алиса", dir.root / "a", {"--join", "Штаб", "--say", text, "--send-file", file}));
  ASSERT_TRUE(a.started());
  a.close_input();

  auto got = wait_json(b, [](const json& j) { return j.value("event", "") == "chat" && j.value("nick", "") == "Алиса"; }, 20s);
  ASSERT_TRUE(got) << all_lines(b) << "\n--- A:\n" << all_lines(a);
  EXPECT_EQ((*got)["text"], text);
  EXPECT_EQ((*got)["channel_id"], 2);
  auto uploaded = srv.wait_for("UPLOADED ", 20s);
  ASSERT_TRUE(uploaded);
  EXPECT_NE(uploaded->find(" hash=ok "), std::string::npos) << *uploaded;

  auto ex = wait_json(a, event_is("exit"), 30s);
  ASSERT_TRUE(ex) << all_lines(a);
  EXPECT_EQ((*ex)["code"], 0) << all_lines(a);
  EXPECT_EQ(a.wait_exit(10s), 0);
  // A saw its own text and its file come back before it ended.
  const std::string out_a = all_lines(a);
  EXPECT_NE(out_a.find("\"file\":{"), std::string::npos) << out_a;
  // Both sessions went through Noise NN, the server's default.
  EXPECT_EQ(std::count(srv.lines().begin(), srv.lines().end(), "HANDSHAKE nn"), 2) << all_lines(srv);
  b.stop();
  srv.stop();
}

// "/download ID PATH": a file sent through the server comes back byte for
// byte at the path given.
TEST(Talcli, DownloadSavesASentFileAtThePathGiven) {
  Scratch dir;
  fs::create_directories(dir.root / "store");
  tal_test::TestServer srv({.transport = "", .voice = true, .time_limit_s = 60, .channels = "Лобби,Штаб", .extra = {"--upload-dir", (dir.root / "store").string()}});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>((i * 7) & 0xff);
  const std::string file = dir.file("данные.bin", content);
  e2e::ChildProcess a(talcli_args(address, "Алиса", dir.root / "a", {"--join", "Штаб", "--seconds", "45"}));
  ASSERT_TRUE(wait_json(a, [](const json& j) { return j.value("event", "") == "channel" && j["name"] == "Штаб"; }))
      << all_lines(a);
  ASSERT_TRUE(a.write_line("/send-file " + file));
  auto uploaded = srv.wait_for("UPLOADED ", 20s);
  ASSERT_TRUE(uploaded);
  const auto at = uploaded->find(" file=");
  ASSERT_NE(at, std::string::npos);
  const std::string id = uploaded->substr(at + 6, uploaded->find(' ', at + 6) - at - 6);
  const fs::path out = dir.root / "выход" / "копия.bin";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(a.write_line("/download " + id + " " + out.string()));
  EXPECT_TRUE(tal_test::eventually("the downloaded copy equal to the file", [&] {
    return fs::exists(out) && read_all(out) == read_all(file);
  }, 10s, 50ms)) << all_lines(a) << "\n--- server:\n" << all_lines(srv);
  EXPECT_TRUE(srv.wait_for("SENT file id=" + id, 5s));
  ASSERT_TRUE(a.write_line("/quit"));
  a.wait_exit(10s);
  srv.stop();
}

TEST(Talcli, UnknownChannelEndsWithJoinDenied) {
  Scratch dir;
  tal_test::TestServer srv({.voice = true, .time_limit_s = 30, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(srv.listening());
  e2e::ChildProcess c(talcli_args(srv.address(), "Вася", dir.root, {"--join", "Тайная", "--say", "не дойдёт",
                                                                                          "--seconds", "30"}));
  auto denied = wait_json(c, event_is("join_denied"));
  ASSERT_TRUE(denied) << all_lines(c);
  EXPECT_EQ((*denied)["reason"], "нет такого канала");
  auto ex = wait_json(c, event_is("exit"));
  ASSERT_TRUE(ex);
  EXPECT_EQ((*ex)["code"], 3);
  EXPECT_EQ(c.wait_exit(10s), 3);
  // The text meant for the channel was never sent.
  EXPECT_EQ(all_lines(c).find("\"say\""), std::string::npos);
  EXPECT_TRUE(srv.wait_for("JOIN-DENIED "));
  srv.stop();
}

// Push-to-talk held while the microphone plays: the connection loop lets go
// of the key when a session ends, and talcli presses it again once the next
// session is back in the channel, so the voice goes on after a reconnect.
// The server ends the connection as a lost network would ("drop").
TEST(Talcli, PushToTalkIsPressedAgainAfterAReconnect) {
  Scratch dir;
  tal_test::TestServer srv({.transport = "", .voice = true, .time_limit_s = 60, .channels = "Лобби"});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();
  e2e::ChildProcess a(talcli_args(address, "Алиса", dir.root / "a", {"--join", "Лобби", "--tone", "440", "--seconds", "45"}));
  ASSERT_TRUE(wait_json(a, event_is("voice_start"), 20s)) << all_lines(a);
  auto voice = srv.wait_for("VOICE user=", 15s);
  ASSERT_TRUE(voice) << "no voice before the drop";
  const std::string user = voice->substr(11, voice->find(' ', 11) - 11);
  ASSERT_TRUE(srv.write_line("drop " + user));
  ASSERT_TRUE(srv.wait_for("DROPPED user=" + user, 10s));
  // Back in the channel on a new session.
  ASSERT_TRUE(wait_json(a, [](const json& j) { return j.value("event", "") == "channel"; }, 30s)) << all_lines(a);
  // Past any packet still in flight from the first session (what the
  // server printed in the next second and a half is skipped): a new one.
  const auto skip_until = std::chrono::steady_clock::now() + 1500ms;
  for (int i = 0; i < 100'000; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(skip_until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !srv.read_line(left)) break;
  }
  EXPECT_TRUE(srv.wait_for("VOICE user=", 15s)) << "no voice after the reconnect";
  // And talcli says it pressed the key again (read so far, or still to come).
  const bool said = all_lines(a).find(R"("event":"voice_key_again")") != std::string::npos ||
                    wait_json(a, event_is("voice_key_again"), 5s).has_value();
  EXPECT_TRUE(said) << all_lines(a);
  a.stop();
}

}  // namespace
