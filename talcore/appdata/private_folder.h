#pragma once
// Creates the application's own folders (the data folder, chat/<server>/ and
// the like) readable by their owner only, so other local users cannot list
// which servers and channels were visited. Pure file-system calls; any thread.

#include <filesystem>
#include <system_error>

namespace appdata {

// Mode of every folder this creates, whatever the process's umask.
inline constexpr std::filesystem::perms kPrivateFolderMode = std::filesystem::perms::owner_all;

// Creates `folder` and every missing parent like `mkdir -p`, each newly made
// folder with mode 0700. Of the folders that exist already, the ones that are
// ours are tightened to 0700 (when this user owns them): `folder` itself and
// every folder at or below `owned_from` (the data folder, for its chat/ and
// the like). The others keep their mode: a parent such as the home folder is
// the user's, not ours. True when `folder` is a folder afterwards; false with
// `ec` set otherwise.
bool create_private_folders(const std::filesystem::path& folder, std::error_code& ec,
                            const std::filesystem::path& owned_from = {});

}  // namespace appdata
