#pragma once
// MembersColumnState: what the members column, the roles bar and editor, the
// squad block and the direct-message areas keep between frames, held by the
// main window's state as `members`. GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unordered_map>

#include "messages/records.h"
#include "state/shared_box.h"
#include "ui/common/shared_state_bits.h"  // DmPhotoView

namespace uictx {
struct Texture;
}  // namespace uictx

namespace ui {

// The offline section's entries as last found, for the member list box,
// channel and present nicknames they were found for: a long member list is
// scanned again only when one of those changed.
struct OfflineCache {
  // The member lists the entries index, held so that their box is not
  // changed in place nor its place reused while it is kept here.
  state::SharedBox<std::unordered_map<std::uint32_t, std::vector<messages::MemberInfo>>> list;
  std::uint32_t channel = 0, current = 0;
  std::size_t present_hash = 0;
  std::vector<std::uint32_t> indices;
};

struct MembersColumnState {
  // The name remembered for an account when its conversation was opened.
  std::optional<std::pair<std::uint64_t, std::string>> dm_peer_name;
  std::string dm_draft;  // the direct-message composer's text
  std::optional<DmPhotoView> dm_photo;
  // The channel whose roles were last asked for (emptied when the connection comes up).
  std::optional<std::uint32_t> roles_requested;
  std::vector<messages::RoleDef> role_drafts;  // the roles editor's rows
  // The draw-lots button is held; also what the last HoldStart said.
  bool hold_active = false;
  OfflineCache offline_cache;  // kept by the members column's draw
};

}  // namespace ui
