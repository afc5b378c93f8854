#pragma once
// The publisher's command-line key tools: make a key pair, sign a build,
// verify a build. The program's entry hands them its arguments before it
// starts anything else; they print and end the process with their code.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace sign {

// Three lines: the private key (64 hex), the public key (64 hex) and the
// public key as a decimal byte list. The seed is wiped afterwards.
void gen_update_key(std::ostream& out);

// Signs the whole file at `path` with the seed given as 64 hex digits
// (surrounding white space allowed; "-" reads it from `in`). The 128 hex
// digits of the signature go to `out` and the exit code is 0; a key that is
// not 64 hex digits or an unreadable file gives 1 with its error on `err`
// and nothing on `out`.
int sign_file(const std::string& path, std::string key_text, std::istream& in, std::ostream& out, std::ostream& err);

// "OK" or "FAIL" for the file against UPDATE_PUBKEY; the exit code 0 / 1, or
// 2 with an error on `err` for an unreadable file or a signature not in hex.
int verify_file(const std::string& path, const std::string& signature_hex, std::ostream& out, std::ostream& err);

// The switches in their order of precedence: "--gen-update-key" anywhere,
// else the first "--sign-update", else the first "--verify-update", each
// taking the two arguments right after it; fewer than two is a usage error
// (exit code 2, the usage on `err`). The exit code of the tool that ran, or
// nullopt when no key-tool switch is present. `args` includes the
// program path, which takes part in the search like any other argument.
std::optional<int> run_key_tool(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace sign
