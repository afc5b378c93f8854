/*
 * Turns a pending confirmation into the title, body and button caption of its dialog.
 * confirm_texts visits the variant with a Texts visitor, whose overload for the held kind builds
 * the texts and runs fill where a name or a theme word goes in. The theme code travels inside the
 * visitor and is read only by the kick and ban overloads. Nothing is kept between calls.
 */
#include "ui/confirm/confirm.h"

#include "ui/common/theme_words.h"

namespace ui {

namespace {

// Fills the one "{}" of a template; the value goes in as it is.
std::string fill(std::string_view tpl, std::string_view value) {
  // Only the first "{}" is replaced and the value is not searched, so a channel named "{}" comes
  // out as it is. A template without the mark is returned whole and the value is dropped.
  const auto at = tpl.find("{}");
  if (at == std::string_view::npos) return std::string(tpl);
  std::string out;
  out.reserve(tpl.size() + value.size());
  out.append(tpl.substr(0, at)).append(value).append(tpl.substr(at + 2));
  return out;
}

// std::visit needs an overload for every alternative of ConfirmKind, so a new kind without one
// does not compile. The button captions are literals, which keeps the string_view in the result
// valid after the call.
struct Texts {
  std::uint8_t theme;
  ConfirmTexts operator()(const confirm::DeleteChannel& k) const {
    return {"Удалить канал?",
            fill("Канал «{}» исчезнет у всех вместе с комнатами и историей переписки. Отменить это нельзя.", k.name),
            "Удалить"};
  }
  ConfirmTexts operator()(const confirm::DeleteRoom& k) const {
    return {"Удалить комнату?", fill("Комната «{}» и её переписка пропадут у всех, кто в ней сидит.", k.name),
            "Удалить"};
  }
  ConfirmTexts operator()(const confirm::LeaveChannel& k) const {
    return {"Покинуть канал?",
            fill("Канал «{}» пропадёт из твоего списка. Вернуться можно по ссылке, пину или QR-коду.", k.name),
            "Покинуть"};
  }
  ConfirmTexts operator()(const confirm::Kick& k) const {
    return {fill("Выгнать {}?", ThemeWords::of(theme).member_acc),
            fill("{} вылетит с сервера. Зайти обратно ему никто не мешает.", k.name), "Кикнуть"};
  }
  ConfirmTexts operator()(const confirm::Ban& k) const {
    return {fill("Забанить {}?", ThemeWords::of(theme).member_acc),
            fill("{} вылетит с сервера и больше не сможет войти.", k.name), "Забанить"};
  }
  ConfirmTexts operator()(const confirm::ChangePin&) const {
    return {"Сменить пин?",
            "Старый пин и разосланные QR-коды перестанут работать. Кто уже вошёл в канал — останется.", "Сменить"};
  }
  ConfirmTexts operator()(const confirm::DeleteFile& k) const {
    return {"Удалить файл?",
            fill("«{}» исчезнет из чата у всех участников и будет удалён с сервера. Восстановить файл нельзя.", k.name),
            "Удалить"};
  }
};

}  // namespace

ConfirmTexts confirm_texts(const ConfirmKind& kind, std::uint8_t theme_code) {
  return std::visit(Texts{theme_code}, kind);
}

}  // namespace ui
