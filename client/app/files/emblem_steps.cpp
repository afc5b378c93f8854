// The pictures picked from files: the channel emblem's pick, the profile
// photo's pick, crop and upload, and the board map's chooser. The choosers
// and the pictures' preparation run off the GUI thread; these steps only
// start and poll.

#include <filesystem>
#include <system_error>

#include "app/files/files.h"
#include "avatarcrop/avatarcrop.h"
#include "textures/avatar/avatar.h"
#include "ui/tablet/photos_tab.h"
#include "uictx/queries.h"

namespace app {

FileWork::EmblemOutcome FileWork::step_emblem_pick(uictx::Context& ctx, bool start, std::optional<std::uint32_t> channel) {
  EmblemOutcome out;
  if (start) {
    if (!emblem_pick_) emblem_pick_ = std::make_unique<imagepick::ImagePick>(dialog(ctx));
    if (emblem_pick_->start()) emblem_pick_channel_ = channel;
  }
  if (emblem_pick_) {
    if (auto outcome = emblem_pick_->poll()) {
      if (outcome->notice) {
        out.notice = *outcome->notice;
      } else if (outcome->bytes) {
        if (emblem_pick_channel_)
          core_.send(net::cmd::UploadChannelEmblem{std::move(*outcome->bytes), *emblem_pick_channel_});
        else
          out.create_form_emblem = std::move(*outcome->bytes);
      }
      emblem_pick_channel_.reset();
    }
    // The picture is prepared on a worker: keep frames coming until it is in.
    if (emblem_pick_->busy()) ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
  }
  out.busy = emblem_pick_ && emblem_pick_->busy();
  return out;
}

void FileWork::set_pending_emblem(std::string name, std::vector<std::uint8_t> emblem) {
  pending_emblem_ = std::make_pair(std::move(name), std::move(emblem));
}

void FileWork::upload_pending_emblem(const state::StateSnapshot& s) {
  auto& pending = pending_emblem_;
  if (!pending || !s.own_account) return;
  for (const auto& c : s.channel_list) {
    if (c.name != pending->first || c.owner != *s.own_account) continue;
    core_.send(net::cmd::UploadChannelEmblem{std::move(pending->second), c.id});
    pending.reset();
    return;
  }
}

bool FileWork::set_avatar(std::vector<std::uint8_t> bytes, const std::string& name) {
  avatar_rejected_ = true;
  if (bytes.empty()) return false;
  // Above the budget the bytes come back re-encoded as PNG or JPEG: the
  // name then describes the original file, and a ".gif" name would make a
  // PNG upload that no one can show as a GIF.
  const bool reencoded = bytes.size() > kAvatarMaxBytes;
  auto picture = avatar::compress_to_limit(std::move(bytes), kAvatarSide, kAvatarMaxBytes);
  if (!picture) return false;
  const avatar::ImageKind kind = avatar::sniff_kind(*picture, reencoded ? std::string_view{} : std::string_view{name});
  if (kind == avatar::ImageKind::Other) return false;
  avatar_rejected_ = false;
  std::error_code ec;
  const bool named_file = std::filesystem::is_regular_file(std::filesystem::symlink_status(name, ec));
  const auto wire = kind == avatar::ImageKind::Jpeg ? messages::AvatarKind::Jpeg
                    : kind == avatar::ImageKind::Gif ? messages::AvatarKind::Gif
                                                     : messages::AvatarKind::Png;
  core_.send(net::cmd::UploadAvatar{std::move(*picture), wire});
  return named_file;
}

FileWork::PhotoOutcome FileWork::step_photo_pick(uictx::Context& ctx, bool start) {
  PhotoOutcome out;
  if (start) {
    if (!photo_pick_) photo_pick_ = std::make_unique<imagepick::PhotoPick>(dialog(ctx));
    photo_pick_->start();
  }
  if (!photo_pick_) return out;
  if (auto o = photo_pick_->poll()) {
    using K = imagepick::PhotoOutcome::Kind;
    out.notice = o->notice;
    switch (o->kind) {
      case K::Nothing: break;
      case K::Refused: avatar_rejected_ = true; break;
      // Unchanged, so that it stays animated.
      case K::Animated: out.avatar = std::make_pair(std::move(o->bytes), o->path); break;
      case K::Still:
        if (auto crop = avatarcrop::open(ctx, o->bytes, o->path)) {
          avatar_rejected_ = false;
          crop_ = std::move(*crop);  // a second photo replaces the open one
        } else {
          out.avatar = std::make_pair(std::move(o->bytes), o->path);  // set_avatar compresses and checks it
        }
        break;
    }
  }
  // The file is read on a worker: keep frames coming until it is in.
  if (photo_pick_->busy()) ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
  return out;
}

void FileWork::show_crop_dialog(uictx::Context& ctx,
                                const std::function<void(std::vector<std::uint8_t>, std::string)>& set) {
  avatarcrop::host_dialog(ctx, crop_, set);
}

void FileWork::pick_map_file(std::function<void()> wake) {
  if (map_ticket_ && dialog_ && dialog_->pending(*map_ticket_)) return;
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::OpenOne;
  r.filters.push_back(platform::FileFilter{ui::tablet::kImageFilterName, ui::tablet::map_file_patterns()});
  map_ticket_ = dialog(std::move(wake)).open(std::move(r));
}

std::optional<std::string> FileWork::step_map_pick() {
  // The chooser's pick arrives on a later main frame (its worker wakes it).
  if (!map_ticket_ || !dialog_) return std::nullopt;
  auto result = dialog_->take(*map_ticket_);
  if (!result) return std::nullopt;
  map_ticket_.reset();
  if (result->error) return result->error->text;
  if (!result->paths.empty()) core_.send(net::cmd::UploadMap{result->paths.front()});
  return std::nullopt;
}

}  // namespace app
