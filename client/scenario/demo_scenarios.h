#pragma once
// The runner's own scenarios: "app" (the application object's frame over a
// filled state) and "secondary" (a secondary window that stays on top, stays
// out of the taskbar and has no decorations).

namespace scenario {
void register_demo_scenarios();
}
