/*
 * Implements command-line tools that create an Ed25519 key pair, sign a file and verify a file's
 * signature. run_key_tool() picks one by its switch and returns its exit code; the tools write to
 * the streams they are given, so they never touch the standard ones themselves. Bad input ends in
 * an exit code with a message, while a failing crypto call throws. Buffers holding the private key
 * as text or bytes are paired with a WipeOnExit.
 */
#include "sign/key_tools.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <istream>
#include <ostream>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "sign/hex.h"
#include "sign/sign.h"
#include "sign/sign_texts.h"

namespace sign {
namespace {

// A key piped in is one short line; more than this is not a key.
constexpr std::size_t kMaxKeyInput = 4096;

// Overwrites a buffer that held key material before it is released.
template <class Buffer>
struct WipeOnExit {
  // Held by reference, so a WipeOnExit must be declared after its buffer: locals die in reverse
  // order, and the wipe then runs while the buffer is still alive.
  Buffer& buf;
  ~WipeOnExit() {
    if (!buf.empty()) OPENSSL_cleanse(buf.data(), buf.size());
  }
};

// The whole file, or the system's text for why not.
tl::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
  auto failure = [] { return tl::unexpected(std::error_code(errno, std::generic_category()).message()); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure();
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size is only a hint for the reservation. The loop below reads to end of file, so a file
  // that reports zero or changes its length is still read as far as it goes.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Built before close(), which may overwrite errno.
      auto err = failure();
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

// Stops once 4097 characters are held, so endless input cannot grow the buffer further. Line
// breaks are kept; sign_file() trims them.
std::string read_key_input(std::istream& in) {
  std::string text;
  char c;
  while (text.size() <= kMaxKeyInput && in.get(c)) text.push_back(c);
  return text;
}

void write_cannot_read(std::ostream& err, const std::string& path, const std::string& why) {
  err << fmt::format(fmt::runtime(texts::kCannotRead), path, why);
}

}  // namespace

void gen_update_key(std::ostream& out) {
  Seed seed;
  // Any result but 1 means the seed was not filled, so no key may be derived from it or printed.
  if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) throw std::runtime_error("RAND_priv_bytes failed");
  const auto pub = public_key_of(seed);
  if (!pub) throw std::runtime_error("Ed25519 key derivation failed");
  std::string seed_hex = to_hex(seed.array());
  // The hex text is a second copy of the seed, which the Seed's own wiping does not reach.
  WipeOnExit<std::string> wipe_hex{seed_hex};
  out << texts::kPrivateLine << seed_hex << '\n' << std::flush;
  out << texts::kPublicLine << to_hex(*pub) << '\n';
  out << texts::kArrayLine << '[';
  // Without the cast a byte would print as a character: 65 would come out as "A".
  for (std::size_t i = 0; i < pub->size(); ++i) out << (i ? ", " : "") << static_cast<unsigned>((*pub)[i]);
  out << "]\n" << std::flush;
}

int sign_file(const std::string& path, std::string key_text, std::istream& in, std::ostream& out, std::ostream& err) {
  WipeOnExit<std::string> wipe_arg{key_text};
  std::string piped;
  // Declared while the string is still empty; the destructor looks at the buffer on exit, so it
  // covers whatever is read into it later.
  WipeOnExit<std::string> wipe_piped{piped};
  if (key_text == "-") piped = read_key_input(in);
  // Both arms are strings that live to the end of the function, so no further copy of the key is
  // made and the view stays valid.
  const std::string_view text = trim_space(key_text == "-" ? piped : key_text);

  auto decoded = from_hex(text);
  std::vector<std::uint8_t> empty;
  // The reference needs something to bind to when decoding failed; the empty vector serves for
  // that and is skipped by the wipe.
  WipeOnExit<std::vector<std::uint8_t>> wipe_decoded{decoded ? *decoded : empty};
  // 64 digits decode to 32 bytes. 62 digits are valid hex too, but give 31 bytes and are refused
  // by the length test.
  if (!decoded || decoded->size() != kSeedLen) {
    err << texts::kBadPrivateKey;
    return 1;
  }
  Seed seed;
  std::copy(decoded->begin(), decoded->end(), seed.data());

  // The key is checked before the file is opened, so with both bad the key's error is the one
  // shown.
  auto bytes = read_whole_file(path);
  if (!bytes) {
    write_cannot_read(err, path, bytes.error());
    return 1;
  }
  const auto sig = sign_bytes(seed, *bytes);
  if (!sig) throw std::runtime_error("Ed25519 signing failed");
  out << to_hex(*sig) << '\n' << std::flush;
  return 0;
}

int verify_file(const std::string& path, const std::string& signature_hex, std::ostream& out, std::ostream& err) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    write_cannot_read(err, path, bytes.error());
    return 2;
  }
  // Well-formed hex of the wrong length is not a usage error: it fails.
  const auto sig = from_hex(trim_space(signature_hex));
  if (!sig) {
    err << texts::kBadSignatureHex;
    return 2;
  }
  const bool ok = verify_update(*bytes, *sig);
  out << (ok ? "OK\n" : "FAIL\n") << std::flush;
  return ok ? 0 : 1;
}

std::optional<int> run_key_tool(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto find = [&](std::string_view sw) { return std::find(args.begin(), args.end(), sw); };
  // Counts the arguments behind the switch: with four arguments and the switch at index 1 it gives
  // 4 - 1 - 1 = 2, just enough for it[1] and it[2].
  auto operands_after = [&](auto it) { return static_cast<std::size_t>(args.end() - it - 1); };

  if (find("--gen-update-key") != args.end()) {
    gen_update_key(out);
    return 0;
  }
  if (auto it = find("--sign-update"); it != args.end()) {
    if (operands_after(it) < 2) {
      err << texts::kSignUsage;
      return 2;
    }
    return sign_file(it[1], it[2], in, out, err);
  }
  if (auto it = find("--verify-update"); it != args.end()) {
    if (operands_after(it) < 2) {
      err << texts::kVerifyUsage;
      return 2;
    }
    return verify_file(it[1], it[2], out, err);
  }
  return std::nullopt;
}

}  // namespace sign
