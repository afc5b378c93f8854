/*
 * Starts real helper programs for HTTP tests and gives the tests their ports, files and logs.
 * Nginx and TinyProxy follow one path: take a free port, write a config naming it, start the child
 * process, poll the port, and try again up to three times, because the port is free only at the
 * moment of the probe. RawPeer instead learns its port from a line the child prints. A failed
 * start is left in the object as `ok` false, `ready()` false or port 0, so a test checks that
 * first. Logs are read back from the files the servers write in the scratch folder.
 */
#include "test_web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tal_test {

namespace fs = std::filesystem;

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port at bind, and getsockname reads the choice back into
  // the same struct. If either call fails the function returns 0, which callers take as no port.
  a.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

int run_command(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  if (st == -1) return -1;
  // std::system gives a wait status, not an exit code: a command that ends with 3 is unpacked to 3
  // here. One killed by a signal has no exit code and becomes -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wait_accepting(int port, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket is made for each try, because the state of a socket after a failed connect is
    // unspecified. If socket() itself fails, the connect on -1 fails too and the round counts as a
    // miss.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    // A refused connect on loopback returns at once, so this pause keeps the loop from spinning
    // until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---------------------------------------------------------------- certificates

TestCerts::TestCerts(const fs::path& dir) {
  ca_pem = dir / "ca.pem";
  server_pem = dir / "server.pem";
  server_key = dir / "server.key";
  self_signed_pem = dir / "self.pem";
  self_signed_key = dir / "self.key";
  wrong_name_pem = dir / "wrong.pem";
  wrong_name_key = dir / "wrong.key";
  const std::string d = dir.string();
  {
    // The end of this block closes both streams and so flushes them. The openssl commands below
    // read these files, and without the block they could find them empty.
    std::ofstream ext(dir / "server.ext");
    ext << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
           "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::ofstream wrong(dir / "wrong.ext");
    wrong << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
             "subjectAltName=DNS:other.test\n";
  }
  const std::string q = "openssl ";
  // `-nodes` leaves the private keys unencrypted, so neither openssl nor nginx stops to ask for a
  // passphrase.
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  const std::string quiet = " >/dev/null 2>&1";
  // The order is fixed: the CA comes first because both `x509 -req` steps sign with ca.pem and
  // ca.key, and a request (.csr) has to exist before the step that signs it.
  const std::string cmds[] = {
      q + "req -x509" + key + "-keyout '" + d + "/ca.key' -out '" + d + "/ca.pem' -days 2 -subj '/CN=TAL Test CA' " +
          "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + quiet,
      q + "req" + key + "-keyout '" + d + "/server.key' -out '" + d + "/server.csr' -subj /CN=localhost" + quiet,
      q + "x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d + "/ca.key' -CAcreateserial -days 2 -out '" + d +
          "/server.pem' -extfile '" + d + "/server.ext'" + quiet,
      q + "req -x509" + key + "-keyout '" + d + "/self.key' -out '" + d + "/self.pem' -days 2 -subj /CN=localhost " +
          "-addext subjectAltName=DNS:localhost,IP:127.0.0.1" + quiet,
      q + "req" + key + "-keyout '" + d + "/wrong.key' -out '" + d + "/wrong.csr' -subj /CN=other.test" + quiet,
      q + "x509 -req -in '" + d + "/wrong.csr' -CA '" + d + "/ca.pem' -CAkey '" + d + "/ca.key' -CAcreateserial -days 2 -out '" + d +
          "/wrong.pem' -extfile '" + d + "/wrong.ext'" + quiet,
  };
  // The first failure ends the constructor with `ok` still false. The path members are already set
  // by then, so a filled path does not prove that the file exists.
  for (const auto& c : cmds)
    if (run_command(c) != 0) return;
  ok = true;
}

// ---------------------------------------------------------------- nginx

Nginx::Nginx(const fs::path& dir, std::vector<NginxSite> sites) : dir_(dir), sites_(std::move(sites)) {
  fs::create_directories(dir_ / "tmp");
  for (std::size_t i = 0; i < sites_.size(); ++i) {
    sites_[i].root = dir_ / ("site" + std::to_string(i));
    fs::create_directories(sites_[i].root);
  }
  // A port taken between our probe and nginx's bind makes nginx exit: try
  // again with fresh ports, a few times.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    // Ports are drawn again for each attempt, while the site folders above keep their names. A
    // site with `listen` gets port 0, which the wait below takes as nothing to probe.
    for (auto& s : sites_) s.port = s.listen.empty() ? free_loopback_port() : 0;
    std::ostringstream c;
    const std::string d = dir_.string();
    // With no daemon and no master process, the started child is the process that serves, so
    // stopping its PID stops the server.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log info;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  log_format tal escape=none '$request_method $request_uri $status ua=[$http_user_agent] accept=[$http_accept] "
         "expect=[$http_expect] ctype=[$content_type] enc=[$http_accept_encoding] "
         "body=[$request_body]';\n"
      << "  access_log " << d << "/access.log tal;\n"
      << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << d << "/tmp/fcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n  scgi_temp_path " << d << "/tmp/scgi;\n"
      << "  types { application/json json; }\n  default_type application/octet-stream;\n";
    for (const auto& s : sites_) {
      const std::string where = s.listen.empty() ? "127.0.0.1:" + std::to_string(s.port) : s.listen;
      c << "  server {\n    listen " << where << (s.cert.empty() ? "" : " ssl") << ";\n";
      if (!s.cert.empty()) c << "    ssl_certificate " << s.cert.string() << ";\n    ssl_certificate_key " << s.key.string() << ";\n";
      c << "    root " << s.root.string() << ";\n" << s.locations << "\n  }\n";
    }
    c << "}\n";
    {
      std::ofstream f(dir_ / "nginx.conf");
      f << c.str();
    }
    proc_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e",
                                                                         d + "/error.log"});
    if (!proc_->started()) continue;
    bool all = true;
    for (const auto& s : sites_) all = all && (s.port == 0 || wait_accepting(s.port, 5000));
    // An accepted connect is not enough: if another process took the port, it may be the one that
    // answered while nginx exited. So the child must also be still running.
    if (all && !proc_->wait_exit(std::chrono::milliseconds(1))) {
      ready_ = true;
    } else {
      proc_->stop();
    }
  }
}

