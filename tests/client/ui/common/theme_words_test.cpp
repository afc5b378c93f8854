// The channel theme vocabulary: one row of forms per theme code.

#include "ui/common/theme_words.h"

#include <gtest/gtest.h>

namespace {

// Pins the word row that ThemeWords::of gives for a theme code: which codes fall back, the exact
// words of codes 1 to 5, and how the rows relate to each other. Words are read both as named
// fields and by position through forms(), so the order of the forms is part of what is checked.
TEST(ThemeWords, RowsPerThemeCode) {
  using ui::ThemeWords;
  // Code 0 and codes above 5 give the default row.
  for (std::uint8_t code : {0, 6, 7, 100, 255}) {
    // The cast makes a failure print the number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(int(code));
    // Compares addresses, not words: the fallback has to be the very same row object, so a copy
    // with equal words would fail.
    EXPECT_EQ(&ThemeWords::of(code), &ThemeWords::default_row());
  }
  EXPECT_EQ(ThemeWords::of(0).leader_title, "Ведущий");
  EXPECT_EQ(ThemeWords::of(6).draw_hold_label, "ОБЩИЙ СБОР (держать всем)");
  struct Row {
    std::uint8_t code;
    const char* member;
    const char* leader;
    const char* vote;
    const char* group;
    const char* roles;
    const char* waves;
    const char* hold;
  };
  const Row rows[] = {
      {1, "близкий", "Старший", "Кто сегодня старший?", "Семейный совет", "Кто за что отвечает", "Волны",
       "ВСЕ В СБОРЕ (держать всем)"},
      {2, "боец", "Командир", "Голосование за командира", "Отряд", "Роли и волны", "Радио-волны",
       "СТАРТ КАНАЛА (держать всем)"},
      {3, "коллега", "Руководитель", "Выбор руководителя", "Штат", "Должности", "Линии", "ПЛАНЁРКА (держать всем)"},
      {4, "друг", "Главный", "Кто сегодня главный?", "Тусовка", "Роли", "Волны", "ПОГНАЛИ! (держать всем)"},
      {5, "участник", "Модератор", "Выбор модератора", "Актив", "Роли актива", "Секции", "СОБРАНИЕ (держать всем)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.code));
    const ThemeWords& w = ThemeWords::of(r.code);
    EXPECT_EQ(w.member, r.member);
    EXPECT_EQ(w.leader_title, r.leader);
    EXPECT_EQ(w.leader_vote_title, r.vote);
    EXPECT_EQ(w.group_name, r.group);
    EXPECT_EQ(w.roles_title, r.roles);
    EXPECT_EQ(w.waves_title, r.waves);
    EXPECT_EQ(w.draw_hold_label, r.hold);
  }
  // Code 5 shares the default's member forms (0-7) and differs in 8-14.
  const auto five = ThemeWords::of(5).forms(), def = ThemeWords::default_row().forms();
  // Relies on forms() having at least 15 entries. A form inserted among the first eight would
  // shift the split between 7 and 8.
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    if (i <= 7) EXPECT_EQ(five[i], def[i]);
    else EXPECT_NE(five[i], def[i]);
  }
  // Accusative and genitive singular differ only for business.
  for (std::uint8_t code = 0; code <= 6; ++code) {
    SCOPED_TRACE(int(code));
    const ThemeWords& w = ThemeWords::of(code);
    // One condition checks both directions: code 3 must have two different forms, and the other
    // codes must have equal ones. Code 6 brings the fallback row in again.
    EXPECT_EQ(w.member_acc != w.member_gen, code == 3);
  }
  EXPECT_EQ(ThemeWords::of(3).member_acc, "коллегу");
  EXPECT_EQ(ThemeWords::of(3).member_gen, "коллеги");
  EXPECT_EQ(ThemeWords::of(4).members_dat, "друзьям");
  EXPECT_EQ(ThemeWords::of(1).leader_gen, "старшего");
  EXPECT_EQ(ThemeWords::of(2).people_title, "Бойцы канала");
  // No row leaves a form empty.
  for (std::uint8_t code = 0; code <= 5; ++code)
    for (auto f : ThemeWords::of(code).forms()) EXPECT_FALSE(f.empty());
}

}  // namespace
