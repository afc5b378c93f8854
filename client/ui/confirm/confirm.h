#pragma once
// Destructive or hard-to-undo actions go through one confirmation dialog: a
// menu stores what it is about to do as a ConfirmKind (the application's
// pending confirmation); the dialog takes its texts from confirm_texts and,
// confirmed, sends the command of that kind.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ui {

namespace confirm {
struct DeleteChannel {
  std::uint32_t channel_id = 0;
  std::string name;
  friend bool operator==(const DeleteChannel&, const DeleteChannel&) = default;
};
struct DeleteRoom {
  std::uint32_t room_id = 0;
  std::string name;
  friend bool operator==(const DeleteRoom&, const DeleteRoom&) = default;
};
struct LeaveChannel {
  bool in_channel = false;  // the user is in this channel or one of its rooms now
  std::uint32_t channel_id = 0;
  std::string name;
  friend bool operator==(const LeaveChannel&, const LeaveChannel&) = default;
};
struct Kick {
  std::uint64_t user_id = 0;
  std::string name;
  friend bool operator==(const Kick&, const Kick&) = default;
};
struct Ban {
  std::uint64_t user_id = 0;
  std::string name;
  friend bool operator==(const Ban&, const Ban&) = default;
};
struct ChangePin {
  std::uint32_t channel_id = 0;
  friend bool operator==(const ChangePin&, const ChangePin&) = default;
};
struct DeleteFile {
  std::uint64_t file_id = 0;
  std::string name;
  friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};
}  // namespace confirm

// The variant index is the kind's tag (0 DeleteChannel ... 6 DeleteFile).
using ConfirmKind = std::variant<confirm::DeleteChannel, confirm::DeleteRoom, confirm::LeaveChannel, confirm::Kick,
                                 confirm::Ban, confirm::ChangePin, confirm::DeleteFile>;

struct ConfirmTexts {
  std::string title;
  std::string body;
  std::string_view button;
};

// The dialog's texts for a kind in a channel of `theme_code`: kick and ban
// titles name the theme's member word (accusative), every other "{}" is the
// kind's name, inserted unchanged.
ConfirmTexts confirm_texts(const ConfirmKind& kind, std::uint8_t theme_code);

}  // namespace ui
