#pragma once
// What the application tests and the end-to-end tests share to reach a
// signed-in session against tools/testserver: the scripted server's
// sign-in answer, encoded once by wiredump, and the bounded wait for a
// condition that other threads or child processes make true.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "child_process.h"
#include "eventually.h"

namespace e2e {

// The bounded wait of every test (tests/support/eventually.h).
using tal_test::eventually;

// Writes `dir`/signed_in.hex, the script a testserver started with
// `--script` answers a login with: a successful AuthResult for `email`.
// Its path, or empty when wiredump (at `wiredump`) failed.
inline std::string signed_in_script(const std::string& wiredump, const std::filesystem::path& dir,
                                    std::string_view email = "anna@mail.test") {
  const auto path = dir / "signed_in.hex";
  ChildProcess enc({wiredump, "--encode"});
  if (!enc.started()) return {};
  enc.write_line(R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":")" + std::string(email) +
                 R"(","bio":null,"accent_idx":null}})");
  enc.close_input();
  const auto hex = enc.read_line(std::chrono::seconds(10));
  if (!hex || hex->find("error") != std::string::npos) return {};
  std::ofstream(path) << *hex << "\n";
  return enc.wait_exit(std::chrono::seconds(10)) == 0 ? path.string() : std::string();
}

}  // namespace e2e
