#pragma once
// DmState: what the direct messages keep between frames — which of their
// areas the centre shows, the conversation's name, draft and composer
// panels, the photo shown full size, the photo ids and store marks, and
// the conversation State was last told is
// in view. App holds it as `dm`. GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace uictx {
struct Texture;
}  // namespace uictx

namespace ui {

// A direct-message photo shown full size: its picture and size in pixels.
struct DmPhotoView {
  std::shared_ptr<const uictx::Texture> texture;
  float width = 0, height = 0;
};

struct DmState {
  std::optional<std::uint64_t> open_dm;  // the conversation in the centre
  bool dm_list_open = false;             // the list of conversations in the centre
  // The name remembered for an account when its conversation was opened.
  std::optional<std::pair<std::uint64_t, std::string>> dm_peer_name;
  std::string dm_draft;  // the composer's text
  std::optional<DmPhotoView> dm_photo;  // the photo shown full size
  // (partner account, line ts) -> the photo's FNV-1a id, hashed once per line.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> dm_photo_ids;
  std::set<std::uint64_t> dm_photos_stored;  // written to the DM photo store in this run
  // The composer's panels (the channel composer keeps its own).
  bool sticker_panel_open = false;
  bool emoji_panel_open = false;
  // The entry takes the focus back after a send. (The photo button's
  // chooser and the read of the chosen file are App's: DmIntents::pick_photo.)
  bool dm_refocus = false;
  // The conversation State was last told is in view (written on a change only).
  std::optional<std::uint64_t> dm_open_mark;
  std::map<std::pair<std::uint64_t, std::uint64_t>, float> dm_bubble_widths;  // (partner, ts) -> width
  std::unordered_map<std::uint64_t, std::int32_t> day_cache;  // ts -> local day (ui::message_day)
};

}  // namespace ui
