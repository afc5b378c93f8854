#pragma once
// The hand-over file "join_request" in the application-data folder: a second
// instance leaves its deep link there and exits, and the running instance
// takes it on its next frame. The writer runs in the other process, the
// taker on the GUI thread; no lock is needed because the file appears by one
// rename and is removed after one read.

#include <filesystem>
#include <optional>
#include <string_view>

#include "deeplink/invite_link.h"

namespace deeplink {

// state::data_dir()/"join_request".
std::filesystem::path join_request_path();

// Creates the folder, then puts `text` in place as the whole file (staged in
// "join_request.tmp" and renamed, so the reader never sees half a link).
// Failures are ignored.
void write_join_request(std::string_view text);

// No file: nothing, and nothing else happens (the common case, one failed
// open). A file that is not valid UTF-8 stays and gives nothing. Otherwise
// the file is removed, whether or not its text is an invite, and parsed.
std::optional<InviteLink> take_join_request();

}  // namespace deeplink
