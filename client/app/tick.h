#pragma once
// The GUI loop's tick: the work that runs on a cadence between passes and
// builds no frame (the join-request intake, the away timer, the update
// check), and the one decision of whether a pass has to be built because
// something it shows changed outside the State.
//
// A pass is built for input, a new State revision, a texture or decoded
// frame, a due animation or spinner step, a notice's deadline: each of those
// asks the repaint scheduler itself. What is left for the tick are the cells
// other threads write without a revision step (the microphone level, the
// voice-delay figures, a broadcast worker's running flag) and the texts
// that change with the clock alone (a temporary room's remaining time, the
// day in "вчера" / a date): the tick compares what the last pass showed with
// what a pass would show now, and only a difference builds one.
//
// The timers that asked for a pass before the tick, and what they served:
//   - once a second, always: a join request a second copy left (now
//     kJoinPollS, no pass unless a request is there);
//   - every 0.25 s while connected: the away timer, the update check, the
//     level bar and the voice-delay figures (now the tick's deadlines, and a
//     pass only when a figure changed);
//   - every 0.033 s while the level was above 0.01: the level bar (now
//     kLevelLivePollS, a pass only when the bar moves by a step).

#include <cstdint>
#include <optional>

namespace app {

inline constexpr double kAwayAfterS = 300.0;         // no input -> away
inline constexpr double kUpdateCheckEveryS = 300.0;  // periodic update check
inline constexpr float kVoiceLevelFast = 0.01f;      // the level "moves" above this
// The join_request file is looked for once a second, connected or not.
inline constexpr double kJoinPollS = 1.0;
// While a level is shown and the engine captures, or voice-delay figures
// are shown, they are read this often; while the level moves (from step to
// step, above kVoiceLevelFast), faster: a few visible steps a second.
inline constexpr double kLevelPollS = 0.25;
inline constexpr double kLevelLivePollS = 0.125;
// The level bar in steps: 1/25 of its 60 dB, so the red above 92 % starts
// on a step's edge (23/25).
inline constexpr int kLevelSteps = 25;

// The microphone level (linear, 0..1) in the level bar's visible steps:
// 0 (empty) .. kLevelSteps - 1, and kLevelSteps when it is over full scale.
int level_step(float level);

// What a pass shows that comes from cells other threads write.
struct OutsideFigures {
  int level_step = -1;                   // -1: no level is shown
  std::uint32_t delay_published_at = 0;  // the voice-delay figures' stamp; 0: none shown (stale or absent)
  bool broadcast_running = false;
  bool deafened = false, vox = false;    // the voice settings' cell (the hotkey thread writes it too)
  // While the voice-off line shows: the engine's stamp of the own speech
  // off air, and whether it is recent (the line turns into the warning).
  std::uint64_t spoke_off_air_ms = 0;
  bool spoke_recently = false;
  bool off_air_shown = false;
  bool operator==(const OutsideFigures&) const = default;
};

struct TickInputs {
  double now = 0;  // the GUI input time
  std::int64_t wall_ms = 0;
  bool online = false;
  // Online, the own status is "online" and no automatic away is in force.
  bool away_armed = false;
  double last_input_at = 0;
  double update_check_at = 0;
  // The level cell has held a level since the start: the engine captures.
  // (Without a capture device it stays 0 and is looked at once a second.)
  bool level_capturing = false;
  // The shown level is above kVoiceLevelFast and moved to another step
  // since the last tick.
  bool level_live = false;
  // The wall time at which a text of the last pass changes (a room timer,
  // the day); none: no such text.
  std::optional<std::int64_t> text_change_ms;
  OutsideFigures shown;    // as the last pass drew them
  OutsideFigures current;  // as a pass would draw them now
};

struct TickPlan {
  bool pass = false;          // build a pass: something it shows changed
  bool away = false;          // no input for kAwayAfterS: go away now
  bool update_check = false;  // kUpdateCheckEveryS since the last check
  double next_at = 0;         // the input time of the next tick
};

TickPlan plan_tick(const TickInputs& in);

// The wall time (ms since the epoch) of the next local midnight after `now_ms`.
std::int64_t next_local_midnight_ms(std::int64_t now_ms);

}  // namespace app