Nginx::~Nginx() { stop(); }

void Nginx::stop() {
  if (proc_) proc_->stop();
}

std::string Nginx::origin(std::size_t i, const std::string& host) const {
  // `at` throws on an index out of range. The result is usable for a site on a loopback port; one
  // with `listen` has port 0 here.
  const auto& s = sites_.at(i);
  return std::string(s.cert.empty() ? "http://" : "https://") + host + ":" + std::to_string(s.port);
}

std::vector<std::string> Nginx::access_lines() const {
  std::vector<std::string> out;
  // If the log cannot be opened, the loop reads nothing and the result is an empty list, the same
  // as for a server without requests.
  std::ifstream in(dir_ / "access.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> Nginx::access_lines_at_least(std::size_t n, int limit_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  auto lines = access_lines();
  // On timeout the lines found so far are returned, so fewer than `n` may come back and the caller
  // has to check the size.
  while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = access_lines();
  }
  return lines;
}

std::string Nginx::error_log() const { return read_file(dir_ / "error.log"); }

// ---------------------------------------------------------------- raw peer

RawPeer::RawPeer(const std::string& mode, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", (source_dir() / "tests/talcore/web/raw_http_peer.py").string(), mode};
  argv.insert(argv.end(), args.begin(), args.end());
  proc_ = std::make_unique<e2e::ChildProcess>(argv);
  if (!proc_->started()) return;
  auto line = proc_->wait_for("LISTENING ", std::chrono::seconds(10));
  // The offset 10 skips "LISTENING " with its space, so "LISTENING 40001" gives 40001. Without
  // such a line in ten seconds the port stays 0 and `ready()` is false.
  if (line) port_ = std::atoi(line->c_str() + 10);
}

// ---------------------------------------------------------------- tinyproxy

TinyProxy::TinyProxy(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // `port_` is set after a successful start and not before, so it serves both as the loop's end
  // condition and as the answer of `ready()`.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = free_loopback_port();
    std::ostringstream c;
    // No User line: tinyproxy then stays the test's own user (it only warns
    // when that is root) and can write the log in the scratch folder.
    c << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Connect\n"
      << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
    {
      std::ofstream f(dir_ / "tinyproxy.conf");
      f << c.str();
    }
    proc_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
    if (!proc_->started()) continue;
    if (wait_accepting(port, 5000) && !proc_->wait_exit(std::chrono::milliseconds(1))) port_ = port;
    else proc_->stop();
  }
}

std::string TinyProxy::log() const { return read_file(dir_ / "tinyproxy.log"); }

}  // namespace tal_test
