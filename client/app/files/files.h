#pragma once
// File work, the application object's part that owns what goes to and
// comes from files: the draft offered for sending and the files queued
// behind it, the save dialogs and the downloads waiting to be opened or
// played, the transcripts asked for, the voice memo, the profile photo
// (its pick, its crop, its upload) and the channel emblem's pick, and the
// choosers and clipboard reads in flight. What a step leaves for a screen
// (a notice, the photo to show, the emblem for the create form) comes back
// as a value that App routes. GUI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/core_link.h"
#include "avatarcrop/crop_state.h"
#include "clipboard_image.h"
#include "file_dialog.h"
#include "imagepick/image_pick.h"
#include "state/shared/chat_line.h"
#include "state/shared/snapshot.h"
#include "ui/chat/file_card.h"
#include "ui/chat/file_draft.h"
#include "ui/chat/memo.h"
#include "uictx/context.h"

#include "clientlog/tags.h"

namespace app {

struct Seams;

// The file offered for sending, its preview slot and the paths behind it.
using ui::FileDraft;
// The preview worker's body: loads the picture and fills the slot once
// (Ready with the texture, or Unavailable), then asks for a repaint.
void draft_preview_thread(std::string path, uictx::SharedUi ui, std::shared_ptr<ui::DraftPreview> slot);

// The cache folder of a server scope inside the private folder, made and
// checked (0700, owner, no link); none (with `why`) when refused.
std::optional<std::filesystem::path> server_media_dir(const std::string& scope, std::string* why = nullptr);

// A pasted PNG checked by decoding, then written as "скрин-{ms}.png" into
// the private folder; its path, or none with `why`.
std::optional<std::string> save_pasted_picture(std::span<const std::uint8_t> png, std::uint64_t unix_ms,
                                               std::string* why);

// The log line of a file that is not a playable WAV.
inline constexpr const char* kVoiceNotWavLine = clientlog::tagged<clientlog::tags::kVoicePlay, "не разобран WAV — открываю системно">();

// The profile photo as it is uploaded: compressed by avatar::compress_to_limit
// within this side and budget, its kind sniffed by avatar::sniff_kind.
inline constexpr std::uint32_t kAvatarSide = 256;
inline constexpr std::size_t kAvatarMaxBytes = 10'485'760;

class FileWork {
 public:
  // The commands and the State go through `core`; the file manager and the
  // clock through seams.spawn and seams.wall_clock_ms (read at each call).
  FileWork(CoreLink core, Seams& seams);
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;
  ~FileWork();

  // ------------------------------------------------ the file chooser
  // The chooser every picker shares (zenity, made on first use with a
  // waker of `ctx`'s current viewport, or `wake`; a test puts a fake in first).
  platform::FileDialog& dialog(uictx::Context& ctx);
  platform::FileDialog& dialog(std::function<void()> wake);
  void set_dialog(std::unique_ptr<platform::FileDialog> dialog) { dialog_ = std::move(dialog); }
  platform::FileDialog* dialog_if_made() const { return dialog_.get(); }

  // ------------------------------------------------ sending
  const std::optional<FileDraft>& draft() const { return draft_; }
  // A draft whose file is already read (the scenarios and the layout audit
  // show the dialog without a chooser or a preview thread).
  void offer_draft(FileDraft d) { draft_ = std::move(d); }
  // Files for sending: the first starts a draft preview when none runs,
  // the rest wait in its queue; while one runs all join its queue.
  void queue_drafts(uictx::Context& ctx, const std::vector<std::string>& paths);
  // Files dragged over the window: while they hover, the hint says whether
  // they can go (`in_channel`); dropped in a channel they are queued as
  // drafts (a drop elsewhere sends nothing).
  void step_dropped_files(uictx::Context& ctx, bool in_channel);
  // The attachment dialog's focus went to the caption.
  void focus_draft();
  // The draft taken out for sending; the next queued file, when there is
  // one, becomes the draft.
  std::optional<FileDraft> take_draft(uictx::Context& ctx);
  // A cancel drops the draft and its queue.
  void cancel_draft() { draft_.reset(); }
  // The composer's multi-file chooser and clipboard picture: started on
  // the frame's asks, their results taken on later frames (drafts queued);
  // a failure is the notice returned.
  std::optional<std::string> step_composer(uictx::Context& ctx, bool choose_files, bool paste_image);
  bool composer_choosing() const { return composer_ticket_.has_value(); }
  // The clipboard read has been started and is done.
  bool clipboard_idle() const { return clipboard_image_ && !clipboard_image_->busy(); }

  // ------------------------------------------------ the file cards
  // What the cards' actions of a frame leave: the photo to show in the
  // viewer (its whole file was asked for when the State holds no bytes).
  struct CardOutcome {
    std::optional<std::uint64_t> photo;
  };
  // Carries out the cards' actions of a frame, in order, in the cache
  // folder of `scope`.
  CardOutcome apply_file_actions(uictx::Context& ctx, const ui::FileActions& actions, const std::string& scope);
  // Takes the save dialogs' answers (once a frame); a chooser's failure is
  // the notice returned.
  std::optional<std::string> step_file_dialogs();
  std::size_t save_dialogs_open() const { return save_dialogs_.size(); }
  // The cards' inputs this part holds: the voice clip slot and the transcripts.
  void fill_card_inputs(ui::FileCardInputs& in) const;
  const std::set<std::uint64_t>& pending_transcripts() const { return pending_transcripts_; }
  // Plays a downloaded voice message (a file that is no WAV goes to the
  // system's opener).
  void play_voice_message(std::uint64_t file_id, const std::string& path);

