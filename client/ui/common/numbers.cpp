// Counts and sizes as the user reads them.

#include "ui/common/numbers.h"

#include <array>

#include "fmt/format.h"

namespace ui {

std::string count_text(std::uint64_t n) { return n > 999 ? std::string("999+") : std::to_string(n); }

std::string unread_text(std::uint64_t n) { return n > 99 ? std::string("99+") : std::to_string(n); }

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  static constexpr std::array<const char*, 6> kUnits{"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
  // The unit is chosen on the whole bytes, so 2^64-1 lands in ЭБ (it is below
  // 1024 of them) and no shift runs past 63.
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && (bytes >> (10 * (unit + 2))) != 0) ++unit;
  const double value = static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << (10 * (unit + 1)));
  if (unit == 0) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  if (unit == 1 || value < 10.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

}  // namespace ui
