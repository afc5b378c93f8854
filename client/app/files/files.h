#pragma once
// File work, the application object's part that owns what goes to and
// comes from files: the draft offered for sending, the save dialogs and the
// downloads waiting to be opened or played, the transcripts asked for, the
// voice memo, the profile photo's crop and the channel emblem's pick, and
// the choosers and clipboard reads in flight. The steps that use it are in
// files/file_steps.h. GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "avatarcrop/crop_state.h"
#include "clipboard_image.h"
#include "file_dialog.h"
#include "imagepick/image_pick.h"
#include "ui/chat/file_draft.h"
#include "uictx/context.h"

namespace app {

// The file offered for sending, its preview slot and the paths behind it.
using ui::FileDraft;
// The preview worker's body: loads the picture and fills the slot once
// (Ready with the texture, or Unavailable), then asks for a repaint.
void draft_preview_thread(std::string path, uictx::SharedUi ui, std::shared_ptr<ui::DraftPreview> slot);

struct FileWork {
  // ------------------------------------------------ sending
  std::optional<FileDraft> draft;  // the file offered for sending, with the queue behind it
  // The composer's multi-file chooser and clipboard picture read in flight
  // (composer_steps.cpp); tests put a fake reader in first.
  std::optional<platform::FileDialogTicket> composer_ticket;
  std::unique_ptr<platform::ClipboardImage> clipboard_image;
  bool memo_recording = false;  // a voice memo is being recorded

  // ------------------------------------------------ receiving
  // The file cards' open save dialogs (ticket -> file id) and the
  // transcripts asked for in this run.
  std::map<std::uint64_t, std::uint64_t> save_dialogs;
  std::set<std::uint64_t> pending_transcripts;
  // Downloads to open in the file manager, or to play, once complete
  // (transfer id -> path).
  std::map<std::uint64_t, std::string> explorer_queue;
  std::map<std::uint64_t, std::string> voice_play_queue;

  // ------------------------------------------------ pictures picked from files
  bool avatar_rejected = false;               // the last profile photo could not be used
  std::optional<avatarcrop::CropState> crop;  // the crop dialog, while open
  // The file chooser of the screens' pickers (zenity, made on first use;
  // tests put a fake in first) and the emblem pick running on it, for the
  // edited channel or (none) the create form.
  std::unique_ptr<platform::FileDialog> dialog;
  std::unique_ptr<imagepick::ImagePick> emblem_pick;
  std::unique_ptr<imagepick::PhotoPick> photo_pick;  // the profile photo's chooser and read
  std::optional<std::uint32_t> emblem_pick_channel;
  // An emblem chosen in the create-channel form, uploaded once the channel is listed.
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> pending_emblem;
  // The board's "＋ Добавить" chooser in flight (its pick becomes UploadMap).
  std::optional<platform::FileDialogTicket> map_ticket;
};

}  // namespace app
