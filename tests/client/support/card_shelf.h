#pragma once
// A link-card shelf over a function, for tests that make the cards up (a
// pending card for every link, a ready one for a chosen link).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/chat/chat_panel.h"

namespace testui {

class FnCardShelf final : public ui::LinkCardShelf {
 public:
  using Fn = std::function<std::optional<linkcard::LinkCard>(const std::string& link)>;
  explicit FnCardShelf(Fn fn) : fn_(std::move(fn)) {}
  std::optional<linkcard::LinkCard> card(const std::string& link) const override { return fn_(link); }

 private:
  Fn fn_;
};

inline std::shared_ptr<const ui::LinkCardShelf> card_shelf(FnCardShelf::Fn fn) {
  return std::make_shared<const FnCardShelf>(std::move(fn));
}

}  // namespace testui
