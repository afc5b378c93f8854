#pragma once
// The runner's own scenarios: "app" (the application object's frame over a
// filled state) and "secondary" (a secondary window that stays on top, stays
// out of the taskbar and has no decorations).

namespace scenario {
void register_demo_scenarios();
// members_scenarios.cpp: "members", "members_vote", "members_drum",
// "members_leader", "dm_list", "dm_centre".
void register_members_scenarios();
// pieces_scenarios.cpp: "offline_pieces".
void register_pieces_scenarios();
}
