#pragma once
// The offline screen's pieces: the about block (logo, wordmark, slogan,
// version line), the connection block (what the client does about the
// connection or why it failed) and the box hosting the server picker, in
// one column. Pure decide, thin draw registering its items; GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "art/art.h"
#include "state/shared/conn_status.h"
#include "ui/offline/server_picker.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr float kOfflineMinTop = 36;  // points
inline constexpr std::uint32_t kClientBuild = 186;
inline constexpr double kLogoAnimMs = 1280;  // 16 frames of 80 ms, then the still icon

// The space above the column: 36 when compact, else 0.3 × the region's
// height but at least 36; brought to the nearest 1/32 point.
float offline_top_space(bool compact, float available_height);

// ---- the about block ----
struct AboutBlockView {
  std::optional<unsigned> logo_frame;  // the sheet's frame while playing; none: the still icon
  std::optional<art::UvRect> logo_uv;  // that frame's rectangle
  bool repaint_soon = false;           // ask for a repaint after 40 ms
  std::string version_line;            // "Версия 186 · Разработчик Стрижмаш"
  std::string developer_url;           // https, a build setting
  uictx::TextureHandle sheet, still;   // "logo_anim" and theme 0's still; empty draws nothing
};
// `elapsed_ms`: whole milliseconds since LoginState::logo_anim_started.
// The developer's website (the build setting TAL_DEVELOPER_URL, https).
std::string_view developer_url();
AboutBlockView decide_about_block(std::int64_t elapsed_ms, uictx::TextureHandle sheet, uictx::TextureHandle still);

// ---- the connection block ----
enum class ConnectionRow : unsigned char { Nothing, Connecting, Reconnecting, Failed };

struct ConnectionBlockView {
  ConnectionRow row = ConnectionRow::Nothing;
  std::string text;                        // "подключаюсь…", the reconnect text, or the failure line
  std::optional<std::string> return_line;  // "Вернём в «…» — канал никуда не делся"
  std::optional<std::string> paused_line;  // the paused broadcast's notice
  std::optional<std::string> download;     // the download button's text (protocol refused)
  std::string download_url;
  bool retry = false;                      // "Повторить"
  // After a failover: why the user's server was left, and the one click back.
  std::optional<std::string> failover_line;  // "Ваш сервер {} недоступен: {}; вместо него — основной {}"
  std::optional<std::string> back_to_own;    // the button's text, "Вернуться на {}"
  std::string own_server;                    // what that button connects to
  bool change_server = false;              // "Сменить сервер…" (only while the picker is hidden)
};

struct ConnectionBlockIntents {
  bool retry = false;           // App::connect
  std::optional<std::string> back_to_own;  // last_server := it, then App::connect
  bool change_server = false;   // picker_requested, RefreshServers
  std::optional<std::string> open_url;  // through the https-only opener
};

// The download page on the service's web origin.
std::string download_page_url(std::string_view web_origin);
// `failover`: the snapshot's notice, while the main server stands in for
// the user's: the connecting row then names the server tried.
ConnectionBlockView decide_connection_block(const state::ConnStatus& status, const std::optional<std::string>& return_label,
                                            bool broadcast_paused, bool picker_shown, std::string_view web_origin,
                                            const std::optional<state::FailoverNotice>& failover = std::nullopt);
// The leading space of a status row: max(width × 0.5 − half, 0), half 70
// for the connecting row and 90 for the reconnecting one.
float status_row_lead(ConnectionRow row, float width);

// ---- the column ----
struct OfflineScreenView {
  bool picker_shown = false;
  AboutBlockView about;
  ConnectionBlockView connection;
  ServerPickerView picker;  // drawn only while shown
};

struct OfflineScreenIntents {
  ConnectionBlockIntents connection;
  ServerPickerIntents picker;
};

struct OfflineInputs {
  std::string last_server;                   // the field's text: the draft while one is typed
  std::optional<std::string> address_error;  // the refused address's reason
  std::optional<std::string> return_label;  // when absent the snapshot's desired_label
  bool broadcast_paused = false;
  std::int64_t logo_elapsed_ms = 0;
  uictx::TextureHandle logo_sheet, logo_still;
  std::string web_origin;
};

OfflineScreenView decide_offline_screen(const state::StateSnapshot& snapshot, bool picker_shown, const OfflineInputs& in,
                                        const ServiceDomain& domain);

// Items: "about_block", "conn_status", "failover_line", "back_to_own", "download_update", "retry",
// "change_server", "server_picker" and the picker's own.
// True when the developer line was clicked.
bool draw_about_block(uictx::Context& ctx, const AboutBlockView& view);
ConnectionBlockIntents draw_connection_block(uictx::Context& ctx, const ConnectionBlockView& view);
// The child area of width min(available − 20, 420) and the full height.
float picker_box_width(float available_width);
ServerPickerIntents embed_server_picker(uictx::Context& ctx, const ServerPickerView& view);
// The column after the top space.
OfflineScreenIntents draw_offline_screen(uictx::Context& ctx, const OfflineScreenView& view);

}  // namespace ui
