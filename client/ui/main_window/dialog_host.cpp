// decide_dialog_host, the closing effects and the host's draw. The bodies of
// the windows are their own screens' (dialog_bodies.cpp holds the least
// forms until those land).

#include "ui/main_window/dialog_host.h"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "ui/common/theme_words.h"
#include "ui/main_window/dialog_bodies.h"
#include "theme/glyph.h"
#include "uictx/internals.h"

namespace ui {

namespace {

const messages::ChannelInfo* find_channel(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& c : s.channel_list)
    if (c.id == id) return &c;
  return nullptr;
}
bool is_room(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return true;
  return false;
}
std::string full_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
std::string name_of(const state::StateSnapshot& s, std::uint32_t id) {
  const auto* c = find_channel(s, id);
  return c ? c->name : std::string();
}
DialogWindow window(DialogId id, char32_t cp, std::string_view text) {
  DialogWindow w;
  w.id = id;
  w.title = glyph(cp) + " " + std::string(text);
  w.gui_id = w.title;
  return w;
}

}  // namespace

std::uint32_t resolve_room(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return r.parent;
  return id;
}

bool may_manage_channel(const state::StateSnapshot& s, std::uint32_t channel_id) {
  if (s.own_is_admin) return true;
  const auto* c = find_channel(s, channel_id);
  // The owner is an account number: it is compared with the own account,
  // never with the session's user id, which is a different number space.
  return c && c->owner && s.own_account && *c->owner == *s.own_account;
}

std::string attachment_title(std::size_t queued) {
  std::string t = glyph(theme::icon::PAPERCLIP.cp) + " ВЛОЖЕНИЕ";
  if (queued) t += " (осталось " + std::to_string(queued + 1) + ")";
  return t;
}

std::string roles_title(const state::StateSnapshot& s, std::uint32_t channel_id) {
  auto it = s.channel_themes.find(channel_id);
  const std::uint8_t code = it == s.channel_themes.end() ? 0 : it->second;
  const ThemeWords& words = code >= 1 && code <= 5 ? ThemeWords::of(code) : ThemeWords::default_row();
  return glyph(theme::icon::MEDAL_MILITARY.cp) + " " + full_upper(words.roles_title);
}

net::cmd::PollCreate poll_command(const PollDraft& d) {
  net::cmd::PollCreate c;
  c.question = std::string(state::trim_unicode_space(d.question));
  for (const auto& o : d.options) {
    const auto t = state::trim_unicode_space(o);
    if (!t.empty()) c.options.emplace_back(t);
  }
  return c;
}

