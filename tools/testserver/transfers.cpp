/*
 * Reassembles chunked uploads and avatars from clients, and streams stored files, avatars and
 * client builds back in numbered pieces. serve_transfer picks the handler by message type, while
 * the start options and operator commands fill the table those handlers read. That table is the
 * single Transfers behind tx(), shared by every connection. Handlers take its mutex only to change
 * it or copy out what they need, and release it before sending to a member. Partial uploads belong
 * to a connection and go with drop_transfers; finished files and avatars stay.
 */
#include "transfers.h"
#include "file_actions.h"
#include "maps.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "hub.h"
#include "script.h"
#include "server.h"

namespace testserver {

namespace {

// Payload limit of one outgoing piece: 100,000 bytes leave as 49,152, 49,152 and 1,696.
constexpr std::size_t kPiece = 49'152;
// Compared with the bytes really received, not with the announced total; exactly this many still
// pass.
constexpr std::uint64_t kMaxUpload = 104'857'600;  // what the client may send at most

// An upload being put together. next_seq is the one sequence number accepted next; avatars use
// only it and data.
struct Incoming {
  messages::Bytes data;
  std::uint32_t next_seq = 0;
  std::string name, mime, caption;
  messages::FileKind kind = messages::FileKind::Other;
  std::optional<messages::Bytes> thumb;
};

struct Transfers {
  std::mutex mutex;
  std::string upload_dir;
  // Operator files and stored uploads share this id space; uploads count up from next_file_id, so
  // ids below 5000 stay with the operator.
  std::map<std::uint64_t, std::string> files;  // served by id
  std::string update_build, update_signature;
  // The kind bit keeps equal upload ids apart: upload 7 has the low key 7 as a file and
  // 4,294,967,303 as a map.
  std::map<std::pair<unsigned, std::uint64_t>, Incoming> incoming;  // (member, kind << 32 | upload id)
  std::uint64_t next_file_id = 5000;
  std::uint64_t next_feedback = 1;
  // Avatars: the pieces in progress by member, the finished ones by user id.
  std::map<unsigned, Incoming> avatar_in;
  struct Avatar {
    messages::AvatarKind kind = messages::AvatarKind::Png;
    std::uint32_t ver = 0;
    messages::Bytes data;
  };
  // Keyed by user id, not by connection, so a picture outlives the connection that sent it.
  std::map<std::uint64_t, Avatar> avatars;
  // One counter for all users: A's picture gets 1, B's gets 2, A's next one gets 3.
  std::uint32_t next_avatar_ver = 1;
};

// A function-local static is built once, on first use, even when several threads arrive together.
Transfers& tx() {
  static Transfers t;
  return t;
}

// An empty file gives an empty vector, not nullopt, so it is still served, as one empty last
// piece.
std::optional<messages::Bytes> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return messages::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Hex keeps spaces and line breaks in client text from splitting the key=value output lines.
std::string text_hex(const std::string& s) { return to_hex({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

// One piece of an upload; on its last piece the whole upload is checked,
// stored and announced.
tl::expected<void, std::string> upload_piece(Hub& hub, Member& me, bool map, std::uint32_t upload_id, const std::string& name,
                                             const std::string& mime, messages::FileKind kind, std::uint64_t total,
                                             std::uint64_t hash, const std::optional<messages::Bytes>& thumb,
                                             std::uint32_t seq, bool last, const messages::Bytes& data,
                                             const std::string& caption) {
  // Printed before any check, so refused pieces show up in the output as well.
  emit(fmt::format("UPLOAD-PIECE kind={} upload={} seq={} last={} bytes={} total={} hash={:016x} thumb={} caption={}",
                   map ? "map" : "file", upload_id, seq, last ? 1 : 0, data.size(), total, hash,
                   thumb ? std::to_string(thumb->size()) : std::string("absent"), text_hex(caption)));
  auto& t = tx();
  std::unique_lock lock(t.mutex);
  const auto key = std::make_pair(me.index, (std::uint64_t(map) << 32) | upload_id);
  // Piece 0 starts over, replacing an unfinished upload with the same key. Name, mime, kind, thumb
  // and caption are kept from this piece alone; later pieces' copies are ignored.
  if (seq == 0) {
    Incoming in;
    in.name = name;
    in.mime = mime;
    in.kind = kind;
    in.thumb = thumb;
    in.caption = caption;
    t.incoming[key] = std::move(in);
  }
  auto it = t.incoming.find(key);
  // A gap, a repeat or an unknown upload discards what was gathered. After 0, 1, 3 the upload is
  // gone, so 4 is refused too, until a new piece 0 arrives. The result is still success: only the
  // UPLOAD-BAD line tells of it.
  if (it == t.incoming.end() || it->second.next_seq != seq) {
    emit(fmt::format("UPLOAD-BAD upload={} seq={} out of order", upload_id, seq));
    if (it != t.incoming.end()) t.incoming.erase(it);
    return {};
  }
  Incoming& in = it->second;
  // Tested before the append, so the buffer never grows past the limit.
  if (in.data.size() + data.size() > kMaxUpload) {
    emit(fmt::format("UPLOAD-BAD upload={} larger than {}", upload_id, kMaxUpload));
    t.incoming.erase(it);
    return {};
  }
  in.data.insert(in.data.end(), data.begin(), data.end());
  in.next_seq += 1;
  if (!last) return {};
  // Moved out first because erasing the entry destroys what `in` refers to.
  Incoming done = std::move(in);
  t.incoming.erase(it);
  // total and hash are those of the last piece; the values sent with earlier pieces are only
  // printed.
  const bool ok = done.data.size() == total && fnv1a64(done.data.data(), done.data.size()) == hash;
  // An id is used up even when the check fails, so every UPLOADED line has its own.
  const std::uint64_t file_id = t.next_file_id++;
  std::string stored = "-";
  // Only content that passed the check reaches the disk. Without a folder the upload is still
  // announced, but its id is not added to files.
  if (ok && !t.upload_dir.empty()) {
    // Named by our own id: the client's file name never becomes a path here.
    stored = fmt::format("{}/{}", t.upload_dir, file_id);
    std::ofstream f(stored, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(done.data.data()), static_cast<std::streamsize>(done.data.size()));
    if (f) t.files[file_id] = stored;
    else stored = std::string("-");  // a move: GCC 12 misreads assign("-") over a formatted string as overlapping
  }
  // Released before the sends below, so a slow member does not hold up other members' transfers.
  lock.unlock();
  emit(fmt::format("UPLOADED kind={} upload={} file={} bytes={} total={} hash={} name={} mime={} stored={}", map ? "map" : "file",
                   upload_id, file_id, done.data.size(), total, ok ? "ok" : "bad", text_hex(done.name), done.mime, stored));
  if (!ok) return {};
  // A map takes its own path and gets no FileMeta from here; its bytes are moved away, so
  // done.data must not be used afterwards.
  if (map) return pin_uploaded_map(hub, me, done.name, std::move(done.data));
  messages::FileMeta meta;
  meta.file_id = file_id;
  meta.channel_id = me.channel;
  meta.from = me.user_id;
  meta.nick = me.nickname;
  meta.name = done.name;
  meta.mime = done.mime;
  meta.kind = done.kind;
  meta.size = done.data.size();
  meta.thumb = done.thumb;
  meta.caption = done.caption;
  // Must come before the first send: from then on a client knows the id and can ask about it.
  note_file_owner(file_id, me.user_id, me.channel);
  // The channel sees the file, as it sees a text: every other member gets
  // the card too; the uploader's own send decides the result.
  for (auto& other : hub.members_in(me.channel))
    if (other->index != me.index) (void)hub.send(*other, meta);
  return hub.send(me, meta);
}

constexpr std::size_t kMaxAvatar = 10'485'760;  // what the client may send at most

// One AvatarChunk: pieces in order from seq 0; the last one stores the
// picture under the sender's user id with a fresh version.
void avatar_chunk(Member& me, const messages::AvatarChunk& c) {
  emit(fmt::format("AVATAR-PIECE kind={} seq={} last={} bytes={}", static_cast<unsigned>(c.kind), c.seq, c.last ? 1 : 0,
                   c.data.size()));
  auto& t = tx();
  std::lock_guard lock(t.mutex);
  // One avatar in progress per member; a new piece 0 drops the unfinished one.
  if (c.seq == 0) t.avatar_in[me.index] = Incoming{};
  auto it = t.avatar_in.find(me.index);
  // Same order rule as for uploads: one wrong number loses the whole picture so far.
  if (it == t.avatar_in.end() || it->second.next_seq != c.seq) {
    emit(fmt::format("AVATAR-BAD seq={} out of order", c.seq));
    if (it != t.avatar_in.end()) t.avatar_in.erase(it);
    return;
  }
  Incoming& in = it->second;
  if (in.data.size() + c.data.size() > kMaxAvatar) {
    emit(fmt::format("AVATAR-BAD larger than {}", kMaxAvatar));
    t.avatar_in.erase(it);
    return;
  }
  in.data.insert(in.data.end(), c.data.begin(), c.data.end());
  in.next_seq += 1;
  if (!c.last) return;
  // Creates the user's entry or overwrites the old picture. AvatarChunk brings no total or hash to
  // compare here, so the last flag alone completes it.
  auto& a = t.avatars[me.user_id];
  a.kind = c.kind;
  a.ver = t.next_avatar_ver++;
  a.data = std::move(in.data);
  // `in` dangles from here on; the line below reads only the stored copy.
  t.avatar_in.erase(it);
  emit(fmt::format("AVATAR-STORED user={} kind={} ver={} bytes={} hash={:016x}", me.user_id, static_cast<unsigned>(a.kind), a.ver,
                   a.data.size(), fnv1a64(a.data.data(), a.data.size())));
}

// RequestAvatar: the stored picture of `user` in AvatarPiece pieces, or
// nothing at all when that user has none (as a server without it would).
tl::expected<void, std::string> serve_avatar(Hub& hub, Member& me, std::uint64_t user) {
  Transfers::Avatar a;
  {
    auto& t = tx();
    std::lock_guard lock(t.mutex);
    auto it = t.avatars.find(user);
    if (it == t.avatars.end()) {
      emit(fmt::format("SENT avatar-absent user={}", user));
      return {};
    }
    // Copied under the lock, so a picture stored during the sends cannot mix into this one and all
    // pieces carry the same ver.
    a = it->second;
  }
  // 16 bits are enough: the largest avatar, 10,485,760 bytes, takes 214 pieces.
  std::uint16_t seq = 0;
  std::size_t off = 0;
  // The body runs at least once, so an empty picture still sends one piece with last set.
  do {
    const std::size_t n = std::min(kPiece, a.data.size() - off);
    messages::AvatarPiece p;
    p.user = user;
    p.kind = a.kind;
    p.ver = a.ver;
    p.seq = seq++;
    // True on the piece that reaches the end: 98,304 bytes make two full pieces, the second being
    // last, with no empty one after it.
    p.last = off + n >= a.data.size();
    p.data.assign(a.data.begin() + static_cast<std::ptrdiff_t>(off), a.data.begin() + static_cast<std::ptrdiff_t>(off + n));
    off += n;
    if (auto s = hub.send(me, p); !s) return s;
  } while (off < a.data.size());
  emit(fmt::format("SENT avatar user={} ver={} pieces={} bytes={}", user, a.ver, seq, a.data.size()));
  return {};
}

tl::expected<void, std::string> serve_file(Hub& hub, Member& me, std::uint64_t file_id) {
  std::string path;
  {
    auto& t = tx();
    std::lock_guard lock(t.mutex);
    auto it = t.files.find(file_id);
    if (it != t.files.end()) path = it->second;
  }
  // An unknown id and a file that can no longer be opened get the same answer. The disk is read
  // anew on each request, outside the lock.
  auto content = path.empty() ? std::nullopt : read_all(path);
  if (!content) {
    emit(fmt::format("SENT file-unavailable id={}", file_id));
    return hub.send(me, messages::FileUnavailable{file_id});
  }
  // Covers the whole content and is repeated in each piece, which is why the file is loaded
  // completely before the first send.
  const std::uint64_t hash = fnv1a64(content->data(), content->size());
  std::uint32_t seq = 0;
  std::size_t off = 0;
  do {
    const std::size_t n = std::min(kPiece, content->size() - off);
    messages::FilePiece p;
    p.file_id = file_id;
    p.seq = seq++;
    p.last = off + n >= content->size();
    p.total = content->size();
    p.hash = hash;
    p.data.assign(content->begin() + static_cast<std::ptrdiff_t>(off), content->begin() + static_cast<std::ptrdiff_t>(off + n));
    off += n;
    if (auto s = hub.send(me, p); !s) return s;
  } while (off < content->size());
  emit(fmt::format("SENT file id={} pieces={} bytes={}", file_id, seq, content->size()));
  return {};
}

tl::expected<void, std::string> push_update(Hub& hub, Member& me) {
  std::string build, sig;
  {
    auto& t = tx();
    std::lock_guard lock(t.mutex);
    // Both paths are copied under one lock, so an update-build command in between cannot pair a
    // new build with an old signature.
    build = t.update_build;
    sig = t.update_signature;
  }
  auto content = build.empty() ? std::nullopt : read_all(build);
  auto signature = sig.empty() ? std::nullopt : read_all(sig);
  // Decided before the first chunk, so a build is never begun without its signature at hand.
  if (!content || !signature) {
    emit("SENT update-unavailable");
    return hub.send(me, messages::ClientUpdateUnavailable{});
  }
  const std::uint64_t hash = fnv1a64(content->data(), content->size());
  std::uint32_t seq = 0;
  std::size_t off = 0;
  do {
    const std::size_t n = std::min(kPiece, content->size() - off);
    messages::ClientUpdateChunk c;
    c.seq = seq++;
    c.last = off + n >= content->size();
    c.total = content->size();
    c.hash = hash;
    c.data.assign(content->begin() + static_cast<std::ptrdiff_t>(off), content->begin() + static_cast<std::ptrdiff_t>(off + n));
    off += n;
    if (auto s = hub.send(me, c); !s) return s;
  } while (off < content->size());
  // The signature follows the last chunk; a failed chunk send returns earlier and leaves it
  // unsent.
  if (auto s = hub.send(me, messages::ClientUpdateSignature{*signature}); !s) return s;
  emit(fmt::format("SENT update pieces={} bytes={} signature={}", seq, content->size(), signature->size()));
  return {};
}

bool add_served_file(const std::string& id_text, const std::string& path) {
  char* end = nullptr;
  const unsigned long long id = std::strtoull(id_text.c_str(), &end, 10);
  // The empty id needs its own test, since strtoull stops at the terminator there as well; "12x"
  // fails because it stops at the x.
  if (id_text.empty() || *end != '\0' || path.empty()) return false;
  auto& t = tx();
  std::lock_guard lock(t.mutex);
  // Replaces an earlier path under the same id. The path is not opened here.
  t.files[id] = path;
  return true;
}

}  // namespace

// Passing an earlier result as h continues the hash over further bytes; with n = 0, h comes back
// unchanged. The product wraps modulo 2^64.
std::uint64_t fnv1a64(const std::uint8_t* p, std::size_t n, std::uint64_t h) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

bool parse_transfer_option(const std::string& arg, int& i, int argc, char** argv) {
  if (arg != "--upload-dir" && arg != "--serve-file" && arg != "--update-build" && arg != "--update-signature") return false;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "testserver: %s needs a value\n", arg.c_str());
    std::exit(2);
  }
  // Advances the caller's index, so its loop does not read the value as another option.
  const std::string v = argv[++i];
  auto& t = tx();
  if (arg == "--upload-dir") {
    t.upload_dir = v;
  } else if (arg == "--update-build") {
    t.update_build = v;
  } else if (arg == "--update-signature") {
    t.update_signature = v;
  } else {
    // Splits at the first '=', so a path may contain more: "7=/a=b" serves "/a=b" as 7.
    const auto eq = v.find('=');
    if (eq == std::string::npos || !add_served_file(v.substr(0, eq), v.substr(eq + 1))) {
      std::fprintf(stderr, "testserver: --serve-file wants ID=PATH\n");
      std::exit(2);
    }
  }
  return true;
}

// nullopt means the message is not a transfer; a refused piece still counts as served.
std::optional<tl::expected<void, std::string>> serve_transfer(Hub& hub, Member& me, const messages::ControlMsg& msg) {
  if (auto* f = msg.get_if<messages::UploadFile>())
    return upload_piece(hub, me, false, f->upload_id, f->name, f->mime, f->kind, f->total, f->hash, f->thumb, f->seq, f->last, f->data,
                        f->caption);
  if (auto* m = msg.get_if<messages::UploadMap>())
    return upload_piece(hub, me, true, m->upload_id, m->name, m->mime, messages::FileKind::Image, m->total, m->hash, std::nullopt,
                        m->seq, m->last, m->data, {});
  if (auto* r = msg.get_if<messages::RequestFile>()) return serve_file(hub, me, r->file_id);
  if (auto* c = msg.get_if<messages::AvatarChunk>()) {
    avatar_chunk(me, *c);
    // Success even for a refused piece, as avatar_chunk sends nothing that could fail.
    return tl::expected<void, std::string>{};
  }
  if (auto* r = msg.get_if<messages::RequestAvatar>()) return serve_avatar(hub, me, r->user);
  if (msg.holds<messages::RequestClientUpdate>()) return push_update(hub, me);
  return std::nullopt;
}

namespace {

// A regular file this process can read; else the reason, in words.
std::optional<std::string> unreadable_file(const std::string& path) {
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file passes; the error_code form reports
  // instead of throwing.
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return std::string("нет такого файла");
  if (!std::filesystem::is_regular_file(st)) return std::string("это не обычный файл");
  if (::access(path.c_str(), R_OK) != 0) return std::string("нет прав на чтение");
  return std::nullopt;
}

}  // namespace

tl::expected<void, std::string> check_transfer_options() {
  auto& t = tx();
  std::lock_guard lock(t.mutex);
  if (!t.upload_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(t.upload_dir, ec))
      return tl::unexpected(fmt::format("--upload-dir «{}»: нет такой папки", t.upload_dir));
    // Creating a file in a folder takes both write and search permission.
    if (::access(t.upload_dir.c_str(), W_OK | X_OK) != 0)
      return tl::unexpected(fmt::format("--upload-dir «{}»: нет прав на запись", t.upload_dir));
  }
  // Unequal when exactly one is set; both or neither pass.
  if (t.update_build.empty() != t.update_signature.empty())
    return tl::unexpected(std::string("--update-build и --update-signature задаются только вместе"));
  for (const auto& [option, path] : {std::pair{"--update-build", &t.update_build}, std::pair{"--update-signature", &t.update_signature}}) {
    if (path->empty()) continue;
    if (auto why = unreadable_file(*path)) return tl::unexpected(fmt::format("{} «{}»: {}", option, *path, *why));
  }
  if (!t.update_signature.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(t.update_signature, ec);
    if (ec || size != 64)
      return tl::unexpected(fmt::format("--update-signature «{}»: нужна подпись ровно из 64 байт, а в файле {}", t.update_signature,
                                        ec ? std::string("?") : std::to_string(size)));
  }
  for (const auto& [id, path] : t.files)
    if (auto why = unreadable_file(path)) return tl::unexpected(fmt::format("--serve-file {}=«{}»: {}", id, path, *why));
  return {};
}

// Splits at whitespace, so a path cannot contain spaces, and words after the third are ignored.
bool transfer_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb >> a >> b;
  if (verb == "update-build") {
    if (a.empty() || b.empty()) {
      emit("COMMAND-BAD update-build");
      return true;
    }
    auto& t = tx();
    {
      std::lock_guard lock(t.mutex);
      // Set together under the lock that push_update copies them under. Neither path is checked
      // here; an unreadable one shows as update-unavailable at the next request.
      t.update_build = a;
      t.update_signature = b;
    }
    emit("UPDATE-BUILD " + a);
    return true;
  }
  if (verb == "serve-file") {
    if (!add_served_file(a, b)) emit("COMMAND-BAD serve-file");
    else emit("SERVING " + a);
    return true;
  }
  return false;
}

void drop_transfers(unsigned member_index) {
  auto& t = tx();
  std::lock_guard lock(t.mutex);
  // The first half of the key is the member, so its files and maps go together.
  std::erase_if(t.incoming, [&](const auto& e) { return e.first.first == member_index; });
  t.avatar_in.erase(member_index);
}

void store_feedback_image(const messages::Bytes& image) {
  auto& t = tx();
  std::unique_lock lock(t.mutex);
  std::string stored = "-";
  if (!t.upload_dir.empty()) {
    // The prefix keeps these names apart from uploads, which are plain numbers in the same folder.
    // The number is used up even if the write fails.
    stored = fmt::format("{}/feedback-{}", t.upload_dir, t.next_feedback++);
    std::ofstream f(stored, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!f) stored = std::string("-");
  }
  lock.unlock();
  emit(fmt::format("FEEDBACK-IMAGE bytes={} stored={}", image.size(), stored));
}

}  // namespace testserver
