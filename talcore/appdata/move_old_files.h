#pragma once
// The one-time move out of the single folder earlier versions kept
// everything in ($XDG_CONFIG_HOME/TALVORIN): the chat history and the stored
// photos go to the data folder, the log to the state folder; settings and
// keys stay. Each file moves on its own and atomically: rename(2) within a
// file system; across file systems a copy into "<target>.moving", fsync,
// rename over the target, fsync of its folder, and only then the unlink of
// the original. A process killed at any point loses nothing: the original
// is removed only once its copy is complete under its final name, and the
// next start finishes what is left (a target identical to its original
// just drops the original). A target that differs from its original was
// written after an earlier move and stays; the original is kept beside it
// as "<name>.old". Emptied folders of the old place are removed. Blocking
// file I/O, before the first thread that reads or writes these files.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace appdata {

// A file or folder of the old place and where it goes.
struct OldPlace {
  std::filesystem::path from;
  std::filesystem::path to;
};

// What the environment asks for: nothing when APPDATA is set or the old
// place is the new one; else chat/, dm-media/, client.log and client.log.1.
std::vector<OldPlace> old_places();

// Test seams. `stop_at` is asked at each point of a file's move and ends the
// whole move (as a kill would) when it answers true; `rename` stands for
// rename(2) (a test makes it fail with EXDEV for the copy path).
enum class MoveStage { BeforeFile, AfterCopy, AfterPlace };
struct MoveSeams {
  std::function<bool(MoveStage, const std::filesystem::path& from)> stop_at;
  std::function<int(const char* from, const char* to)> rename;
};

struct MoveReport {
  std::size_t moved = 0;                 // originals now at their new place
  std::size_t kept_aside = 0;            // originals kept as "<name>.old" beside a newer target
  std::vector<std::string> problems;     // Russian, one per file left in the old place
  bool stopped = false;                  // a seam ended it
};

// Moves every regular file under each `from` (or `from` itself) to the same
// relative place under `to`, creating owner-only folders.
MoveReport move_old_files(const std::vector<OldPlace>& places, const MoveSeams& seams = {});

}  // namespace appdata
