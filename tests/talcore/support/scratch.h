#pragma once
// Test helpers: a scratch folder removed afterwards, environment overrides
// undone afterwards, and small file helpers.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tal_test {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tal-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one variable for the scope.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::filesystem::path source_dir() {
  const char* s = std::getenv("TAL_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::path(TAL_TEST_SOURCE_DIR);
}

// Runs /usr/bin/python3 (Debian's, which sees the python3-* packages) on a
// script file with arguments; returns its exit status and captured stdout.
struct PythonResult {
  int status;
  std::string out;
};
inline PythonResult run_python(const std::filesystem::path& script, const std::string& args) {
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' " + args + " 2>&1";
  PythonResult r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The whole standard output of a shell command line (every argument is the
// test's own), trailing blanks dropped; and a path quoted for one.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
inline std::string shell_quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A private application-data folder for one test (APPDATA points at it
// while the object lives) and what the client log there says.
struct LogDir {
  ScratchDir dir;
  EnvOverride appdata{"APPDATA", dir.path().string()};
  LogDir() { std::filesystem::create_directories(dir.path() / "TALVORIN"); }
  std::string text() const { return read_file(dir.path() / "TALVORIN" / "client.log"); }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
  // How often `piece` occurs in the log.
  std::size_t count(const std::string& piece) const {
    const std::string t = text();
    std::size_t n = 0;
    for (auto p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1)) ++n;
    return n;
  }
};

}  // namespace tal_test
