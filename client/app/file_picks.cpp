// FilePicks and the photo viewer's worker: the reads and decodes the
// screens ask for, each on a thread of its own.

#include "app/file_picks.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "ui/dm/dm_conversation.h"
#include "ui/feedback/feedback.h"

namespace app {

// The bytes and the decoder move into the task, because the detached thread may outlive both the
// caller and the job.
std::shared_ptr<ui::PhotoJob> start_photo_job(std::uint64_t photo_id, std::vector<std::uint8_t> bytes,
                                              ui::PhotoDecoder decode) {
  auto job = std::make_shared<ui::PhotoJob>();
  job->photo_id = photo_id;
  // A packaged task's future does not wait for its thread when dropped
  // (an async one would, in the frame that closes the viewer).
  std::packaged_task<std::optional<files::Image>()> task(
      [bytes = std::move(bytes), decode = std::move(decode)] { return ui::prepare_photo(bytes, decode); });
  // The future has to be taken before the task moves into its thread; afterwards this task object
  // has no shared state to give.
  job->picture = task.get_future();
  std::thread(std::move(task)).detach();
  return job;
}

platform::FileDialogRequest dm_photo_request() {
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::OpenOne;
  r.filters = {{"Изображения", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.bmp"}}};
  return r;
}

platform::FileDialogRequest feedback_shot_request() {
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::OpenOne;
  r.filters = {{"Изображения", {"*.png", "*.jpg", "*.jpeg", "*.gif"}}};
  return r;
}

void FilePicks::pick_dm_photo(platform::FileDialog& dialog, std::uint64_t partner) {
  if (dm_photo_busy()) return;
  dm_ticket_ = dialog.open(dm_photo_request());
  // The partner is kept apart from the ticket until the read ends. The busy check above stops a
  // second pick from redirecting a photo already on its way.
  dm_to_ = partner;
}

void FilePicks::pick_feedback_shot(platform::FileDialog& dialog) {
  if (feedback_shot_busy()) return;
  shot_ticket_ = dialog.open(feedback_shot_request());
}

namespace {

template <class T>
bool ready(const std::shared_ptr<std::future<T>>& job) {
  // A zero wait only polls. It can report ready because the jobs start with launch::async; a
  // deferred one would never do so.
  return job && job->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ask_again(PickOutcome& out, double after) {
  // The shortest delay wins: an open chooser asking for 0.1 and a read asking for 0.05 give one
  // repaint after 0.05 s.
  out.repaint_after = out.repaint_after ? std::min(*out.repaint_after, after) : after;
}

}  // namespace

// Each pick moves from ticket to job to outcome. The ticket is tested before the job, so a read
// started in this call is polled at once and asks for its own repaint.
PickOutcome FilePicks::step(platform::FileDialog* dialog) {
  PickOutcome out;
  if (dm_ticket_ && dialog) {
    if (auto r = dialog->take(*dm_ticket_)) {
      dm_ticket_.reset();
      if (!r->paths.empty()) {
        const std::filesystem::path path = r->paths.front();
        // The worker takes its own copy of the path, as the chooser's result is gone when this
        // block ends.
        dm_job_ = std::make_shared<std::future<std::optional<std::vector<std::uint8_t>>>>(
            std::async(std::launch::async, [path] { return ui::prepare_dm_photo(path); }));
      }
    } else {
      ask_again(out, 0.1);
    }
  }
  if (dm_job_) {
    if (!ready(dm_job_)) {
      ask_again(out, 0.05);
    } else {
      std::optional<std::vector<std::uint8_t>> bytes = dm_job_->get();
      // The future is already finished here, so releasing it does not block, as dropping a running
      // async one would.
      dm_job_.reset();
      if (bytes) out.dm_photo = DmPhotoReady{dm_to_, std::move(*bytes)};  // none: silent, the text stays
    }
  }
  if (shot_ticket_ && dialog) {
    if (auto r = dialog->take(*shot_ticket_)) {
      shot_ticket_.reset();
      if (r->error) {
        out.notice = r->error->text;
      } else if (!r->paths.empty()) {
        const std::filesystem::path path = r->paths.front();
        shot_job_ = std::make_shared<std::future<ui::FeedbackShot>>(
            std::async(std::launch::async, [path] { return ui::prepare_feedback_screenshot(path); }));
      }
    } else {
      ask_again(out, 0.1);
    }
  }
  if (shot_job_) {
    if (!ready(shot_job_)) {
      ask_again(out, 0.05);
    } else {
      // Passed on whatever the preparation returned, unlike the photo above, which is dropped when
      // it has no bytes.
      out.feedback_shot = shot_job_->get();
      shot_job_.reset();
    }
  }
  return out;
}

}  // namespace app
