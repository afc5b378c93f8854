// Counts, unread badges and sizes as the user reads them, over the whole
// range a wire field can carry.

#include "ui/common/numbers.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Pins the texts that count_text, unread_text and size_text give for 64-bit values, with tables
// that place a case on each side of the caps and unit changes. The last test sweeps the powers of
// two and checks the shape of the size text instead of its exact words.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(Numbers, CountsAboveNineHundredNinetyNineReadAsCapped) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {99, "99"},
      {100, "100"},
      {999, "999"},
      {1000, "999+"},
      {4'294'967'295ULL, "999+"},
      {std::uint64_t{1} << 63, "999+"},
      {kMax64, "999+"},
  };
  for (const auto& [n, text] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ui::count_text(n), text);
  }
}

TEST(Numbers, UnreadAboveNinetyNineReadsAsCapped) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {99, "99"},
      {100, "99+"},
      {999, "99+"},
      {1000, "99+"},
      {4'294'967'295ULL, "99+"},
      {21'474'836'475'000ULL, "99+"},
      {std::uint64_t{1} << 63, "99+"},
  };
  for (const auto& [n, text] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ui::unread_text(n), text);
  }
}

TEST(Numbers, SizesTakeTheLargestUnitTheyFill) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024, PiB = TiB * 1024,
                          EiB = PiB * 1024;
  // The unit is chosen before rounding, so MiB - 1 stays in the smaller unit and reads "1024 КБ".
  // Kilobytes round to whole numbers: 1535 / 1024 is just under 1.5 and gives 1, while 1536 / 1024
  // is 1.5 and gives 2. Megabytes keep one decimal even at 100, but 10 GiB has none.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 Б"},
      {1, "1 Б"},
      {1023, "1023 Б"},
      {KiB, "1 КБ"},
      {1535, "1 КБ"},
      {1536, "2 КБ"},
      {MiB - 1, "1024 КБ"},
      {MiB, "1.0 МБ"},
      {5'767'168, "5.5 МБ"},
      {100 * MiB, "100.0 МБ"},
      {GiB - 1, "1024.0 МБ"},
      {GiB, "1.0 ГБ"},
      {GiB + GiB / 2, "1.5 ГБ"},
      {10 * GiB, "10 ГБ"},
      {999 * GiB, "999 ГБ"},
      {4'294'967'295ULL, "4.0 ГБ"},
      {TiB, "1.0 ТБ"},
      {16 * TiB, "16 ТБ"},
      {PiB, "1.0 ПБ"},
      {EiB - 1, "1024 ПБ"},
      {EiB, "1.0 ЭБ"},
      {std::uint64_t{1} << 63, "8.0 ЭБ"},
      {kMax64, "16 ЭБ"},
  };
  for (const auto& [n, text] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ui::size_text(n), text);
  }
}

TEST(Numbers, NoSizeTextCarriesMoreThanFourDigitsBeforeItsUnit) {
  // Every power of two and its neighbours: the number part stays short, so
  // no wire value can push a card's size out of its row.
  for (int shift = 0; shift < 64; ++shift) {
    // Shift 0 gives 0, 1 and 2, so zero is covered; the loop ends at 63 because shifting a 64-bit
    // value by 64 is undefined.
    for (std::uint64_t n : {(std::uint64_t{1} << shift) - 1, std::uint64_t{1} << shift,
                            (std::uint64_t{1} << shift) + 1}) {
      SCOPED_TRACE(n);
      const std::string t = ui::size_text(n);
      const auto space = t.find(' ');
      // Fatal, because without a space the number could not be cut from its unit below.
      ASSERT_NE(space, std::string::npos);
      const std::string number = t.substr(0, space);
      std::size_t digits = 0;
      for (char c : number) digits += (c >= '0' && c <= '9') ? 1 : 0;
      EXPECT_LE(digits, 5u) << t;  // "1024.0" at most
      // With a point, its index is the count of characters before it: "1024.0" has five digits but
      // its point is at 4. Without one, all digits count.
      EXPECT_LE(number.find('.') == std::string::npos ? digits : number.find('.'), 4u) << t;
    }
  }
}

}  // namespace
