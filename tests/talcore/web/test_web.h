#pragma once
// Test helpers for the HTTP side: a test CA and certificates made with the
// openssl command line, Debian's nginx started on free loopback ports with
// its own prefix and config in a scratch folder (stopped by its PID), and
// a raw scripted HTTP peer in Python for what nginx cannot do (silence,
// trickled bodies, capturing the exact request head).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/scratch.h"

namespace tal_test {

// A free TCP port on 127.0.0.1 (bound and released; the caller binds it
// again soon after).
int free_loopback_port();

// Runs a shell command line; its exit status (-1 when it could not run).
int run_command(const std::string& cmd);

// CA, a server certificate it signed (localhost and 127.0.0.1), a
// self-signed one with the same names, and one for the wrong name.
struct TestCerts {
  explicit TestCerts(const std::filesystem::path& dir);
  bool ok = false;
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem, server_key;            // signed by the CA
  std::filesystem::path self_signed_pem, self_signed_key;  // nobody vouches for it
  std::filesystem::path wrong_name_pem, wrong_name_key;    // CA-signed, for "other.test" only
};

// One nginx server block: its port, TLS files (empty: plain HTTP) and the
// body of the block (locations, root is set to the site's folder).
struct NginxSite {
  std::string locations;
  std::filesystem::path cert, key;  // empty: plain HTTP
  std::string listen;               // e.g. "unix:/path.sock": used instead of a loopback port
  int port = 0;                     // filled by Nginx (0 with `listen`)
  std::filesystem::path root;       // filled by Nginx: put files here
};
inline NginxSite tls_site(std::string locations, std::filesystem::path cert, std::filesystem::path key) {
  NginxSite s;
  s.locations = std::move(locations);
  s.cert = std::move(cert);
  s.key = std::move(key);
  return s;
}
inline NginxSite plain_site(std::string locations) {
  NginxSite s;
  s.locations = std::move(locations);
  return s;
}

class Nginx {
 public:
  // Writes the config, starts `nginx` in the foreground as one process and
  // waits (bounded) until every port accepts. `ready()` tells whether it did.
  Nginx(const std::filesystem::path& dir, std::vector<NginxSite> sites);
  ~Nginx();  // stop()
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ready() const { return ready_; }
  const NginxSite& site(std::size_t i) const { return sites_.at(i); }
  std::string origin(std::size_t i, const std::string& host = "localhost") const;
  // The access log's lines (format: see test_web.cpp).
  std::vector<std::string> access_lines() const;
  // nginx writes a request's line after it has answered: waits (bounded)
  // until the log has at least `n` lines, then returns them all.
  std::vector<std::string> access_lines_at_least(std::size_t n, int limit_ms = 3000) const;
  std::string error_log() const;
  void stop();  // SIGTERM to its PID, SIGKILL after a bound; reaps it

 private:
  std::filesystem::path dir_;
  std::vector<NginxSite> sites_;
  std::unique_ptr<e2e::ChildProcess> proc_;
  bool ready_ = false;
};

// A scripted peer: tests/talcore/web/raw_http_peer.py MODE; started on a
// free loopback port, stopped by its PID.
class RawPeer {
 public:
  explicit RawPeer(const std::string& mode, const std::vector<std::string>& args = {});
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  e2e::ChildProcess& process() { return *proc_; }

 private:
  std::unique_ptr<e2e::ChildProcess> proc_;
  int port_ = 0;
};

// Debian's tinyproxy on a free loopback port, in the foreground with its
// own config and log in `dir` (every request line is logged), stopped by
// its PID.
class TinyProxy {
 public:
  explicit TinyProxy(const std::filesystem::path& dir);
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<e2e::ChildProcess> proc_;
  int port_ = 0;
};

// Waits (bounded by `limit_ms`) until 127.0.0.1:port accepts a connection.
bool wait_accepting(int port, int limit_ms);

}  // namespace tal_test
