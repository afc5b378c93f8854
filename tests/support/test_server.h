#pragma once
// tools/testserver for a test: started on 127.0.0.1 (the only address it
// binds) with the flags the test names, waited for until it prints its
// port, and stopped by its own process id (ChildProcess::stop), never by
// name. The executable comes from TAL_TESTSERVER_PATH, which the test's
// target defines.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../e2e/child_process.h"  // beside the e2e tests, compiled into each executable that starts one

namespace tal_test {

struct TestServerOptions {
  std::string transport = "nn";  // --transport; empty: the server's own default
  bool voice = false;            // --voice
  bool dm = false;               // --dm
  int time_limit_s = 120;        // --time-limit (0: not given): the server ends by itself after it
  std::string channels;          // --channels a,b,c
  std::string channels_json;     // --channels-json FILE
  std::string script;            // --script FILE
  std::string admin_nick;        // --admin-nick NAME
  std::string port;              // --port N; empty: a free port
  std::vector<std::string> extra;  // further flags, as they stand on the command line
  // How long the server may take to print its port.
  std::chrono::milliseconds start_limit = std::chrono::seconds(10);
};

// The command line `o` stands for, the executable first.
inline std::vector<std::string> test_server_argv(const std::string& exe, const TestServerOptions& o) {
  std::vector<std::string> a{exe};
  auto flag = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    a.push_back(name);
    a.push_back(value);
  };
  flag("--transport", o.transport);
  if (o.voice) a.push_back("--voice");
  if (o.dm) a.push_back("--dm");
  if (o.time_limit_s > 0) flag("--time-limit", std::to_string(o.time_limit_s));
  flag("--channels", o.channels);
  flag("--channels-json", o.channels_json);
  flag("--script", o.script);
  flag("--admin-nick", o.admin_nick);
  flag("--port", o.port);
  a.insert(a.end(), o.extra.begin(), o.extra.end());
  return a;
}

// A ChildProcess itself: its lines (wait_for, read_line, lines), its stdin
// and its stop() are the server's.
class TestServer : public e2e::ChildProcess {
 public:
  // Starts the server and reads its lines until LISTENING (bounded by
  // `o.start_limit`); `listening()` tells whether it came.
  explicit TestServer(TestServerOptions o = {}, std::string exe = default_exe())
      : e2e::ChildProcess(test_server_argv(exe, o)) {
    if (auto line = wait_for("LISTENING ", o.start_limit)) port_ = line->substr(std::string("LISTENING ").size());
  }
  bool listening() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  // "127.0.0.1:PORT", or empty when the server never listened.
  std::string address() const { return listening() ? "127.0.0.1:" + port_ : std::string(); }
  static std::string default_exe() {
#ifdef TAL_TESTSERVER_PATH
    return TAL_TESTSERVER_PATH;
#else
    return {};
#endif
  }

 private:
  std::string port_;
};

}  // namespace tal_test
