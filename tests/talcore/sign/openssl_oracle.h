#pragma once
// The openssl command-line tool as the independent side of the signature
// tests: it makes Ed25519 keys, signs raw files (pkeyutl -rawin, pure
// Ed25519) and derives public keys, and never runs our code.

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "support/scratch.h"

namespace tal_test {

inline std::string bytes_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string hex_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct OpensslKey {
  std::filesystem::path pem;
  std::string seed_hex;  // 64 hex digits
  std::string pub_hex;   // 64 hex digits
};

// Runs openssl with `args`; an empty string when it fails.
inline bool openssl(const std::vector<std::string>& args, const std::filesystem::path& dir, std::string* err = nullptr) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_command(argv, dir);
  if (err) *err = r.err;
  return r.status == 0;
}

// Seed and public key of a PEM key: PKCS#8 DER of Ed25519 ends in the 32-byte
// seed, SubjectPublicKeyInfo DER in the 32-byte public key.
inline OpensslKey key_from_pem(const std::filesystem::path& pem, const std::filesystem::path& dir) {
  OpensslKey k{pem, {}, {}};
  const auto der = dir / (pem.filename().string() + ".der");
  const auto pub = dir / (pem.filename().string() + ".pub.der");
  if (!openssl({"pkey", "-in", pem.string(), "-outform", "DER", "-out", der.string()}, dir)) return k;
  if (!openssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", pub.string()}, dir)) return k;
  const std::string d = read_file(der), p = read_file(pub);
  if (d.size() >= 32) k.seed_hex = bytes_hex(d.substr(d.size() - 32));
  if (p.size() >= 32) k.pub_hex = bytes_hex(p.substr(p.size() - 32));
  return k;
}

inline OpensslKey make_openssl_key(const std::filesystem::path& dir, const std::string& name) {
  const auto pem = dir / (name + ".pem");
  if (!openssl({"genpkey", "-algorithm", "ed25519", "-out", pem.string()}, dir)) return {};
  return key_from_pem(pem, dir);
}

// A PEM key made from a raw seed (PKCS#8 header of RFC 8410 + seed).
inline std::filesystem::path pem_from_seed(const std::string& seed_hex, const std::filesystem::path& dir, const std::string& name) {
  const auto der = dir / (name + ".der");
  write_file(der, hex_bytes("302e020100300506032b657004220420" + seed_hex));
  const auto pem = dir / (name + ".pem");
  if (!openssl({"pkey", "-inform", "DER", "-in", der.string(), "-out", pem.string()}, dir)) return {};
  return pem;
}

// 128 hex digits of openssl's Ed25519 signature over the whole file.
inline std::string openssl_sign(const std::filesystem::path& pem, const std::filesystem::path& file, const std::filesystem::path& dir) {
  const auto sig = dir / (file.filename().string() + ".sig");
  if (!openssl({"pkeyutl", "-sign", "-rawin", "-inkey", pem.string(), "-in", file.string(), "-out", sig.string()}, dir)) return {};
  return bytes_hex(read_file(sig));
}

}  // namespace tal_test