DialogHostView decide_dialog_host(const state::StateSnapshot& s, const MainWindowState& st, const DialogHostInputs& in) {
  DialogHostView v;
  const auto& d = st.dialogs;
  const bool connected = s.conn_status.kind() == state::ConnStatus::Kind::Connected;
  // Windows 1 and 3 to 12 close on Escape like their close button.
  auto add = [&](DialogWindow w) {
    if (in.escape) {
      v.closed.push_back(w.id);
      return;
    }
    v.windows.push_back(std::move(w));
  };
  if (d.feedback_open) {
    auto w = window(DialogId::Feedback, theme::icon::CHAT_CIRCLE_TEXT.cp, "ОБРАТНАЯ СВЯЗЬ");
    // The screenshot button and its hint share a row: 440 holds both.
    w.width = 440;
    w.fit_height = true;
    w.feedback = in.feedback;
    add(std::move(w));
  }
  if (d.create_channel_open) {
    auto w = window(DialogId::CreateChannel, theme::icon::PLUS.cp, "СОЗДАТЬ");
    w.width = 300;
    w.fit_height = true;
    if (s.current_channel) w.current_channel = resolve_room(s, *s.current_channel);
    add(std::move(w));
  }
  if (d.create_room_channel) {
    auto w = window(DialogId::CreateRoom, theme::icon::PLUS.cp, "НОВАЯ КОМНАТА");
    w.channel_id = *d.create_room_channel;
    w.channel_name = name_of(s, w.channel_id);
    w.fit_height = true;
    add(std::move(w));
  }
  if (d.pin_window_channel) {
    auto w = window(DialogId::Pin, theme::icon::QR_CODE.cp, "ПИН КАНАЛА");
    w.centred = true;
    w.channel_id = resolve_room(s, *d.pin_window_channel);
    w.channel_name = name_of(s, w.channel_id);
    w.may_manage = may_manage_channel(s, w.channel_id);
    w.pin = deeplink::decide_pin_window(s.channel_pin, w.channel_id, d.pin_requested_at, in.steady_now, in.last_server);
    if (w.pin.state == deeplink::PinWindowView::State::Shown)
      w.pin_qr = decide_pin_qr(w.pin.display, w.pin.pin, in.last_server, s.channel_pin ? s.channel_pin->expires : 0,
                               in.wall_now_ms);
    add(std::move(w));
  }
  if (d.proxy_window_channel) {
    auto w = window(DialogId::ChannelProxy, theme::icon::GLOBE.cp, "ПРОКСИ КАНАЛА");
    w.centred = true;
    w.width = 400;  // the content's 370 points and the padding
    w.height = 560;
    // As tall as the form it shows (its "Сохранить" in view), scrolling
    // inside a display shorter than that.
    w.fit_height = true;
    w.channel_id = resolve_room(s, *d.proxy_window_channel);
    w.channel_name = name_of(s, w.channel_id);
    w.may_manage = may_manage_channel(s, w.channel_id);
    w.proxy = decide_channel_proxy_window(s, w.channel_id, w.may_manage, d.proxy_form, in.proxy_local);
    add(std::move(w));
  }
  if (d.edit_channel_id) {
    const bool room = is_room(s, *d.edit_channel_id);
    auto w = window(DialogId::EditChannel, theme::icon::PENCIL_SIMPLE.cp, room ? "ПЕРЕИМЕНОВАНИЕ КОМНАТЫ" : "РЕДАКТИРОВАНИЕ КАНАЛА");
    w.channel_id = *d.edit_channel_id;
    w.is_room = room;
    w.fit_height = true;
    for (const auto& c : s.channel_list)
      if (c.id == w.channel_id) w.has_emblem = c.has_emblem;
    if (auto t = s.channel_themes.find(resolve_room(s, w.channel_id)); t != s.channel_themes.end()) w.theme_code = t->second;
    add(std::move(w));
  }
  if (d.roles_editor) {
    const std::uint32_t ch = resolve_room(s, *d.roles_editor);
    DialogWindow w;
    w.id = DialogId::RolesEditor;
    w.title = w.gui_id = roles_title(s, ch);
    w.width = 460;
    w.resizable = true;
    w.channel_id = ch;
    add(std::move(w));
  }
  if (d.password_prompt_channel) {
    auto w = window(DialogId::ChannelPassword, theme::icon::LOCK.cp, "ПАРОЛЬ КАНАЛА");
    w.channel_id = *d.password_prompt_channel;
    w.fit_height = true;
    add(std::move(w));
  }
  if (d.pinned_open) {
    if (s.pinned.empty()) {
      v.closed.push_back(DialogId::Pinned);  // never an empty list
    } else {
      auto w = window(DialogId::Pinned, theme::icon::PUSH_PIN.cp, "ЗАКРЕПЛЁННЫЕ");
      w.width = 380;
      if (s.current_channel) {
        w.channel_id = resolve_room(s, *s.current_channel);
        w.may_manage = may_manage_channel(s, w.channel_id);
      } else {
        w.may_manage = false;
      }
      // The most recently pinned message on top.
      for (auto it = s.pinned.rbegin(); it != s.pinned.rend(); ++it) {
        DialogWindow::PinnedCard c;
        c.nick_line = it->nick + ":";
        c.snippet = it->snippet;
        c.label = "unpin#" + std::to_string(it->msg_ts);
        if (w.may_manage) c.unpin = net::NetCommand{net::cmd::PinMessage{it->msg_ts, false}};
        w.pinned.push_back(std::move(c));
      }
      add(std::move(w));
    }
  }
  if (s.comments_for != 0 && s.comments) {
    auto w = window(DialogId::Comments, theme::icon::CHAT_CIRCLE_TEXT.cp, "КОММЕНТАРИИ");
    w.gui_id = "thread_window";
    w.width = 380;
    w.fixed_size = true;
    w.comments = decide_comments(s, s.comments_for, **s.comments);
    decide_comment_pictures(*w.comments, in.avatars);
    add(std::move(w));
  }
  if (d.gallery_open) {
    if (!connected) {
      v.closed.push_back(DialogId::ChannelMedia);
    } else {
      auto w = window(DialogId::ChannelMedia, theme::icon::IMAGES.cp, "МЕДИА КАНАЛА");
      w.width = 440;
      add(std::move(w));
    }
  }
  if (in.attachment_queue) {
    if (in.escape) {
      v.attachment_cancelled = true;  // Escape is the attachment's cancel answer
    } else {
      DialogWindow w;
      w.id = DialogId::Attachment;
      w.title = w.gui_id = attachment_title(*in.attachment_queue);
      w.attachment = in.attachment_view;
      w.centred = true;
      // The body's 340 points and the padding; as tall as the preview, the
      // name and the caption it shows, no empty area under them.
      w.width = 360;
      w.fit_height = true;
      v.windows.push_back(std::move(w));
    }
  }
  // The new-poll window ignores Escape.
  if (d.poll_draft) {
    auto w = window(DialogId::Poll, theme::icon::CHART_BAR.cp, "НОВОЕ ГОЛОСОВАНИЕ");
    w.centred = true;
    v.windows.push_back(std::move(w));
  }
  return v;
}

