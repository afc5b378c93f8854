/*
 * Carries files from old folders to new ones, one at a time, so that a run cut short can be
 * repeated. The pairs come from the environment; for each, a Mover lists the regular files and
 * then settles every one by rename, by durable copy or by setting it aside. A false from place,
 * move_file or move_place means a seam stopped the run and is passed straight up. Ordinary
 * failures go into the report instead, and the next file follows.
 */
#include "appdata/move_old_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "appdata/private_folder.h"
#include "appdata/data_dir.h"

namespace appdata {

namespace fs = std::filesystem;

std::vector<OldPlace> old_places() {
  // With APPDATA set all folders are the same one, so nothing has to move. An empty value counts
  // as set here too.
  if (state::utf8_env("APPDATA")) return {};
  const fs::path old = state::data_dir();
  std::vector<OldPlace> out;
  // The paths are equal when both variables name one base folder, or when both fall back to ".".
  if (const fs::path data = state::user_data_dir(); data != old) {
    out.push_back({old / "chat", data / "chat"});
    out.push_back({old / "dm-media", data / "dm-media"});
  }
  if (const fs::path st = state::state_dir(); st != old) {
    out.push_back({old / "client.log", st / "client.log"});
    out.push_back({old / "client.log.1", st / "client.log.1"});
  }
  return out;
}

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A rename or unlink changes the folder's entries, so the folder itself needs an fsync for the
// change to survive a power loss. Callers ignore the result and carry on.
bool fsync_folder(const fs::path& folder) {
  FdCloser d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return d.fd >= 0 && ::fsync(d.fd) == 0;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // write may take only part of the buffer, so the loop continues from where it stopped.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies `from` into `staging` (created 0600 before the first byte, then
// given the original's mode) and makes it durable.
std::string copy_durably(const fs::path& from, const fs::path& staging) {
  FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  // An empty string means success. The message is built before the closers run, so their close
  // cannot change the errno it describes.
  if (in.fd < 0) return std::strerror(errno);
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return std::strerror(errno);
  // O_TRUNC discards what an interrupted run left under the staging name.
  FdCloser out{::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return std::strerror(errno);
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = ::read(in.fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::strerror(errno);
    if (r == 0) break;
    if (!write_all(out.fd, buf, static_cast<std::size_t>(r))) return std::strerror(errno);
  }
  // fchmod is not filtered by the umask, unlike the mode given to open. It comes before the fsync
  // so that the mode is flushed with the content.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return std::strerror(errno);
  if (::fsync(out.fd) != 0) return std::strerror(errno);
  return {};
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto sa = fs::file_size(a, ec);
  if (ec) return false;
  const auto sb = fs::file_size(b, ec);
  // Equal sizes are required first, since the loop below ends with a and would not notice extra
  // bytes in b.
  if (ec || sa != sb) return false;
  FdCloser fa{::open(a.c_str(), O_RDONLY | O_CLOEXEC)}, fb{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fa.fd < 0 || fb.fd < 0) return false;
  char x[1 << 15], y[1 << 15];
  for (;;) {
    const ssize_t ra = ::read(fa.fd, x, sizeof x);
    if (ra < 0) return false;
    if (ra == 0) return true;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(ra)) {
      // Reads may be short, so b is read until it matches the length of a's block. An error counts
      // as different, which keeps both files.
      const ssize_t rb = ::read(fb.fd, y + got, static_cast<std::size_t>(ra) - got);
      if (rb <= 0) return false;
      got += static_cast<std::size_t>(rb);
    }
    if (std::memcmp(x, y, static_cast<std::size_t>(ra)) != 0) return false;
  }
}

// "<name>.old", else "<name>.old2", … : a name nothing occupies.
fs::path free_aside_name(const fs::path& target) {
  for (int n = 1;; ++n) {
    fs::path p = target;
    p += n == 1 ? std::string(".old") : fmt::format(".old{}", n);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link also occupies its name. For
    // client.log the tries are client.log.old, client.log.old2 and so on.
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

class Mover {
 public:
  explicit Mover(const MoveSeams& seams) : seams_(seams) {}

  MoveReport report;

  bool stop(MoveStage stage, const fs::path& from) {
    if (seams_.stop_at && seams_.stop_at(stage, from)) report.stopped = true;
    return report.stopped;
  }

  int do_rename(const fs::path& a, const fs::path& b) {
    // A replacement must set errno as rename(2) does, because place chooses its path by it.
    return seams_.rename ? seams_.rename(a.c_str(), b.c_str()) : ::rename(a.c_str(), b.c_str());
  }

  void problem(const fs::path& from, std::string_view why) {
    report.problems.push_back(fmt::format("не удалось перенести «{}»: {}", from.string(), why));
  }

  // Puts `from` at `to` (whose folder exists); `to` does not exist.
  // Returns false when a seam stopped the move.
  bool place(const fs::path& from, const fs::path& to) {
    if (do_rename(from, to) == 0) {
      fsync_folder(to.parent_path());
      fsync_folder(from.parent_path());
      ++report.moved;
      return !stop(MoveStage::AfterPlace, from);
    }
    const int err = errno;
    if (err == ENOENT) return true;  // another copy of the program took it
    // Only a move across file systems is worth a copy; any other error leaves the file where it
    // is, with a note in the report.
    if (err != EXDEV) {
      problem(from, std::strerror(err));
      return true;
    }
    fs::path staging = to;
    staging += ".moving";
    if (auto why = copy_durably(from, staging); !why.empty()) {
      std::error_code ec;
      fs::remove(staging, ec);
      problem(from, why);
      return true;
    }
    // A stop here leaves the original and the staging file; the next run copies afresh over the
    // latter.
    if (stop(MoveStage::AfterCopy, from)) return false;
    // The staging file is on the target's file system: a plain rename.
    if (::rename(staging.c_str(), to.c_str()) != 0) {
      problem(from, std::strerror(errno));
      return true;
    }
    fsync_folder(to.parent_path());
    // Between this point and the unlink both names hold the same content. A run cut here is
    // finished later by the same_bytes branch of move_file.
    if (stop(MoveStage::AfterPlace, from)) return false;
    drop_original(from);
    ++report.moved;
    return true;
  }

  void drop_original(const fs::path& from) {
    if (::unlink(from.c_str()) == 0) fsync_folder(from.parent_path());
  }

  // One regular file of the old place.
  bool move_file(const fs::path& from, const fs::path& to, const fs::path& owned_from) {
    if (stop(MoveStage::BeforeFile, from)) return false;
    std::error_code ec;
    if (!create_private_folders(to.parent_path(), ec, owned_from)) {
      problem(from, ec.message());
      return true;
    }
    // This check must come before place, since rename would silently replace an existing target.
    if (fs::exists(fs::symlink_status(to, ec))) {
      if (same_bytes(from, to)) {
        // An earlier move was cut after the copy reached its place.
        drop_original(from);
        ++report.moved;
        return true;
      }
      // The new place has newer content: both stay, the original aside.
      const fs::path aside = free_aside_name(to);
      // The aside name is free, so place can treat it like any other target, copying across file
      // systems if needed.
      if (!place(from, aside)) return false;
      if (!fs::exists(from, ec)) {
        ++report.kept_aside;
        --report.moved;
      }
      return true;
    }
    return place(from, to);
  }

  bool move_place(const OldPlace& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p.from, ec);
    if (ec || !fs::exists(st)) return true;
    if (fs::is_regular_file(st)) return move_file(p.from, p.to, p.to.parent_path());
    if (!fs::is_directory(st)) return true;
    // The whole tree is listed before anything moves, so the walk never runs over folders that are
    // changing. Parents are listed before their children, which is why the removal below goes
    // backwards.
    std::vector<fs::path> files, folders;
    for (fs::recursive_directory_iterator it(p.from, ec), end; !ec && it != end; it.increment(ec)) {
      const auto s = it->symlink_status(ec);
      if (ec) break;
      // Symbolic links and special files match neither test: they stay, and so do the folders
      // holding them.
      if (fs::is_directory(s)) folders.push_back(it->path());
      else if (fs::is_regular_file(s)) files.push_back(it->path());
    }
    // A failed walk is reported once; the files found before the error are still moved.
    if (ec) problem(p.from, ec.message());
    for (const fs::path& f : files) {
      const fs::path rel = f.lexically_relative(p.from);
      if (!move_file(f, p.to / rel, p.to)) return false;
    }
    // Emptied folders go, deepest first; one still holding something stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
    ::rmdir(p.from.c_str());
    return true;
  }

 private:
  // Held by reference, so the seams must outlive the Mover.
  const MoveSeams& seams_;
};

}  // namespace

MoveReport move_old_files(const std::vector<OldPlace>& places, const MoveSeams& seams) {
  Mover m(seams);
  for (const OldPlace& p : places) {
    // Essential: with equal paths move_file would find the target present and identical to the
    // original, and would then unlink the only copy.
    if (p.from == p.to) continue;
    if (!m.move_place(p)) break;
  }
  return m.report;
}

}  // namespace appdata
