/*
 * Decides, without side effects, what a tick of the GUI loop has to do and when the next one is
 * due. plan_tick compares what the last pass drew with what a pass would draw now, then takes the
 * earliest of the pending deadlines; the caller acts on the plan.
 */
#include "app/tick.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "ui/pieces/level_bar.h"

namespace app {

// Exactly full scale still counts as the top ordinary step: a fraction of 1 floors to 25 and is
// clamped to 24, while 0.5 gives 12.
int level_step(float level) {
  const float f = ui::level_fraction(level);
  if (f > 1) return kLevelSteps;
  return std::clamp(static_cast<int>(std::floor(f * static_cast<float>(kLevelSteps))), 0, kLevelSteps - 1);
}

TickPlan plan_tick(const TickInputs& in) {
  TickPlan p;
  p.pass = in.shown != in.current || (in.text_change_ms && in.wall_ms >= *in.text_change_ms);
  // The same comparisons as the pass makes (strictly more than the period).
  p.update_check = in.now - in.update_check_at > kUpdateCheckEveryS;
  p.away = in.away_armed && in.now - in.last_input_at > kAwayAfterS;

  double next = in.now + kJoinPollS;
  if (((in.current.level_step >= 0 || in.current.off_air_shown) && in.level_capturing) ||
      in.current.delay_published_at != 0)
    next = std::min(next, in.now + (in.level_live ? kLevelLivePollS : kLevelPollS));
  // A hair past each period, so the strict comparison above holds then.
  constexpr double kPast = 1e-3;
  // A check already due sets no deadline, since its past time would pull the next tick to now.
  if (!p.update_check) next = std::min(next, in.update_check_at + kUpdateCheckEveryS + kPast);
  if (in.away_armed && !p.away) next = std::min(next, in.last_input_at + kAwayAfterS + kPast);
  if (in.text_change_ms && !p.pass && *in.text_change_ms > in.wall_ms)
    next = std::min(next, in.now + static_cast<double>(*in.text_change_ms - in.wall_ms) / 1000.0);
  p.next_at = std::max(next, in.now);
  return p;
}

std::int64_t next_local_midnight_ms(std::int64_t now_ms) {
  const std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return now_ms + 86'400'000;
  lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
  // mktime normalises the overflow, so 32 January becomes 1 February.
  lt.tm_mday += 1;
  lt.tm_isdst = -1;  // the next day may keep other time
  const std::time_t m = std::mktime(&lt);
  if (m == static_cast<std::time_t>(-1)) return now_ms + 86'400'000;
  return static_cast<std::int64_t>(m) * 1000;
}

}  // namespace app
