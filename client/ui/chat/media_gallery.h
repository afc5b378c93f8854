#pragma once
// The channel media window: the photos, files and web links of the loaded
// history in three tabs, newest first, rebuilt from the snapshot every
// frame (no index is kept). Decide is pure; the draw runs on the GUI thread
// and says what was clicked; apply_gallery carries the tab and the older-
// history request out on the window's state.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/chat_line.h"
#include "state/shared/snapshot.h"
#include "ui/chat/chat_state.h"
#include "textures/textures.h"
#include "ui/chat/file_card.h"
#include "uictx/context.h"

namespace ui {

enum class GalleryTab : std::uint8_t { Media = 0, Files = 1, Links = 2 };

inline constexpr float kGalleryTile = 96;
inline constexpr std::size_t kGalleryLinkChars = 52;
inline constexpr double kGalleryRepaintS = 0.2;

// One web link of a message: who wrote it and the link itself.
struct GalleryLink {
  std::string nick;
  std::string link;
  friend bool operator==(const GalleryLink&, const GalleryLink&) = default;
};

// The three lists of the loaded history, newest first (within one message
// its last link first). System lines count for nothing; a photo is a file
// of kind image, every other file (videos too) is a file; links come from
// the body of every line, file captions included, invite links left out.
struct GalleryItems {
  std::vector<state::ChatLinePtr> media;
  std::vector<state::ChatLinePtr> files;
  std::vector<GalleryLink> links;
};
// `with_links` false leaves the links out (the bodies are not split).
GalleryItems gallery_items(const state::LineList& lines, bool with_links = true);
// The links of one body in body order: words split at Unicode white space,
// invites skipped, each word through link_from_word.
std::vector<std::string> gallery_body_links(std::string_view body);

// One photo tile: its line (the file is line->file), hover text, label.
struct GalleryTileView {
  state::ChatLinePtr line;
  std::string hover;  // "{nick} — {name}"
  std::string label;  // "gallery_photo#{file_id}"
};
// One file row: kind glyph, caption lines and the download row.
struct GalleryFileView {
  state::ChatLinePtr line;
  std::string icon;    // U+E792 for a video, else U+E230
  std::string name;
  std::string detail;  // "{size} · от {nick}"
  AttachmentCardView actions;  // the gallery form: plain save button, no voice, no play
  std::string key;             // "gallery_file#{file_id}" (labels "save:{key}", "retry:{key}", ...)
};
struct GalleryLinkView {
  std::string nick_text;  // "{nick}:"
  std::string text;       // the link cut to 52 characters
  std::string link;       // the whole link: target and hover text
  std::string label;      // "gallery_link#{n}", n counted from the newest
};

struct GalleryTabView {
  std::string text;  // "{glyph}  {name}"
  std::string label; // "gallery_tab#{i}"
  bool selected = false;
};

struct GalleryView {
  GalleryTab tab = GalleryTab::Media;
  std::vector<GalleryTabView> tabs;  // always three
  std::vector<GalleryTileView> tiles;  // Media tab
  std::vector<GalleryFileView> files;  // Files tab
  std::vector<GalleryLinkView> links;  // Links tab
  std::optional<std::string> empty_text;  // the tab has nothing
  bool more_history = false;   // the "Загрузить раньше" button is shown
  bool load_enabled = false;   // ... and may be clicked now
  std::string load_text;       // "{U+E08E}  Загрузить раньше"
  double now = 0;              // the UI time the view was decided at
  // The photo tiles' thumbnails, read only (missing: the grey tile), set
  // after decide; the missing ones come back in GalleryIntents::wanted_thumbs.
  ThumbPictures thumbs;
};

// The gallery form of a file's download row: the card's states with the
// plain "Сохранить" button and neither voice controls nor a play button.
AttachmentCardView gallery_file_save_row(const state::StateSnapshot& s, const state::ChatFile& f);

GalleryView decide_gallery(const state::StateSnapshot& s, std::uint8_t tab, double history_request_at, double now);

struct GalleryIntents {
  std::optional<std::uint8_t> tab;  // a tab was clicked
  bool load_earlier = false;        // "Загрузить раньше"
  FileActions files;                // photo clicks (Photo), save and retry (Save)
  std::vector<std::string> open_links;  // http/https only, for the browser
  std::vector<ThumbWanted> wanted_thumbs;  // tiles drawn without their thumbnail, each once
};

// The window body inside the current window.
GalleryIntents draw_gallery_window(uictx::Context& ctx, const GalleryView& view);

// The tab and the older-history request: the request goes out only when the
// chat's one history throttle is free at `now` (then it is taken).
void apply_gallery(const GalleryIntents& in, std::uint8_t& tab, ChatState& chat, double now,
                   std::vector<net::NetCommand>& commands);

}  // namespace ui
