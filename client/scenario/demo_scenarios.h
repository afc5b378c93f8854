#pragma once
// The runner's own scenarios: "app" (the application object's frame over a
// filled state) and "secondary" (a secondary window that stays on top, stays
// out of the taskbar and has no decorations).

#include <vector>

#include "state/shared/snapshot.h"

namespace scenario {
void register_demo_scenarios();
// A LAN server and three public ones at three latencies, for the pictures
// of the servers section and the server rows.
struct DemoServers {
  std::vector<state::LanServer> lan;
  std::vector<state::ListedServer> listed;
};
DemoServers demo_servers();
// members_scenarios.cpp: "members", "members_vote", "members_drum",
// "members_leader", "dm_list", "dm_centre".
void register_members_scenarios();
// pieces_scenarios.cpp: "offline_pieces".
void register_pieces_scenarios();
// "voice_menus": the voice bar in its states, the participant menu, the
// room menus, a hidden channel's menu and the copy toast.
void register_voice_menus_scenarios();
void register_settings_scenarios();
// views_scenarios.cpp: "views_photo", "views_video", "views_feedback".
void register_views_scenarios();
// board_scenarios.cpp: "board_photos", "board_participants", "board_memo".
void register_board_scenarios();
// The overlay HUD tiles (overlay_scenarios.cpp).
void register_overlay_scenarios();
}
