/*
 * Keeps the installation's Ed25519 seed and the list of bound token hashes in one process-wide
 * Slot, and signs and binds with them. The first call that needs the key fills the Slot through
 * filled(), which reads the file or makes a key; later calls work from memory. Key operations copy
 * the seed out under the mutex and rebuild the key pair outside it. The mutex is not recursive, so
 * load_or_create_impl and save must not lock it: both run while it is held. bind_device_key takes
 * it only inside the helpers it calls.
 */
#include "fedkey/fedkey.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "appdata/private_folder.h"
#include "clientlog/client_log.h"
#include "fedkey/fedkey_texts.h"
#include "httpc/http_client.h"
#include "messages/wire.h"  // is_valid_utf8
#include "net/ports/device_key.h"  // token_id
#include "runtime/process_wide.h"
#include "servers/json_record.h"
#include "servers/web_origin.h"
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"

namespace fedkey {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;  // a real file is ~1.2 KB

// High half first: the byte 0xAF becomes "af", so n bytes give 2n characters.
std::string hex_lower(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

// Returns 0 to 15, or -1 for a character that is no hex digit. is_valid_seed uses the -1 as its
// test; device_key does not look for it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------- the file

using servers::json::Field;
using servers::json::Kind;
using servers::json::Schema;
// The order counts: parse_device_key_file picks the values by index, 0 for "seed" and 1 for
// "bound".
constexpr Field kFileFields[] = {{"seed", Kind::String, false}, {"bound", Kind::StringList, false}};
constexpr Schema kFileSchema{"DeviceKeyFile", kFileFields};

enum class ReadOutcome { Ok, Absent, Invalid, IoError };
struct ReadResult {
  ReadOutcome outcome;
  std::string bytes;
  int sys_errno = 0;
};

ReadResult read_key_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? ReadOutcome::Absent : ReadOutcome::IoError, {}, errno};
  ReadResult r{ReadOutcome::Ok, {}, 0};
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is copied before the close below, which may change it. A directory at this path ends
      // here too: it opens read-only, but read fails.
      r = {ReadOutcome::IoError, {}, errno};
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
    // Tested after each chunk, so the buffer exceeds the limit by at most one 4096-byte read. An
    // oversized file is Invalid, not an I/O error, and so gets set aside and replaced.
    if (r.bytes.size() > kMaxFileBytes) {
      r = {ReadOutcome::Invalid, {}, 0};
      break;
    }
  }
  ::close(fd);
  return r;
}

// Throws when OpenSSL has no randomness to give. The exception passes through filled() before the
// Slot is assigned, so the next call tries again.
DeviceKeyFile new_key() {
  std::array<std::uint8_t, 32> seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
    throw std::runtime_error("RAND_bytes failed: no secure random source for the device key");
  DeviceKeyFile f;
  f.seed = hex_lower(seed.data(), seed.size());
  OPENSSL_cleanse(seed.data(), seed.size());
  return f;
}

struct Loaded {
  DeviceKeyFile file;
  bool persist = true;  // false: a key for this run only, never written
};

Loaded load_or_create_impl() {
  const fs::path path = device_key_path();
  ReadResult r = read_key_file(path);
  if (r.outcome == ReadOutcome::Ok) {
    auto parsed = parse_device_key_file(r.bytes);
    // The raw text contains the seed, so it is wiped whether or not it parsed; the parsed record
    // has its own copy.
    OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
    if (parsed && is_valid_seed(parsed->seed)) return Loaded{std::move(*parsed), true};
    // Well-formed JSON with a bad or absent seed is treated like text that did not parse.
    r.outcome = ReadOutcome::Invalid;
  }
  if (r.outcome == ReadOutcome::IoError) {
    clientlog::append_line(fmt::format(fmt::runtime(texts::kLogUnreadable), std::strerror(r.sys_errno)));
    return Loaded{new_key(), false};
  }
  if (r.outcome == ReadOutcome::Invalid) {
    // Kept aside before anything overwrites it. If even that fails, the
    // folder is not writable: use a key for this run and leave the file.
    fs::path bad = path;
    // Appends to the file name without a path separator. The rename replaces an earlier .bad file
    // and frees the original name for the new key.
    bad += ".bad";
    if (::rename(path.c_str(), bad.c_str()) != 0) return Loaded{new_key(), false};
  }
  // Reached when the file was absent or has been set aside. save reports nothing, so persist stays
  // true even after a failed write, and the next mark_bound that adds a hash writes the whole file
  // again, seed included.
  Loaded made{new_key(), true};
  save(made.file);
  clientlog::append_line(texts::kLogCreated);
  return made;
}

