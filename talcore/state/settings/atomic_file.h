#pragma once
// The one way this program replaces a file: write the sibling "<name>.tmp",
// fsync it, rename(2) it over the target (atomic on Linux), fsync the folder.
// The target is never deleted first, so at every instant either the old or
// the new content is in place. Blocking file I/O: not for real-time threads.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace state {

struct FileError {
  int sys_errno = 0;  // errno of the failed call
  std::string text;   // Russian, names the file and the reason
};

struct ReplaceOptions {
  // Permission bits of the new file. The temporary file gets them before the
  // first byte is written, so a secret never sits in a wider-open file.
  mode_t mode = 0644;
  // Runs after the temporary file is complete and durable, just before the
  // rename; an error here abandons the replacement and leaves the target as
  // it was (the temporary file stays).
  std::function<tl::expected<void, FileError>()> before_rename;
};

// "<target>.tmp": where replace_file_atomically stages the new content.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The folder of `target` must exist. On a failure before the rename the
// target is untouched; a partly written temporary file may remain.
tl::expected<void, FileError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                      const ReplaceOptions& options = {});

// fsync of a folder, so that a rename in it survives a power cut.
void fsync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace state
