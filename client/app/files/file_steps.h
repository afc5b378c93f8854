#pragma once
// File work's steps (the part is files/files.h): what the chat's file
// cards ask for, carried out by the application object (the save dialog
// and its download, the cache folder's open and play, the photo viewer,
// transcripts and deletion), the cards' inputs of a frame, the voice memo,
// and the channel emblem's pick and upload. GUI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "state/chat_line.h"
#include "state/snapshot.h"
#include "ui/chat/file_card.h"
#include "ui/chat/memo.h"
#include "uictx/context.h"

namespace app {

class App;

// The cache folder of the current server scope inside the private folder,
// made and checked (0700, owner, no link); none (with `why`) when refused.
std::optional<std::filesystem::path> server_media_dir(App& app, std::string* why = nullptr);

// The save dialog with the file's base name; its answer sends DownloadFile.
void request_file_download(App& app, uictx::Context& ctx, const state::ChatFile& f);
// Videos and other media: open from the cache folder, or fetch it there
// first (then the frame update opens it); other files go to the dialog.
void download_and_open_file(App& app, uictx::Context& ctx, const state::ChatFile& f);
// The card's play button: toggles a loaded clip, else plays the cached
// file or fetches it first.
void voice_button(App& app, const state::ChatFile& f);
// The photo viewer on the file; the whole file is asked for when the
// shared state holds no bytes of it.
void open_photo(App& app, const state::ChatFile& f);

// Carries out the cards' actions of a frame, in order.
void apply_file_actions(App& app, uictx::Context& ctx, const ui::FileActions& actions);
// Takes the save dialogs' answers (once a frame).
void step_file_dialogs(App& app, uictx::Context& ctx);
// The cards' inputs: settings, the voice clip slot, transcripts, thumbnails.
ui::FileCardInputs file_card_inputs(App& app, uictx::Context& ctx);

// The composer's memo button of a frame: starts the recording on the press,
// and on the release writes the WAV into the private folder and uploads it
// (too short: the hint; no buffer: a log line). `primary_down`: anywhere.
void step_memo(App& app, uictx::Context& ctx, bool held, bool primary_down);
ui::MemoButtonView memo_view(App& app, uictx::Context& ctx);

// Once a frame before the main window is decided: starts an emblem pick the
// forms asked for, takes its outcome (the create form's picture, an upload
// of the edited channel's, or the notice that no chooser could be shown)
// and marks the forms' buttons busy meanwhile.
void step_emblem_pick(App& app, uictx::Context& ctx, bool start, std::optional<std::uint32_t> channel);
// The new channel's emblem goes up as soon as a channel of its name owned by
// the own account is listed (the owner is an account number).
void upload_pending_emblem(App& app, const state::StateSnapshot& s);
// The log line of a file that is not a playable WAV.
inline constexpr const char* kVoiceNotWavLine = "[voice-play] не разобран WAV — открываю системно";

}  // namespace app