// ---------------------------------------------------------------- the process-wide copy

struct Slot {
  std::mutex mutex;
  // Empty until first use. Once filled, its seed has passed is_valid_seed or came from new_key,
  // which is what device_key depends on.
  std::optional<DeviceKeyFile> file;
  bool persist = true;
};

// Never destroyed (tasks may still use it at exit), like every value of
// the registry.
Slot& slot() { return runtime::process_wide<Slot>(); }

// Call with the slot's mutex held.
DeviceKeyFile& filled(Slot& s) {
  if (!s.file) {
    Loaded l = load_or_create_impl();
    s.file = std::move(l.file);
    s.persist = l.persist;
  }
  return *s.file;
}

// Returns a copy, so the lock is released before the caller starts any cryptographic work.
std::string current_seed() {
  Slot& s = slot();
  std::lock_guard g(s.mutex);
  return filled(s).seed;
}

// Wipes a copy of the secret when it goes out of scope.
struct Wiped {
  std::string text;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

// ---------------------------------------------------------------- file format

tl::expected<DeviceKeyFile, std::string> parse_device_key_file(std::string_view json) {
  auto v = servers::json::read_record(json, kFileSchema);
  if (!v) return tl::unexpected(std::move(v.error()));
  DeviceKeyFile f;
  // The seed is taken as it stands, and the length of the bound list is not limited here;
  // mark_bound trims it.
  f.seed = std::move(v->fields[0].text);
  for (auto& item : v->fields[1].items) f.bound.push_back(std::move(item.text));
  return f;
}

std::string serialize_device_key_file(const DeviceKeyFile& file) {
  // ordered_json keeps insertion order; the plain json type would sort "bound" before "seed".
  nlohmann::ordered_json j;
  j["seed"] = file.seed;
  j["bound"] = file.bound;
  // Every text came through the strict reader or our own hex: valid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_valid_seed(std::string_view seed) {
  if (seed.size() != 64) return false;
  for (char c : seed)
    if (hex_digit(c) < 0) return false;
  return true;
}

fs::path device_key_path() { return state::data_dir() / kFileName; }

DeviceKeyFile load_or_create() { return load_or_create_impl().file; }

// Takes no lock itself; mark_bound and the first load call it with the Slot's mutex held, which
// keeps their writes from overlapping.
void save(const DeviceKeyFile& file) {
  const fs::path path = device_key_path();
  std::error_code ec;
  appdata::create_private_folders(path.parent_path(), ec);  // a failure shows in the write
  Wiped text{serialize_device_key_file(file)};
  state::ReplaceOptions opts;
  opts.mode = 0600;
  if (!state::replace_file_atomically(path, text.text, opts)) {
    ::unlink(state::temporary_sibling(path).c_str());  // never leave the seed lying about
  }
}

// ---------------------------------------------------------------- key operations

void KeyPair::Free::operator()(evp_pkey_st* k) const { EVP_PKEY_free(k); }

KeyPair device_key() {
  // Two digits make one byte: "1f" gives 1 << 4 | 15 = 31. The 64 digits fill the 32-byte seed,
  // from which OpenSSL derives the public half. Both the hex copy and the raw bytes are wiped.
  Wiped seed_hex{current_seed()};
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(hex_digit(seed_hex.text[2 * i]) << 4 | hex_digit(seed_hex.text[2 * i + 1]));
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!k) throw std::runtime_error("EVP_PKEY_new_raw_private_key(Ed25519) failed");
  return KeyPair{std::unique_ptr<evp_pkey_st, KeyPair::Free>(k)};
}

std::string device_public_key_hex() {
  KeyPair kp = device_key();
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  // len goes in as the buffer size and comes back as the length written; anything but 32 counts as
  // a failure.
  if (EVP_PKEY_get_raw_public_key(kp.pkey.get(), pub.data(), &len) != 1 || len != pub.size())
    throw std::runtime_error("EVP_PKEY_get_raw_public_key(Ed25519) failed");
  return hex_lower(pub.data(), pub.size());
}

