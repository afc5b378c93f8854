#pragma once
// The body of one row of the sidebar's servers section: the status dot
// (green for a server on the local network, the accent otherwise), the
// name (13 points, strong, the accent for the current server) and the
// trailing status label at the row's right end. Painted over the row's
// button, which the caller has just drawn. Pure decide, thin draw; GUI thread.

#include <string>
#include <string_view>

#include "theme/palette.h"
#include "ui/pieces/ping_label.h"
#include "uictx/context.h"

namespace ui {

struct ServerRowBodyView {
  theme::Colour dot;
  std::string name;
  theme::Colour name_colour;
  float name_size = 13;
  bool name_strong = true;
  PingLabelView trailing;  // empty text: nothing at the right end
};

// `accent` is the current accent (theme::accent()).
ServerRowBodyView decide_server_row_body(bool lan, std::string_view name, bool current, const PingLabelView& trailing,
                                         theme::Colour accent);
// Paints into the last item's rectangle, 8 points in from each side; the
// name is clipped short of the trailing label.
void server_row_body(uictx::Context& ctx, const ServerRowBodyView& view);

}  // namespace ui
