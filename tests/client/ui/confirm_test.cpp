// Confirmation kinds and their texts, and the channel theme vocabulary.

#include <gtest/gtest.h>

#include <set>

#include "ui/confirm.h"
#include "ui/theme_words.h"

namespace {

using namespace ui::confirm;

// Pins the user-facing words of the confirmation dialogs and of the channel themes. The dialog
// tests pass a kind and a theme code to confirm_texts and compare the title, body and button; the
// theme tests read the rows of ThemeWords directly. The two meet in the Kick and Ban titles, which
// carry a member word chosen by the theme, so a changed word there can fail tests of both groups.
TEST(ConfirmTexts, EveryKindWithItsName) {
  struct Case {
    // Holds any of the kinds, so one table can mix payloads of different shapes, such as an id
    // with a name or an id alone.
    ui::ConfirmKind kind;
    const char* title;
    const char* body;
    const char* button;
  };
  const Case cases[] = {
      {DeleteChannel{4, "Штаб"}, "Удалить канал?",
       "Канал «Штаб» исчезнет у всех вместе с комнатами и историей переписки. Отменить это нельзя.", "Удалить"},
      {DeleteRoom{9, "Курилка"}, "Удалить комнату?", "Комната «Курилка» и её переписка пропадут у всех, кто в ней сидит.",
       "Удалить"},
      {LeaveChannel{true, 4, "Штаб"}, "Покинуть канал?",
       "Канал «Штаб» пропадёт из твоего списка. Вернуться можно по ссылке, пину или QR-коду.", "Покинуть"},
      {Kick{77, "Вася"}, "Выгнать участника?", "Вася вылетит с сервера. Зайти обратно ему никто не мешает.", "Кикнуть"},
      {Ban{77, "Вася"}, "Забанить участника?", "Вася вылетит с сервера и больше не сможет войти.", "Забанить"},
      {ChangePin{4}, "Сменить пин?",
       "Старый пин и разосланные QR-коды перестанут работать. Кто уже вошёл в канал — останется.", "Сменить"},
      {DeleteFile{5, "отчёт.pdf"}, "Удалить файл?",
       "«отчёт.pdf» исчезнет из чата у всех участников и будет удалён с сервера. Восстановить файл нельзя.", "Удалить"},
      // An empty name leaves the quotation marks with nothing between them;
      // a name with braces goes in unchanged.
      {DeleteChannel{1, ""}, "Удалить канал?",
       "Канал «» исчезнет у всех вместе с комнатами и историей переписки. Отменить это нельзя.", "Удалить"},
      {Kick{1, "{}"}, "Выгнать участника?", "{} вылетит с сервера. Зайти обратно ему никто не мешает.", "Кикнуть"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Theme 0 puts "участника" into the Kick and Ban titles of the table; other themes have their
    // own test below.
    const auto t = ui::confirm_texts(c.kind, 0);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.body, c.body);
    EXPECT_EQ(t.button, c.button);
  }
}

TEST(ConfirmTexts, KickAndBanTitlesPerThemeWord) {
  struct Case {
    std::uint8_t theme;
    const char* word;
  };
  // Codes 6, 9 and 255 lie past the last row and expect the word of code 0. Code 5 expects that
  // word too, though it has a row of its own.
  const Case cases[] = {{0, "участника"}, {1, "близкого"}, {2, "бойца"},     {3, "коллегу"},
                        {4, "друга"},     {5, "участника"}, {6, "участника"}, {9, "участника"}, {255, "участника"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.theme));
    const auto kick = ui::confirm_texts(Kick{3, "Петя"}, c.theme);
    // The word must already be in the accusative, because it is placed in the sentence as it is:
    // theme 4 gives "Выгнать друга?", and the Ban title below gives "Забанить друга?".
    EXPECT_EQ(kick.title, std::string("Выгнать ") + c.word + "?");
    EXPECT_EQ(kick.body, "Петя вылетит с сервера. Зайти обратно ему никто не мешает.");
    EXPECT_EQ(kick.button, "Кикнуть");
    EXPECT_EQ(ui::confirm_texts(Ban{3, "Петя"}, c.theme).title, std::string("Забанить ") + c.word + "?");
    // The other kinds do not depend on the theme.
    const auto pin = ui::confirm_texts(ChangePin{2}, c.theme);
    EXPECT_EQ(pin.title, "Сменить пин?");
    // Calls the function again with theme 0, so this checks that the theme has no effect, not what
    // the text says; the first table fixes the wording.
    EXPECT_EQ(pin.body, ui::confirm_texts(ChangePin{2}, 0).body);
    EXPECT_EQ(ui::confirm_texts(DeleteRoom{1, "R"}, c.theme).body, ui::confirm_texts(DeleteRoom{1, "R"}, 0).body);
  }
}

// Guards the order of the alternatives: code that uses the index as a tag would read another kind
// if they were rearranged. The payloads play no part, so each kind is built empty.
TEST(ConfirmKind, TagsInTheirOrder) {
  EXPECT_EQ(ui::ConfirmKind(DeleteChannel{}).index(), 0u);
  EXPECT_EQ(ui::ConfirmKind(DeleteRoom{}).index(), 1u);
  EXPECT_EQ(ui::ConfirmKind(LeaveChannel{}).index(), 2u);
  EXPECT_EQ(ui::ConfirmKind(Kick{}).index(), 3u);
  EXPECT_EQ(ui::ConfirmKind(Ban{}).index(), 4u);
  EXPECT_EQ(ui::ConfirmKind(ChangePin{}).index(), 5u);
  EXPECT_EQ(ui::ConfirmKind(DeleteFile{}).index(), 6u);
}

// Checks the rows in three ways: by identity for the fallback, by exact words for codes 1 to 5,
// and by rules that hold between forms. The rules catch slips in forms that the table does not
// list.
TEST(ThemeWords, RowsPerThemeCode) {
  using ui::ThemeWords;
  // Code 0 and codes above 5 give the default row.
  for (std::uint8_t code : {0, 6, 7, 100, 255}) {
    SCOPED_TRACE(int(code));
    EXPECT_EQ(&ThemeWords::of(code), &ThemeWords::default_row());
  }
  EXPECT_EQ(ThemeWords::of(0).leader_title, "Ведущий");
  EXPECT_EQ(ThemeWords::of(6).draw_hold_label, "ОБЩИЙ СБОР (держать всем)");
  // Lists a chosen set of fields per row; the remaining forms are covered by the rules and the
  // single checks further down.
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
    // Widened to int so that a failure names the code as a number and not as a character.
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
  // Positions matter here: index 7 is the last form that must equal the default's, and index 8 the
  // first that must differ. Adding or moving a form in forms() means moving this split and the
  // bound of 15.
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    if (i <= 7) EXPECT_EQ(five[i], def[i]);
    else EXPECT_NE(five[i], def[i]);
  }
  // Accusative and genitive singular differ only for business.
  for (std::uint8_t code = 0; code <= 6; ++code) {
    SCOPED_TRACE(int(code));
    const ThemeWords& w = ThemeWords::of(code);
    // Equality is required as well as difference: code 2 fails if its two forms differ, and code 3
    // fails if they match.
    EXPECT_EQ(w.member_acc != w.member_gen, code == 3);
  }
  // Spells out the pair behind the rule above, so that swapping the two forms of code 3, which the
  // inequality alone would let through, fails here.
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
