#pragma once
// The system's file chooser, in place of the Windows common dialogs: open
// one file, open several, or save under a suggested name. A dialog never
// blocks its caller: open() starts it and returns a ticket, and take() hands
// the result over on a later frame. Linux: zenity as a child process on a
// worker thread (linux/zenity_file_dialog.cpp); a scripted fake in
// fake/fake_file_dialog.h. open() and take() may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_error.h"

namespace platform {

enum class FileDialogKind : std::uint8_t { OpenOne, OpenMany, Save };

// One named filter: "Изображения" with {"*.png", "*.jpg"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::OpenOne;
  std::string title;  // empty: default_dialog_title(kind)
  std::vector<FileFilter> filters;
  std::string suggested_name;  // Save: the base name offered
};

// The chosen paths in the order the chooser gave them; empty when the user
// cancelled. An error when no chooser could be shown (its text is the
// Russian notice for the user, texts::kDialogMissing when zenity
// is not installed).
struct FileDialogResult {
  std::vector<std::filesystem::path> paths;
  std::optional<PlatformError> error;

  bool cancelled() const { return paths.empty() && !error; }
};

using FileDialogTicket = std::uint64_t;

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Starts a chooser and returns at once; tickets start at 1.
  virtual FileDialogTicket open(FileDialogRequest request) = 0;
  // The result of that chooser once it is closed, handed over once; nothing
  // while it is still open (or for a ticket unknown or already taken).
  virtual std::optional<FileDialogResult> take(FileDialogTicket ticket) = 0;
  // True while the chooser of `ticket` is open.
  virtual bool pending(FileDialogTicket ticket) const = 0;
};

// The zenity backend. `program` is looked up on PATH (tests put a stand-in
// first); `on_done` runs on the worker after a result is ready (the GUI
// asks for a repaint there), under the dialog's lock: it must not call the
// dialog. The result is ready when zenity exits, or a moment (0.2 s) after it
// printed its line when it is slow to exit. The destructor ends the choosers still open
// (SIGTERM to the children it started) and joins the workers.
std::unique_ptr<FileDialog> make_zenity_file_dialog(std::function<void()> on_done = {},
                                                    std::string program = "zenity");

// The argv the backend runs for `request` (argv[0] = program); no shell
// sees it, so names and patterns pass as they are.
// The window title used when a request brings none.
std::string_view default_dialog_title(FileDialogKind kind);
std::vector<std::string> zenity_argv(const FileDialogRequest& request, const std::string& program = "zenity");

// The chooser speaks this language (its buttons are GTK's translations).
inline constexpr const char* kDialogLanguage = "ru";
// The child's environment from the parent's ("NAME=value" each): LANGUAGE
// set to kDialogLanguage, and a "C"/"POSIX"/unset messages locale made
// C.UTF-8 so that gettext honours it; the rest as it was.
std::vector<std::string> zenity_env(const std::vector<std::string>& parent);

// A finished zenity: exit 0 with the paths on stdout ('|' between several,
// the trailing newline dropped), exit 1 cancelled, anything else an error.
FileDialogResult zenity_result(FileDialogKind kind, int exit_status, const std::string& out);

}  // namespace platform
