// The command lines of talcli and the test server, run as the real
// programs: what each refuses (exit code 2, a message naming the option on
// standard error, nothing started), the goals a run did not reach (talcli:
// exit code 1 when it never logged in), and the edges each takes. Every
// child is waited for with a bound and killed by its PID if it overstays.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_server.h"
#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

struct ToolCase {
  const char* name;
  std::vector<std::string> args;  // after the program
  int status;
  std::string err_has;  // on standard error
};

void run_table(const std::string& program, const std::vector<ToolCase>& cases, const tal_test::ScratchDir& dir) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = tal_test::run_command(argv, dir.path(), {}, 30s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

// A loopback socket bound to a port the kernel chose; with `listen` it
// takes connections into its backlog and never answers them.
struct LoopbackPort {
  int fd = -1;
  int port = 0;
  explicit LoopbackPort(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listen && ::listen(fd, 8) != 0))
      return;
    port = ntohs(a.sin_port);
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Runs that reach no login: talcli says so and ends with 1, whether its
// input ends at once, a time bound ends it or the server never answers.
TEST(ToolArguments, TalcliThatNeverLogsInExitsOne) {
  tal_test::ScratchDir dir;
  const std::string appdata = (dir.path() / "appdata").string();
  // Bound, not listening: a connect is refused at once (the port stays ours).
  LoopbackPort closed(false);
  LoopbackPort silent(true);
  ASSERT_NE(closed.port, 0);
  ASSERT_NE(silent.port, 0);
  auto args = [&](const std::string& server, std::vector<std::string> extra) {
    std::vector<std::string> a{"--server", server, "--nick", "Вася", "--appdata", appdata};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::vector<ToolCase> cases = {
      {"nothing listens, input ends at once", args(closed.address(), {}), 1, "не удалось подключиться к серверу"},
      {"nothing listens, a join planned", args(closed.address(), {"--join", "Штаб"}), 1, "не удалось подключиться к серверу"},
      {"nothing listens, a time bound", args(closed.address(), {"--seconds", "5"}), 1, "не удалось подключиться к серверу"},
      // The handshake never comes back: the time bound ends a run that never got in.
      {"a server that never answers", args(silent.address(), {"--seconds", "3"}), 1, "не дождался: соединения"},
  };
  run_table(TAL_TALCLI_PATH, cases, dir);
}

TEST(ToolArguments, TalcliRefusesBadPortsMissingFilesAndBadBounds) {
  tal_test::ScratchDir dir;
  const std::string appdata = (dir.path() / "appdata").string();
  const std::string missing = (dir.path() / "нет-файла.png").string();
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a{"--nick", "Вася", "--appdata", appdata};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string port_text = "нужно целое число от 1 до 65535";
  const std::vector<ToolCase> cases = {
      {"port not a number", with({"--server", "127.0.0.1:abc"}), 2, "--server: порт «abc» — " + port_text},
      {"port with a tail", with({"--server", "127.0.0.1:70x"}), 2, "--server: порт «70x» — " + port_text},
      {"port 0", with({"--server", "127.0.0.1:0"}), 2, "--server: порт «0» — " + port_text},
      {"port 65536", with({"--server", "127.0.0.1:65536"}), 2, "--server: порт «65536» — " + port_text},
      {"port 99999", with({"--server", "127.0.0.1:99999"}), 2, "--server: порт «99999» — " + port_text},
      {"negative port", with({"--server", "127.0.0.1:-1"}), 2, "--server: порт «-1» — " + port_text},
      {"no port", with({"--server", "127.0.0.1"}), 2, "--server: нужен адрес вида ХОСТ:ПОРТ"},
      {"missing file", with({"--server", "127.0.0.1:7001", "--send-file", missing}), 2,
       "--send-file: нет такого файла «" + missing + "»"},
      {"a folder to send", with({"--server", "127.0.0.1:7001", "--send-file", dir.path().string()}), 2,
       "--send-file: нет такого файла"},
      {"seconds 0", with({"--seconds", "0"}), 2, "--seconds: нужно целое число от 1 до 86400"},
      {"unknown option", with({"--port", "7001"}), 2, "неизвестный параметр «--port»"},
      // Without --server it would reach the settings' last server, the
      // service's own host by default: refused before anything starts.
      {"no server", with({"--join", "Штаб"}), 2, "--server: не указан сервер"},
      {"help", {"--help"}, 0, ""},
  };
  run_table(TAL_TALCLI_PATH, cases, dir);
  EXPECT_FALSE(std::filesystem::exists(appdata)) << "a refused command line starts nothing";
}

TEST(ToolArguments, TestServerRefusesBadPortsAndTimeLimits) {
  tal_test::ScratchDir dir;
  const std::vector<ToolCase> cases = {
      {"port not a number", {"--port", "abc"}, 2, "--port «abc»: нужно целое число от 0 до 65535"},
      {"port 99999", {"--port", "99999"}, 2, "--port «99999»: нужно целое число от 0 до 65535"},
      {"port 65536", {"--port", "65536"}, 2, "--port «65536»: нужно целое число от 0 до 65535"},
      {"negative port", {"--port", "-1"}, 2, "--port «-1»: нужно целое число от 0 до 65535"},
      {"empty port", {"--port", ""}, 2, "--port «»: нужно целое число от 0 до 65535"},
      {"time limit 601", {"--time-limit", "601"}, 2, "--time-limit «601»: нужно целое число от 1 до 600"},
      {"time limit 0", {"--time-limit", "0"}, 2, "--time-limit «0»: нужно целое число от 1 до 600"},
      {"time limit not a number", {"--time-limit", "1m"}, 2, "--time-limit «1m»: нужно целое число от 1 до 600"},
      {"max connections not a number", {"--max-connections", "x"}, 2, "--max-connections «x»"},
      {"app version not a number", {"--app-version", "1.2"}, 2, "--app-version «1.2»"},
      {"unknown transport", {"--transport", "tls"}, 2, "--transport «tls»: нужно nn, nk или plain"},
      {"value missing", {"--port"}, 2, "--port: не хватает значения"},
      {"unknown option", {"--bogus"}, 2, "неизвестный параметр «--bogus»"},
      {"help", {"--help"}, 0, ""},
  };
  run_table(TAL_TESTSERVER_PATH, cases, dir);

  // The help names the default transport and what plain is for.
  const auto help = tal_test::run_command({TAL_TESTSERVER_PATH, "--help"}, dir.path(), {}, 15s);
  EXPECT_NE(help.out.find("nn (the default)"), std::string::npos) << help.out;

  // The edges are taken: a time limit of 600 s listens, and 1 s ends the
  // process by itself with exit code 0.
  {
    tal_test::TestServer longest({.transport = "", .time_limit_s = 600, .port = "0"});
    EXPECT_TRUE(longest.listening());
    longest.stop();
  }
  const auto one = tal_test::run_command({TAL_TESTSERVER_PATH, "--time-limit", "1"}, dir.path(), {}, 15s);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("LISTENING "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("TIME-LIMIT"), std::string::npos) << one.out;
}

// Every file and key the test server is given is checked at start: a bad
// one is a usage error naming the option and the path, and the server never
// listens (a typo would otherwise show only as a transfer that failed).
TEST(ToolArguments, TestServerChecksItsKeyFilesFoldersAndOrigin) {
  tal_test::ScratchDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  tal_test::write_file(dir.path() / "build.bin", "MZ-build");
  tal_test::write_file(dir.path() / "sig64", std::string(64, 's'));
  tal_test::write_file(dir.path() / "sig10", std::string(10, 's'));
  const std::string key(64, 'a');
  const std::vector<ToolCase> cases = {
      {"nk without a key", {"--transport", "nk"}, 2, "--transport nk: нужен --static-key"},
      {"key too short", {"--transport", "nk", "--static-key", "abcd"}, 2, "--static-key: нужно 64 шестнадцатеричные цифры"},
      {"key not hex", {"--transport", "nk", "--static-key", std::string(64, 'z')}, 2, "--static-key: нужно 64 шестнадцатеричные цифры"},
      {"key with nn", {"--static-key", key}, 2, "--static-key: ключ нужен только для --transport nk, а не nn"},
      {"upload folder missing", {"--upload-dir", p("нет")}, 2, "--upload-dir «" + p("нет") + "»: нет такой папки"},
      {"upload folder is a file", {"--upload-dir", p("build.bin")}, 2, "--upload-dir «" + p("build.bin") + "»: нет такой папки"},
      {"update build missing", {"--update-build", p("нет.bin"), "--update-signature", p("sig64")}, 2,
       "--update-build «" + p("нет.bin") + "»: нет такого файла"},
      {"update build a folder", {"--update-build", dir.path().string(), "--update-signature", p("sig64")}, 2,
       "--update-build «" + dir.path().string() + "»: это не обычный файл"},
      {"build without signature", {"--update-build", p("build.bin")}, 2, "--update-build и --update-signature задаются только вместе"},
      {"signature without build", {"--update-signature", p("sig64")}, 2, "--update-build и --update-signature задаются только вместе"},
      {"signature of 10 bytes", {"--update-build", p("build.bin"), "--update-signature", p("sig10")}, 2,
       "нужна подпись ровно из 64 байт, а в файле 10"},
      {"served file missing", {"--serve-file", "7=" + p("нет.png")}, 2, "--serve-file 7=«" + p("нет.png") + "»: нет такого файла"},
      {"origin without scheme", {"--web-origin", "web.test"}, 2, "--web-origin «web.test»: нужен адрес вида https://ХОСТ[:ПОРТ]"},
      {"origin ftp", {"--web-origin", "ftp://web.test"}, 2, "нужен адрес вида https://ХОСТ[:ПОРТ]"},
      {"origin without host", {"--web-origin", "https://"}, 2, "--web-origin «https://»: нет хоста"},
      {"origin with a path", {"--web-origin", "https://web.test/"}, 2, "после хоста и порта ничего не бывает"},
      {"origin with a blank", {"--web-origin", "https://web test"}, 2, "после хоста и порта ничего не бывает"},
      {"origin port 0", {"--web-origin", "https://web.test:0"}, 2, "порт «0» — нужно целое число от 1 до 65535"},
      {"origin port text", {"--web-origin", "https://web.test:x"}, 2, "порт «x» — нужно целое число от 1 до 65535"},
  };
  run_table(TAL_TESTSERVER_PATH, cases, dir);

  // What is right is taken: all of them at once, and the server listens.
  tal_test::TestServer good({.transport = "nk", .time_limit_s = 20,
                             .extra = {"--static-key", key, "--upload-dir", dir.path().string(), "--update-build", p("build.bin"),
                                       "--update-signature", p("sig64"), "--serve-file", "7=" + p("build.bin"), "--web-origin",
                                       "http://127.0.0.1:8443"}});
  EXPECT_TRUE(good.listening());
  good.stop();
}

}  // namespace
