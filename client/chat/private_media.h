#pragma once
// The per-user private folder for pictures pasted from the clipboard,
// voice memos and the cached files of a server: the only place a cached
// file is trusted. Any thread (blocking file-system calls, no shared state).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chat {

// The folder's own name under the base.
inline constexpr const char* kPrivateFolderName = "talvorin";

// Where the folder would be: $XDG_RUNTIME_DIR when it is an absolute path,
// else $XDG_CACHE_HOME when absolute, else $HOME/.cache; then "talvorin".
// Empty when none of these names a folder.
std::filesystem::path private_media_base();

// Makes `dir` (mode 0700; its parents as needed) unless it exists, then
// checks it: a real directory (a symbolic link is refused, never followed),
// owned by this user, with no rights for group or others. A folder that
// fails the check is left as it is. On refusal `why` says which check.
std::optional<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir, std::string* why = nullptr);

// ensure_private_dir(private_media_base()).
std::optional<std::filesystem::path> private_media_dir(std::string* why = nullptr);

// Creates `name` inside `dir` with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600,
// and writes `bytes`: an existing file or link of that name is never
// replaced. `name` must be a plain base name (no '/', not "." or "..").
// The folder is checked as ensure_private_dir does. False (with `why`)
// leaves nothing behind: a half-written file is removed.
bool write_private_file(const std::filesystem::path& dir, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::string* why = nullptr);

}  // namespace chat