std::optional<net::NetCommand> close_dialog(MainWindowState& st, DialogId id) {
  auto& d = st.dialogs;
  switch (id) {
    case DialogId::Feedback: d.feedback_open = false; break;
    case DialogId::CreateChannel: d.create_channel_open = false; break;
    case DialogId::CreateRoom: d.create_room_channel.reset(); break;
    case DialogId::Pin:
      d.pin_window_channel.reset();
      d.pin_requested_at.reset();
      break;
    case DialogId::ChannelProxy: d.proxy_window_channel.reset(); break;
    case DialogId::EditChannel: d.edit_channel_id.reset(); break;
    case DialogId::RolesEditor: d.roles_editor.reset(); break;
    case DialogId::ChannelPassword:
      d.password_prompt_channel.reset();
      d.password_prompt_message.reset();
      break;
    case DialogId::Pinned: d.pinned_open = false; break;
    case DialogId::Comments: return net::NetCommand{net::cmd::CloseComments{}};
    case DialogId::ChannelMedia: d.gallery_open = false; break;
    case DialogId::Attachment: d.attachment_caption.clear(); break;
    case DialogId::Poll: d.poll_draft.reset(); break;
  }
  return std::nullopt;
}

DialogHostIntents draw_dialog_host(uictx::Context& ctx, const DialogHostView& v, const MainWindowParts& parts) {
  DialogHostIntents out;
  for (const auto& w : v.windows) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (w.centred)
      ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const float height = w.height;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    constexpr float kDisplayMargin = 20;
    if (w.fit_height) {
      const float most = std::max(120.0f, display.y - 2 * kDisplayMargin);
      ImGui::SetNextWindowSizeConstraints(ImVec2(w.width, 0), ImVec2(w.width, most));
      // A size for its first frame: without one ImGui lays a new
      // auto-fitting window out unseen for a frame, while its items are
      // already where a click would go through to the window under it.
      ImGui::SetNextWindowSize(ImVec2(w.width, std::min(w.height, most)), ImGuiCond_Once);
      flags |= ImGuiWindowFlags_AlwaysAutoResize;
    } else {
      ImGui::SetNextWindowSize(ImVec2(w.width, height),
                               w.fixed_size ? ImGuiCond_Always : ImGuiCond_FirstUseEver);
    }
    if (!w.resizable) flags |= ImGuiWindowFlags_NoResize;
    if (w.centred) flags |= ImGuiWindowFlags_NoMove;
    bool open = true;
    const std::string id = w.title + "###" + w.gui_id;
    if (ImGui::Begin(id.c_str(), &open, flags)) {
      uictx::register_item(ctx, "dialog:" + w.gui_id);
      if (w.fit_height && !w.centred) {
        // Grown past the display's foot (or the display shrank): it moves
        // up so that its buttons stay on screen.
        const ImVec2 p = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
        const float y = std::max(0.0f, std::min(p.y, display.y - sz.y - kDisplayMargin));
        const float x = std::max(0.0f, std::min(p.x, display.x - sz.x));
        if (y != p.y || x != p.x) ImGui::SetWindowPos(ImVec2(x, y));
      }
      draw_dialog_body(ctx, w, parts, out);
      if (w.fit_height) {
        // ImGui fits the window to this frame's content in the next frame,
        // and the host draws one only when asked: a form opened at its
        // first-frame size, or whose content grew or shrank (a refusal's
        // line), asks for it now instead of showing the wrong height until
        // the next input.
        const float most = std::max(120.0f, display.y - 2 * kDisplayMargin);
        const float fitted = std::clamp(uictx::current_window_fitted_height(), 0.0f, most);
        if (std::abs(fitted - ImGui::GetWindowHeight()) > 1.0f) ctx.repaint().request_repaint(ctx.viewport());
      }
    }
    ImGui::End();
    if (!open) {
      if (w.id == DialogId::Attachment)
        out.attachment.cancel = true;
      else if (w.id == DialogId::Poll)
        out.poll_cancel = true;
      else
        out.closed.push_back(w.id);
    }
  }
  return out;
}

}  // namespace ui