  // ------------------------------------------------ downloads
  // Once a frame: downloads complete in the snapshot opened in the file
  // manager or played.
  void step_finished_downloads(const state::StateSnapshot& s);
  // A new connection: the old server's transfers are no longer waited for.
  void forget_downloads();
  void open_when_downloaded(std::uint64_t file_id, std::string path) { explorer_queue_[file_id] = std::move(path); }
  void play_when_downloaded(std::uint64_t file_id, std::string path) { voice_play_queue_[file_id] = std::move(path); }
  const std::map<std::uint64_t, std::string>& explorer_queue() const { return explorer_queue_; }
  const std::map<std::uint64_t, std::string>& voice_play_queue() const { return voice_play_queue_; }

  // ------------------------------------------------ the voice memo
  // The composer's memo button of a frame: starts the recording on the
  // press, and on the release writes the WAV into the private folder and
  // uploads it (too short: the hint; no buffer: a log line). `primary_down`: anywhere.
  void step_memo(uictx::Context& ctx, bool held, bool primary_down);
  ui::MemoButtonView memo_view(uictx::Context& ctx) const;
  bool memo_recording() const { return memo_recording_; }

  // ------------------------------------------------ the channel emblem
  // What the emblem pick of a frame leaves: the notice, the create form's
  // picture, and whether a pick is being prepared (the forms' buttons busy).
  struct EmblemOutcome {
    std::optional<std::string> notice;
    std::optional<std::vector<std::uint8_t>> create_form_emblem;
    bool busy = false;
  };
  // Starts an emblem pick the forms asked for, for the edited channel or
  // (none) the create form, and takes its outcome (an edited channel's
  // picture is uploaded here).
  EmblemOutcome step_emblem_pick(uictx::Context& ctx, bool start, std::optional<std::uint32_t> channel);
  // The emblem chosen in the create-channel form, uploaded as soon as a
  // channel of its name owned by the own account is listed (the owner is
  // an account number).
  void set_pending_emblem(std::string name, std::vector<std::uint8_t> emblem);
  const std::optional<std::pair<std::string, std::vector<std::uint8_t>>>& pending_emblem() const {
    return pending_emblem_;
  }
  void upload_pending_emblem(const state::StateSnapshot& s);

  // ------------------------------------------------ the profile photo
  // A new profile photo: compressed to fit, its kind from the compressed
  // bytes and the name, then uploaded; an unusable picture only sets
  // avatar_rejected. True when the name is that of an existing file (App
  // remembers it as avatar_path).
  bool set_avatar(std::vector<std::uint8_t> bytes, const std::string& name);
  bool avatar_rejected() const { return avatar_rejected_; }
  // What the photo pick of a frame leaves: the notice, and a picture that
  // goes to set_avatar unchanged (an animated GIF, or a still one the crop
  // dialog cannot take).
  struct PhotoOutcome {
    std::optional<std::string> notice;
    std::optional<std::pair<std::vector<std::uint8_t>, std::string>> avatar;
  };
  // The profile section's pick: started on `start`, its outcome taken on a
  // later frame (the refusal, or a still picture into the crop dialog).
  PhotoOutcome step_photo_pick(uictx::Context& ctx, bool start);
  bool photo_pick_busy() const { return photo_pick_ && photo_pick_->busy(); }
  // The crop dialog, shown while a state is open; "Поставить" hands the PNG
  // and the source path + ".png" to `set`.
  void show_crop_dialog(uictx::Context& ctx, const std::function<void(std::vector<std::uint8_t>, std::string)>& set);
  void open_crop(avatarcrop::CropState crop) { crop_ = std::move(crop); }
  const std::optional<avatarcrop::CropState>& crop() const { return crop_; }

  // ------------------------------------------------ the board's map
  // The board's "＋ Добавить" chooser: opened unless one is in flight; its
  // pick becomes UploadMap on a later frame, a failure the notice returned.
  void pick_map_file(std::function<void()> wake);
  std::optional<std::string> step_map_pick();

 private:
  FileDraft spawn_draft_preview(uictx::Context& ctx, const std::string& path, std::vector<std::string> queue);
  void fresh_download(std::uint64_t file_id, const std::filesystem::path& path, bool to_cache = false);
  void request_file_download(uictx::Context& ctx, const state::ChatFile& f);
  void download_and_open_file(uictx::Context& ctx, const state::ChatFile& f, const std::string& scope);
  void voice_button(const state::ChatFile& f, const std::string& scope);
  void ask_photo(const state::ChatFile& f);

  CoreLink core_;
  Seams& seams_;
  std::unique_ptr<platform::FileDialog> dialog_;

  // sending
  std::optional<FileDraft> draft_;
  std::optional<platform::FileDialogTicket> composer_ticket_;
  std::unique_ptr<platform::ClipboardImage> clipboard_image_;
  bool memo_recording_ = false;

  // receiving: the cards' save dialogs (ticket -> file id), the
  // transcripts asked for in this run, the downloads to open or play once
  // complete (transfer id -> path)
  std::map<std::uint64_t, std::uint64_t> save_dialogs_;
  std::set<std::uint64_t> pending_transcripts_;
  std::map<std::uint64_t, std::string> explorer_queue_;
  std::map<std::uint64_t, std::string> voice_play_queue_;

  // pictures picked from files
  bool avatar_rejected_ = false;
  std::optional<avatarcrop::CropState> crop_;
  std::unique_ptr<imagepick::ImagePick> emblem_pick_;
  std::unique_ptr<imagepick::PhotoPick> photo_pick_;
  std::optional<std::uint32_t> emblem_pick_channel_;
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> pending_emblem_;
  std::optional<platform::FileDialogTicket> map_ticket_;
};

}  // namespace app
