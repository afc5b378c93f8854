// The command lines of talcli and the test server, run as the real
// programs: what each refuses (exit code 2, a message naming the option on
// standard error, nothing started), and the edges each takes. Every child
// is waited for with a bound and killed by its PID if it overstays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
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
    const auto r = tal_test::run_command(argv, dir.path(), {}, 15s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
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
      {"help", {"--help"}, 0, ""},
  };
  run_table(TAL_TALCLI_PATH, cases, dir);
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
    e2e::ChildProcess longest({TAL_TESTSERVER_PATH, "--time-limit", "600", "--port", "0"});
    EXPECT_TRUE(longest.wait_for("LISTENING "));
    longest.stop();
  }
  const auto one = tal_test::run_command({TAL_TESTSERVER_PATH, "--time-limit", "1"}, dir.path(), {}, 15s);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("LISTENING "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("TIME-LIMIT"), std::string::npos) << one.out;
}

}  // namespace
