#pragma once
// The choosers and file reads the screens ask for, carried out by App off
// the GUI thread: the direct-message photo button, the feedback dialog's
// screenshot and the photo viewer's decode. A screen only says what it
// wants (its intents); FilePicks opens the chooser on App's FileDialog,
// reads and prepares the chosen file on a worker and hands the outcome
// back on a later frame, which App puts into the screen's state. GUI
// thread, apart from the workers it starts.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_dialog.h"
#include "ui/feedback/feedback_state.h"
#include "ui/views/views.h"

namespace app {

// Starts ui::prepare_photo on a thread of its own; dropping the job leaves
// the thread to finish unseen (the frame never waits for it, not even the
// one that closes the viewer).
std::shared_ptr<ui::PhotoJob> start_photo_job(std::uint64_t photo_id, std::vector<std::uint8_t> bytes,
                                              ui::PhotoDecoder decode);

// The direct-message photo button's chooser: one file, "Изображения"
// (png, jpg, jpeg, gif, webp, bmp).
platform::FileDialogRequest dm_photo_request();
// The feedback screenshot's chooser: one file, "Изображения" (png, jpg, jpeg, gif).
platform::FileDialogRequest feedback_shot_request();

// A chosen photo read and compressed, for the partner it was chosen for.
struct DmPhotoReady {
  std::uint64_t to = 0;
  std::vector<std::uint8_t> bytes;
};

// What one frame's step gave.
struct PickOutcome {
  std::optional<DmPhotoReady> dm_photo;
  std::optional<ui::FeedbackShot> feedback_shot;  // its bytes replace the attachment (none: taken away)
  std::optional<std::string> notice;              // the screenshot chooser's own failure
  std::optional<double> repaint_after;            // a chooser still open or a read under way, s
};

class FilePicks {
 public:
  // The photo button for `partner`: opens the chooser unless a photo is
  // still being chosen or read (then the click asks for nothing).
  void pick_dm_photo(platform::FileDialog& dialog, std::uint64_t partner);
  // "Прикрепить скрин": the same for the feedback screenshot.
  void pick_feedback_shot(platform::FileDialog& dialog);
  bool dm_photo_busy() const { return dm_ticket_.has_value() || dm_job_ != nullptr; }
  bool feedback_shot_busy() const { return shot_ticket_.has_value() || shot_job_ != nullptr; }
  // One frame: a chooser's answer starts its read on a worker (nothing for
  // a cancel; a DM photo chooser's failure is silent), a finished read
  // comes out. Never waits.
  PickOutcome step(platform::FileDialog* dialog);

 private:
  std::optional<platform::FileDialogTicket> dm_ticket_;
  std::uint64_t dm_to_ = 0;
  std::shared_ptr<std::future<std::optional<std::vector<std::uint8_t>>>> dm_job_;
  std::optional<platform::FileDialogTicket> shot_ticket_;
  std::shared_ptr<std::future<ui::FeedbackShot>> shot_job_;
};

}  // namespace app
