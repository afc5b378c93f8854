// Confirmation kinds and their texts.

#include <gtest/gtest.h>

#include <set>

#include "ui/common/theme_words.h"
#include "ui/confirm/confirm.h"

namespace {

using namespace ui::confirm;

// Pins the dialog texts that confirm_texts builds from a confirmation kind and a theme code, and
// the position of each kind in ConfirmKind. This table fixes the full title, body and button under
// theme 0; the next test varies the theme and builds on these texts, and the last one looks at the
// tags alone.
TEST(ConfirmTexts, EveryKindWithItsName) {
  struct Case {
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
  // The word is the accusative form, so code 3 expects "коллегу". Code 5 expects the same word as
  // the fallback codes 0, 6, 9 and 255.
  const Case cases[] = {{0, "участника"}, {1, "близкого"}, {2, "бойца"},     {3, "коллегу"},
                        {4, "друга"},     {5, "участника"}, {6, "участника"}, {9, "участника"}, {255, "участника"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.theme));
    const auto kick = ui::confirm_texts(Kick{3, "Петя"}, c.theme);
    // The theme word goes into the title only: under theme 2 it reads "Выгнать бойца?", while the
    // body and button below are the same for each code.
    EXPECT_EQ(kick.title, std::string("Выгнать ") + c.word + "?");
    EXPECT_EQ(kick.body, "Петя вылетит с сервера. Зайти обратно ему никто не мешает.");
    EXPECT_EQ(kick.button, "Кикнуть");
    EXPECT_EQ(ui::confirm_texts(Ban{3, "Петя"}, c.theme).title, std::string("Забанить ") + c.word + "?");
    // The other kinds do not depend on the theme.
    const auto pin = ui::confirm_texts(ChangePin{2}, c.theme);
    EXPECT_EQ(pin.title, "Сменить пин?");
    // Compared with theme 0 instead of a literal, since the table in the first test already fixes
    // that body.
    EXPECT_EQ(pin.body, ui::confirm_texts(ChangePin{2}, 0).body);
    EXPECT_EQ(ui::confirm_texts(DeleteRoom{1, "R"}, c.theme).body, ui::confirm_texts(DeleteRoom{1, "R"}, 0).body);
  }
}

// The index comes from the order of the alternatives in ConfirmKind, not from their contents, so
// default-built values are enough. Inserting a kind before the end shifts the numbers after it and
// fails here.
TEST(ConfirmKind, TagsInTheirOrder) {
  EXPECT_EQ(ui::ConfirmKind(DeleteChannel{}).index(), 0u);
  EXPECT_EQ(ui::ConfirmKind(DeleteRoom{}).index(), 1u);
  EXPECT_EQ(ui::ConfirmKind(LeaveChannel{}).index(), 2u);
  EXPECT_EQ(ui::ConfirmKind(Kick{}).index(), 3u);
  EXPECT_EQ(ui::ConfirmKind(Ban{}).index(), 4u);
  EXPECT_EQ(ui::ConfirmKind(ChangePin{}).index(), 5u);
  EXPECT_EQ(ui::ConfirmKind(DeleteFile{}).index(), 6u);
}

}  // namespace
