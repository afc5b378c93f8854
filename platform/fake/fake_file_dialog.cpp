// The scripted file chooser.

#include "fake/fake_file_dialog.h"

#include <algorithm>

namespace platform {

FileDialogTicket FakeFileDialog::open(FileDialogRequest request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  open_.push_back(next_);
  return next_++;
}

// Hands a result out once: the entry is erased, so a second take() gives nullopt, as an open or
// unknown ticket does.
std::optional<FileDialogResult> FakeFileDialog::take(FileDialogTicket ticket) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(done_.begin(), done_.end(), [&](const auto& d) { return d.first == ticket; });
  if (it == done_.end()) return std::nullopt;
  FileDialogResult r = std::move(it->second);
  done_.erase(it);
  return r;
}

// Turns false as soon as finish() runs, even if the result has not been taken yet.
bool FakeFileDialog::pending(FileDialogTicket ticket) const {
  std::lock_guard lock(mu_);
  return std::find(open_.begin(), open_.end(), ticket) != open_.end();
}

bool FakeFileDialog::finish(FileDialogResult result) {
  std::lock_guard lock(mu_);
  if (open_.empty()) return false;
  // Both lists change under one lock, so a ticket is never seen in neither. With 1 and 2 open, the
  // first finish() answers 1.
  done_.emplace_back(open_.front(), std::move(result));
  open_.pop_front();
  return true;
}

std::vector<FileDialogRequest> FakeFileDialog::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeFileDialog::open_count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace platform
