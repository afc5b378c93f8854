#pragma once
// Starting a desktop program (the file manager's opener, a link's browser)
// without waiting for it: App's, behind Seams::launch; a screen only says
// what it wants opened.

#include <string>

namespace app {

// Starts `program` (found on PATH) with `arg` as its only argument, no
// shell; the child is reaped by a detached thread so it never lingers as a
// zombie. False when it could not be started.
bool start_detached(const std::string& program, const std::string& arg);

}  // namespace app