std::string sign_with_device_key(std::span<const std::uint8_t> message) {
  KeyPair kp = device_key();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 does its own hashing, so the digest argument must be null and the message goes through
  // the one-shot EVP_DigestSign; OpenSSL offers no update calls for it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, kp.pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    throw std::runtime_error("Ed25519 signing failed");
  return hex_lower(sig.data(), sig.size());
}

std::string token_hash(std::string_view token) { return net::token_id(token); }

// Compares exactly, so the hash must be in the lower-case form token_hash returns. As a first call
// it may read or create the key file.
bool is_bound(std::string_view hash) {
  Slot& s = slot();
  std::lock_guard g(s.mutex);
  for (const auto& h : filled(s).bound)
    if (h == hash) return true;
  return false;
}

void mark_bound(std::string_view hash) {
  Slot& s = slot();
  std::lock_guard g(s.mutex);
  DeviceKeyFile& f = filled(s);
  // A hash already present keeps its place, so removal goes by when a token was first bound, not
  // by its last use.
  for (const auto& h : f.bound)
    if (h == hash) return;
  // The trimming below is a loop because a loaded file may hold more than the limit: 20 hashes
  // plus this one make 21, and the five oldest go.
  f.bound.emplace_back(hash);
  while (f.bound.size() > kMaxBound) f.bound.erase(f.bound.begin());
  // For a key of this run only, the binding stays in memory and the unreadable file is left alone.
  if (s.persist) save(f);
}

// The file on disk stays, so the next use reads it again.
void reset_for_tests() {
  Slot& s = slot();
  std::lock_guard g(s.mutex);
  s.file.reset();
  s.persist = true;
}

// ---------------------------------------------------------------- binding

asio::awaitable<tl::expected<void, std::string>> bind_device_key(std::string token, std::chrono::milliseconds limit) {
  const std::string hash = token_hash(token);
  if (is_bound(hash)) co_return tl::expected<void, std::string>{};

  // dump() below throws on invalid UTF-8; this check turns that case into an ordinary error.
  if (!messages::is_valid_utf8(token)) co_return tl::unexpected(std::string(texts::kTokenNotText));
  nlohmann::json body_json;  // std::map: the keys come out sorted, "pubkey" then "token"
  body_json["pubkey"] = device_public_key_hex();
  body_json["token"] = token;
  Wiped body{body_json.dump()};
  body_json["token"] = "";

  auto client = httpc::Client::build(httpc::ClientOptions{limit, std::nullopt});
  if (!client) co_return tl::unexpected(client.error().message);

  httpc::Request req;
  req.method = httpc::Method::Post;
  req.url = servers::web_origin() + std::string(kBindPath);
  req.headers = {{"content-type", "application/json"}};
  req.body = body.text;
  req.reject_error_status = false;  // a refusal explains itself in the body
  req.max_body_bytes = 64u << 10;
  auto r = co_await client->perform(std::move(req));

  int status = 0;
  std::string reply;
  if (r) {
    status = r->status;
    reply = std::move(r->body);
  } else if (r.error().kind == httpc::ErrorKind::Body || r.error().kind == httpc::ErrorKind::BodyTooLarge ||
             r.error().kind == httpc::ErrorKind::DeclaredTooLarge) {
    // Falls through with an empty reply, so the caller gets the kProviderAnswer text with this
    // status.
    status = r.error().status;  // the body could not be read: an empty one
  } else {
    co_return tl::unexpected(fmt::format(fmt::runtime(texts::kProviderUnreachable), r.error().message));
  }

  const auto j = nlohmann::json::parse(reply, nullptr, false);  // not JSON: discarded, no object
  if (j.is_object()) {
    // Success needs both status 200 and a boolean true in "ok"; a string "true" does not count.
    if (status == 200) {
      auto ok = j.find("ok");
      if (ok != j.end() && ok->is_boolean() && ok->get<bool>()) {
        // Two binds of the same token may overlap, since no lock is held during the request; the
        // second one finds the hash present here and writes nothing.
        mark_bound(hash);
        co_return tl::expected<void, std::string>{};
      }
    }
    // Read for every status, including a 200 without a true "ok". A 502 with an HTML page has no
    // JSON object and ends in the status text below.
    auto err = j.find("error");
    if (err != j.end() && err->is_string()) co_return tl::unexpected(err->get<std::string>());
  }
  co_return tl::unexpected(fmt::format(fmt::runtime(texts::kProviderAnswer), status));
}

}  // namespace fedkey
