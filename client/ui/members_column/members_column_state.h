#pragma once
// MembersColumnState: what the members column, the roles bar and editor and
// the squad block keep between frames, held by App as `members`. A click on
// a member comes back as an intent to open the conversation, which the
// direct messages' own state records. GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unordered_map>

#include "messages/records.h"
#include "state/shared/shared_box.h"

namespace ui {

struct MembersRowsMemo;  // members_column.h

// The offline section's entries as last found, for the member list box,
// channel and present nicknames they were found for: a long member list is
// scanned again only when one of those changed.
struct OfflineCache {
  // The member lists the entries index, held so that their box is not
  // changed in place nor its place reused while it is kept here.
  state::SharedBox<std::unordered_map<std::uint32_t, std::vector<messages::MemberInfo>>> list;
  std::uint32_t channel = 0, current = 0;
  std::size_t present_hash = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> indices;  // shared with the views made from it
};

// The stretch of a list the column drew last frame (its clipper's rows).
struct ShownRows {
  std::size_t first = 0, count = 0;
};

struct MembersColumnState {
  // The channel whose roles were last asked for (emptied when the connection comes up).
  std::optional<std::uint32_t> roles_requested;
  std::vector<messages::RoleDef> role_drafts;  // the roles editor's rows
  // The draw-lots button is held; also what the last HoldStart said.
  bool hold_active = false;
  OfflineCache offline_cache;  // kept by the members column's draw
  // What the draw showed of each list, so that decide makes those rows.
  ShownRows present_shown, offline_shown;
  // What decide derives from the whole of the snapshot's lists (the display
  // order, the present names, the listed nicknames' accounts), made again
  // only when they moved (MembersRowsMemo): no view depends on whether it
  // is there, so decide keeps it even through a const state.
  mutable std::shared_ptr<MembersRowsMemo> rows_memo;
};

}  // namespace ui
