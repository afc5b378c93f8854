#pragma once
// The Internet Settings key as a file: one JSON document of typed values
// (registry type numbers, bytes in hex), replaced atomically on every change,
// so a killed process leaves exactly what it last wrote and the next start
// can read it. Each announced change appends a line with the option number to
// the sibling "<file>.notify". A lock file ("<file>.lock", flock) serialises
// the read-change-write of threads and of processes. A missing file is an
// empty key; an unreadable or malformed one cannot be opened (and is never
// overwritten).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "registry.h"

namespace platform::linux_backend {

// Writes the whole file atomically (the caller's one replace helper); the
// error is a text for the user.
using AtomicWriter = std::function<tl::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;

// `file` is asked anew for every operation (it follows the data folder).
std::unique_ptr<Registry> make_file_registry(std::function<std::filesystem::path()> file, AtomicWriter write);

}  // namespace platform::linux_backend
