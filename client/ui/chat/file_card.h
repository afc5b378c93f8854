#pragma once
// File and photo cards of the chat: the pure rules (size and progress texts,
// the download state of a file, who may delete it, the names a file is
// saved or cached under, the cache folder of a server) and the card's view
// and draw. The card sends nothing itself: what a click asks for comes back
// as FileActions for App. Decides are pure; draws run on the GUI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/chat_facts.h"
#include "state/shared/chat_line.h"
#include "state/shared/snapshot.h"
#include "textures/textures.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

// The server refuses larger uploads; the attachment dialog and the core
// keep the same bound.
inline constexpr std::uint64_t kUploadLimitBytes = 104'857'600;

// "1023 Б", "1 КБ", "1.0 МБ".
std::string file_size_text(std::uint64_t bytes);
// received × 100 / total in double precision, clamped to [0, 2^32 - 1] and
// truncated; 0 while the total is unknown (0).
std::uint32_t progress_percent(std::uint64_t received, std::uint64_t total);
// A voice message: the lower-cased name ends in ".wav" (shorter names never).
bool is_voice_name(std::string_view name);

enum class DownloadState : std::uint8_t { NotRequested, Downloading, Saved, Failed };
DownloadState download_state(const ChatFacts& s, std::uint64_t file_id);
inline DownloadState download_state(const state::StateSnapshot& s, std::uint64_t file_id) {
  return download_state(ChatFacts(s), file_id);
}

// "Удалить файл" is offered: an administrator, the uploader (by user id or,
// when the file has one, by account), or the owner of the current channel
// (the owner is an account number, compared with the own account).
bool may_delete_file(const ChatFacts& s, const state::ChatFile& f);
inline bool may_delete_file(const state::StateSnapshot& s, const state::ChatFile& f) {
  return may_delete_file(ChatFacts(s), f);
}

// The name the save dialog suggests: the last component of the sent name
// (after '/' or '\'), control characters dropped; ".", ".." and an empty
// result become "файл". A sender's name never steers the dialog's folder.
std::string save_base_name(std::string_view name);

// The lower-cased text after the last '.' of the name's last component;
// none for "..", a name ending in '.', or a name whose only dot is its first
// character.
std::optional<std::string> file_extension(std::string_view name);
// The extensions the system player opens from the cache (19 of them).
bool openable_extension(std::string_view ext);
// The attachment dialog's picture extensions (jpg jpeg png gif bmp webp).
bool preview_extension(std::string_view ext);

// 16 lower-case hex digits of FNV-1a 64 over the scope's UTF-8 bytes.
std::string scope_hash_hex(std::string_view scope);
// The cache folder of a server: the private folder / scope_hash_hex(scope).
// It is not created here.
std::filesystem::path server_media_dir(const std::filesystem::path& private_dir, std::string_view scope);
// "{id}.{ext}" inside the cache folder.
std::string cache_file_name(std::uint64_t file_id, std::string_view ext);

// What the chat's file cards ask App to do.
struct FileAction {
  enum class Kind : std::uint8_t {
    Save,        // the save dialog, then DownloadFile
    Open,        // download into the cache and open with the system's program
    Voice,       // play or pause the voice message (loading it first)
    Photo,       // open the photo viewer on the file
    Transcribe,  // TranscribeVoice, the id joins the pending transcripts
    Delete,      // DeleteFile
  };
  Kind kind = Kind::Save;
  state::ChatFile file;
  friend bool operator==(const FileAction&, const FileAction&) = default;
};
using FileActions = std::vector<FileAction>;

// The voice clip slot as the cards read it each frame.
struct VoiceClipInfo {
  std::uint64_t file_id = 0;
  bool paused = false;
  std::uint64_t length = 0;    // samples
  std::uint64_t position = 0;  // next sample
};

// What the file cards need of the application beyond the snapshot.
struct FileCardInputs {
  bool chat_photos = true;
  bool chat_video_play = true;
  std::optional<VoiceClipInfo> clip;                // none: nothing loaded
  const std::set<std::uint64_t>* pending_transcripts = nullptr;
  // The files' thumbnails as App's cache holds them, read only; a photo drawn
  // without its thumbnail comes back as wanted for App to decode once.
  ThumbPictures thumbs;
};

// The voice controls of a card row.
struct VoiceControlsView {
  bool loaded = false;
  bool playing = false;            // loaded and not paused: the pause icon
  float progress = 0;              // loaded: position / length, at most 1
  std::string time_text;           // "0:00 / 0:30" or the waveform and "0:30"
  enum class Transcript : std::uint8_t { Button, Pending, Failed, Shown } transcript = Transcript::Button;
};

// The download row of a card (right end of the row form), decided.
struct AttachmentCardView {
  DownloadState state = DownloadState::NotRequested;
  std::string percent_text;  // Downloading: "{}%"
  std::optional<VoiceControlsView> voice;
  // Video play button: none, the accent one (not saved yet) or the plain
  // "Смотреть" one (saved).
  enum class Play : std::uint8_t { None, Accent, Watch } play = Play::None;
  // Not requested: the gallery's plain "{U+E20C}  Сохранить" in place of
  // the accent "Сохранить".
  bool plain_save = false;
};
AttachmentCardView decide_attachment_card(const ChatFacts& s, const state::ChatFile& f,
                                          const FileCardInputs& in);
inline AttachmentCardView decide_attachment_card(const state::StateSnapshot& s, const state::ChatFile& f,
                                                 const FileCardInputs& in) {
  return decide_attachment_card(ChatFacts(s), f, in);
}

// The whole card body form: photo (a texture to show) or the row.
enum class CardForm : std::uint8_t { Photo, Row };
CardForm card_form(const state::ChatFile& f, bool chat_photos, bool has_texture);

// Draws the download row's controls at the current cursor, left to right,
// going on to a new line where the next one would pass `width` (the room
// left of the cursor when 0); items are registered as "{what}:{key}"
// ("save:", "retry:", "voice:", "transcribe:", "watch:", "saved:",
// "progress:").
void draw_attachment_card(uictx::Context& ctx, const AttachmentCardView& v, const state::ChatFile& f,
                          const std::string& key, FileActions& out, float width = 0);
// The width those controls take on one line (current fonts and style).
float attachment_controls_width(const AttachmentCardView& v, const std::string& key);

// The file card of a chat line (header row, body frame, transcript, caption);
// the reactions footer follows it in the message list. Does nothing for a
// line without a file. A photo whose thumbnail is not ready is added to
// `wanted` (and drawn as the row meanwhile).
// A file row's name: its whole width when the row has room, else the room
// the controls after it leave, never under a few letters.
inline constexpr float kFileNameLeastWidth = 48;
float file_name_width(float text_w, float room);

// A photo's frame: at most 180 high and `max_width` wide, its proportions
// kept, never under one pixel.
ImVec2 photo_card_size(float width, float height, float max_width);

// `max_width`: the card's content width (a photo's frame stays inside it).
void draw_file_attachment_card(uictx::Context& ctx, const ChatFacts& s, const FileCardInputs& in,
                               const state::ChatLine& line, bool own, const std::string& key, float max_width,
                               FileActions& out, std::vector<ThumbWanted>& wanted);

}  // namespace ui
