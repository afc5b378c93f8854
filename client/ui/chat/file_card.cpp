// File and photo cards: the pure rules, the download row and the card.

#include "ui/chat/file_card.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "files/fnv1a.h"
#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/voice_message.h"
#include "state/shared/lossy_utf8.h"
#include "ui/common/helpers.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"
#include "uictx/spinner.h"
#include "ui/common/numbers.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

std::string file_size_text(std::uint64_t bytes) {
  return size_text(bytes);
}

// A zero total gives 0 rather than a division by zero. The product is taken in double, so a huge
// received count cannot wrap as 64-bit integers would, and the result is truncated: 2 of 3 gives
// 66. The clamp is to the range of the return type, not to 100, because converting a double
// outside that range is undefined; 300 of 200 therefore gives 150.
std::uint32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  const double p = static_cast<double>(received) * 100.0 / static_cast<double>(total);
  return static_cast<std::uint32_t>(std::clamp(p, 0.0, 4'294'967'295.0));
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast through unsigned char is required: std::tolower is undefined for negative values
  // other than EOF, and UTF-8 bytes above 0x7f are negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Both separators count, whatever the platform, since the name may come from another one:
// "a\b/c.txt" gives "c.txt". A name ending in a separator gives an empty view. The result points
// into the caller's text and must not outlive it.
std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

// Goes by the name alone, ignoring case. A bare ".wav" passes here although file_extension finds
// no extension in it.
bool is_voice_name(std::string_view name) { return name.size() >= 4 && lower_ascii(name).ends_with(".wav"); }

// The error flag counts once the entry is done; until then the download is running whatever the
// flag says. A file without an entry was never asked for.
DownloadState download_state(const ChatFacts& s, std::uint64_t file_id) {
  auto it = s.downloads->find(file_id);
  if (it == s.downloads->end()) return DownloadState::NotRequested;
  if (!it->second.done) return DownloadState::Downloading;
  return it->second.error ? DownloadState::Failed : DownloadState::Saved;
}

// The rights are tried from the widest to the narrowest: admin, the sending user, the owning
// account, and last the owner of the current channel. The account test is separate from the user
// test, so a file stays deletable by its account when the user id differs.
bool may_delete_file(const ChatFacts& s, const state::ChatFile& f) {
  if (s.own_is_admin) return true;
  if (s.own_user && *s.own_user == f.from) return true;
  // An owner_acc of 0 means that no account owns the file, so it must not match an account.
  if (f.owner_acc != 0 && s.own_account && *s.own_account == f.owner_acc) return true;
  // The channel owner is stored as an account, so without an own account or a current channel
  // there is nothing to compare.
  if (!s.current_channel || !s.own_account) return false;
  for (const auto& c : s.channel_list)
    if (c.id == *s.current_channel) return c.owner && *c.owner == *s.own_account;
  return false;
}

// Makes a bare file name from the name in the message: directories are cut off and control bytes
// dropped, while bytes from 0x80 up stay so that UTF-8 letters survive. "a/b\tc.txt" with a real
// tab becomes "bc.txt". What is left empty or names a directory ("x/", "..") becomes "файл".
std::string save_base_name(std::string_view name) {
  std::string out;
  for (char c : last_component(name))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  if (out.empty() || out == "." || out == "..") return "файл";
  return out;
}

// The extension comes lowercased and without its dot, the form that the extension lists below
// compare with: "a.tar.GZ" gives "gz". A leading dot marks a hidden name, not an extension, so
// ".profile" gives none, as do "name" and "name.".
std::optional<std::string> file_extension(std::string_view name) {
  const std::string_view base = last_component(name);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size() || base == "..") return std::nullopt;
  return lower_ascii(base.substr(dot + 1));
}

// The comparison is exact, so the caller passes a lowercase extension without the dot, as
// file_extension returns it.
bool openable_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 19> kOpen = {"webm", "opus", "flac", "jpeg", "webp", "mp4", "mkv",
                                                             "avi",  "mov",  "m4v",  "wav",  "mp3",  "ogg", "m4a",
                                                             "aac",  "jpg",  "png",  "gif",  "bmp"};
  return std::find(kOpen.begin(), kOpen.end(), ext) != kOpen.end();
}

// Same form of argument as openable_extension; the pictures listed here are all in that list too,
// so keep both in step when adding one.
bool preview_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 6> kPictures = {"jpeg", "webp", "png", "jpg", "gif", "bmp"};
  return std::find(kPictures.begin(), kPictures.end(), ext) != kPictures.end();
}

// Hashes the raw bytes of the scope and pads with zeros to 16 digits, so the result has a fixed
// length and holds no character of the scope itself. Changing the hash or the format would lead to
// other folders than those already in use.
std::string scope_hash_hex(std::string_view scope) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(scope.data());
  return fmt::format("{:016x}", files::fnv1a64(std::span<const std::uint8_t>(p, scope.size())));
}

// Builds the path without touching the disk; the caller has to create the folder.
std::filesystem::path server_media_dir(const std::filesystem::path& private_dir, std::string_view scope) {
  return private_dir / scope_hash_hex(scope);
}

// The name rests on the file id, so two files with the same title do not collide: id 42 with "png"
// gives "42.png".
std::string cache_file_name(std::uint64_t file_id, std::string_view ext) { return fmt::format("{}.{}", file_id, ext); }

// An image without a texture yet takes the row form, so the card can change form from one frame to
// the next when its thumbnail arrives.
CardForm card_form(const state::ChatFile& f, bool chat_photos, bool has_texture) {
  return f.kind == messages::FileKind::Image && chat_photos && has_texture ? CardForm::Photo : CardForm::Row;
}

// Turns the facts into what the controls show, without drawing. A running or failed download
// returns early, so neither voice nor play controls accompany it. The voice test comes before the
// video test, so a name ending in ".wav" gets voice controls whatever its kind.
AttachmentCardView decide_attachment_card(const ChatFacts& s, const state::ChatFile& f,
                                          const FileCardInputs& in) {
  AttachmentCardView v;
  v.state = download_state(s, f.file_id);
  if (v.state == DownloadState::Downloading) {
    // The entry is known to exist: download_state has just found it in the same map.
    const auto& e = s.downloads->at(f.file_id);
    v.percent_text = fmt::format("{}%", progress_percent(e.received, e.total));
    return v;
  }
  if (v.state == DownloadState::Failed) return v;
  if (is_voice_name(f.name)) {
    VoiceControlsView vc;
    vc.loaded = in.clip && in.clip->file_id == f.file_id;
    if (vc.loaded) {
      // At least 1, so that an empty clip does not divide by zero. A position past the end is held
      // at a full bar; position 30 of length 120 gives 0.25.
      const std::uint64_t len = std::max<std::uint64_t>(in.clip->length, 1);
      vc.playing = !in.clip->paused;
      vc.progress = std::min(1.0f, static_cast<float>(static_cast<double>(in.clip->position) / static_cast<double>(len)));
      vc.time_text = voice_progress_text(in.clip->position, in.clip->length);
    } else {
      // Until the clip is loaded its true length is unknown, so the time is an estimate from the
      // file size.
      vc.time_text = glyph(theme::icon::WAVEFORM.cp) + " " + clock_text(estimated_voice_seconds(f.size));
    }
    // A stored transcript wins over a pending request, so a leftover pending mark cannot hide a
    // result. An empty stored text stands for a failed transcription. With neither, the view keeps
    // its default value.
    auto t = s.voice_texts->find(f.file_id);
    if (t != s.voice_texts->end())
      vc.transcript = t->second.empty() ? VoiceControlsView::Transcript::Failed : VoiceControlsView::Transcript::Shown;
    else if (in.pending_transcripts && in.pending_transcripts->count(f.file_id))
      vc.transcript = VoiceControlsView::Transcript::Pending;
    v.voice = std::move(vc);
    return v;
  }
  // The state can be just Saved or NotRequested here, as the other two have returned above.
  if (f.kind == messages::FileKind::Video && in.chat_video_play)
    v.play = v.state == DownloadState::Saved ? AttachmentCardView::Play::Watch : AttachmentCardView::Play::Accent;
  return v;
}

// The name takes its own width when it fits and is otherwise limited to the room. The room is
// raised to kFileNameLeastWidth first, so a long name can come out wider than a very narrow room.
float file_name_width(float text_w, float room) { return std::min(text_w, std::max(kFileNameLeastWidth, room)); }

// Limits the height to 180 first, then the width, with one factor for both so the proportions
// hold. 800 by 600 with max_width 200: 180/600 = 0.3 gives a width of 240, too wide, so the factor
// becomes 0.25 and the result 200 by 150. Small pictures are not enlarged. The floor of 1 matters
// because ImGui's InvisibleButton does not accept a zero size.
ImVec2 photo_card_size(float width, float height, float max_width) {
  float k = height > 180 ? 180 / height : 1.0f;
  if (width * k > max_width && width > 0) k = std::max(0.0f, max_width) / width;
  return ImVec2(std::max(1.0f, width * k), std::max(1.0f, height * k));
}

namespace {

void push(FileActions& out, FileAction::Kind k, const state::ChatFile& f) { out.push_back(FileAction{k, f}); }

// The widths of the controls, measured as they are drawn, so that a row
// knows before drawing whether they fit after the name.
float text_w(float px, bool strong, std::string_view t) {
  // The font must be in force while the text is measured. The last argument below leaves out what
  // follows "##", which ImGui uses as an id and does not draw.
  FontScope f(px, strong);
  return ImGui::CalcTextSize(t.data(), t.data() + t.size(), true).x;
}
float plain_button_w(float px, std::string_view label) {
  return text_w(px, false, label) + 2 * ImGui::GetStyle().FramePadding.x;
}
// Measures in the bold button font, falling back to the current one when there is none. Text after
// "##" would be counted here, so pass labels without an id suffix.
float accent_button_w(std::string_view label) {
  const float px = theme::text_size(theme::TextStyle::Button);
  ImFont* f = theme::font(px, true);
  if (f) ImGui::PushFont(f);
  const float w = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (f) ImGui::PopFont();
  return w;
}
// Measures in whatever font is current, so the caller must set the font the button will be drawn
// with.
float current_button_w(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

std::string play_glyph(const VoiceControlsView& v) { return glyph(v.playing ? theme::icon::PAUSE.cp : theme::icon::PLAY.cp); }
std::string transcribe_label(const std::string& key) { return glyph(theme::icon::TEXT_AA.cp) + "  Текстом##tr" + key; }
constexpr const char* kTranscribing = "расшифровываю…";
constexpr const char* kTranscriptFailed = "расшифровать не удалось";
// Used both by the wrapping row and by attachment_controls_width; the two must agree or the
// one-line test in row_form goes wrong.
constexpr float kControlsGap = 6;
constexpr float kVoiceBarWidth = 110;

// The controls' widths in their order, as draw_attachment_card lays them.
std::vector<float> control_widths(const AttachmentCardView& v, const std::string& key) {
  // Holds one width for each ControlRow::next() call made while drawing, in the same order. A
  // control added, removed or moved in the drawing code needs the same change here, or later
  // controls wrap by a neighbour's width.
  std::vector<float> w;
  switch (v.state) {
    case DownloadState::Downloading:
      // The spinner's diameter (twice its radius of 7), the gap of 6 and the percent text, as
      // progress() draws them.
      w.push_back(2 * 7.0f + 6 + text_w(13, false, v.percent_text));
      return w;
    case DownloadState::Failed:
      w.push_back(current_button_w("Ещё раз"));
      w.push_back(text_w(ImGui::GetFontSize(), false, glyph(theme::icon::X_CIRCLE.cp)));
      return w;
    case DownloadState::Saved: w.push_back(text_w(13, false, glyph(theme::icon::CHECK_CIRCLE.cp))); break;
    case DownloadState::NotRequested:
      w.push_back(v.plain_save ? current_button_w(glyph(theme::icon::DOWNLOAD_SIMPLE.cp) + "  Сохранить")
                               : accent_button_w("Сохранить"));
      break;
  }
  if (v.voice) {
    w.push_back(accent_button_w(play_glyph(*v.voice)));
    if (v.voice->loaded) w.push_back(kVoiceBarWidth);
    w.push_back(text_w(11, false, v.voice->time_text));
    using T = VoiceControlsView::Transcript;
    if (v.voice->transcript == T::Pending) w.push_back(2 * 6.5f + 4 + text_w(11, false, kTranscribing));
    if (v.voice->transcript == T::Button) {
      // The transcribe button is drawn at size 13, so it is measured at that size too.
      FontScope f(13);
      w.push_back(current_button_w(transcribe_label(key)));
    }
    if (v.voice->transcript == T::Failed) w.push_back(text_w(11, false, kTranscriptFailed));
  } else if (v.play == AttachmentCardView::Play::Accent) {
    w.push_back(accent_button_w(glyph(theme::icon::PLAY.cp)));
  } else if (v.play == AttachmentCardView::Play::Watch) {
    w.push_back(current_button_w(glyph(theme::icon::PLAY.cp) + "##watch"));
  }
  return w;
}

// Places the controls one after another in a row that wraps at its width.
class ControlRow {
 public:
  // Keeps a reference to the widths, so the vector must outlive the row.
  ControlRow(const std::vector<float>& widths, float width) : row_(width, ImVec2(kControlsGap, 4)), widths_(widths) {}
  void next() {
    // A control beyond the measured list counts as 1 wide instead of reading past the end.
    const float w = i_ < widths_.size() ? widths_[i_] : 1.0f;
    ++i_;
    row_.place(ImVec2(w, 1));
  }

 private:
  uictx::WrapRow row_;
  const std::vector<float>& widths_;
  std::size_t i_ = 0;
};

void progress(uictx::Context& ctx, ControlRow& row, const std::string& text, const std::string& key) {
  row.next();
  // The group makes the spinner and the text one ImGui item, so they are placed and registered
  // together.
  ImGui::BeginGroup();
  uictx::spinner(ctx, 7, theme::accent());
  // The spinner has to turn without any input, so the next frame is asked for explicitly.
  ctx.repaint().request_repaint_after(ctx.viewport(), uictx::kSpinnerStepS);
  ImGui::SameLine(0, 6);
  FontScope f(13);
  chat_draw::text(text, theme::accent());
  ImGui::EndGroup();
  uictx::register_item(ctx, "progress:" + key);
}

// Draws the play button, the bar of a loaded clip, the time and the transcript state. Clicks are
// just queued in out; the same Voice action serves for both play and pause. The order must match
// control_widths.
void voice_controls(uictx::Context& ctx, ControlRow& row, const VoiceControlsView& v, const state::ChatFile& f,
                    const std::string& key, FileActions& out) {
  row.next();
  ImGui::PushID("voice");
  if (theme::accent_button(ctx, play_glyph(v)).clicked) push(out, FileAction::Kind::Voice, f);
  uictx::register_item(ctx, "voice:" + key);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Голосовое — слушать");
  ImGui::PopID();
  if (v.loaded) {
    row.next();
    // ImGui fills a progress bar with the PlotHistogram colour, hence the push under that name.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, theme::im(theme::accent()));
    ImGui::ProgressBar(v.progress, ImVec2(kVoiceBarWidth, 6), "");
    ImGui::PopStyleColor();
    // A paused clip does not move, so frames are requested just while it plays.
    if (v.playing) ctx.repaint().request_repaint_after(ctx.viewport(), 0.150);
  }
  {
    row.next();
    FontScope s(11);
    chat_draw::text(v.time_text, theme::Palette::MUTED);
    uictx::register_item(ctx, "voice_time:" + key);
  }
  using T = VoiceControlsView::Transcript;
  switch (v.transcript) {
    case T::Pending: {
      row.next();
      ImGui::BeginGroup();
      uictx::spinner(ctx, 6.5f, theme::Palette::MUTED);
      ImGui::SameLine(0, 4);
      {
        FontScope s(11);
        chat_draw::text(kTranscribing, theme::Palette::MUTED);
      }
      ImGui::EndGroup();
      uictx::register_item(ctx, "transcribing:" + key);
      // Asks for another frame during the wait, so that the answer appears without user input.
      ctx.repaint().request_repaint_after(ctx.viewport(), 0.7);
      break;
    }
    case T::Button: {
      row.next();
      FontScope s(13);
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::accent()));
      const std::string label = transcribe_label(key);
      if (ImGui::SmallButton(label.c_str())) push(out, FileAction::Kind::Transcribe, f);
      ImGui::PopStyleColor();
      uictx::register_item(ctx, "transcribe:" + key);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Показать текстом (расшифрует сервер)");
      break;
    }
    case T::Failed: {
      row.next();
      FontScope s(11);
      chat_draw::text(kTranscriptFailed, theme::Palette::MUTED);
      uictx::register_item(ctx, "transcript_failed:" + key);
      break;
    }
    // The finished text is not a control: draw_file_attachment_card writes it below the frame, so
    // no width is listed for it either.
    case T::Shown: break;
  }
}

}  // namespace

float attachment_controls_width(const AttachmentCardView& v, const std::string& key) {
  const std::vector<float> w = control_widths(v, key);
  float sum = 0;
  for (const float x : w) sum += x;
  // Gaps lie between controls, one fewer than there are controls: widths 20, 80 and 30 give 130 +
  // 2 * 6 = 142. The empty case is split off because size() - 1 would wrap around on an unsigned
  // zero.
  return w.empty() ? 0 : sum + kControlsGap * static_cast<float>(w.size() - 1);
}

// Draws the controls in a row that wraps at width, and queues the clicks. The view should be the
// one that was measured, so that the layout chosen from attachment_controls_width still holds.
void draw_attachment_card(uictx::Context& ctx, const AttachmentCardView& v, const state::ChatFile& f,
                          const std::string& key, FileActions& out, float width) {
  // Many cards show the same labels, so the key goes on the id stack to keep their buttons apart.
  ImGui::PushID(key.c_str());
  const std::vector<float> widths = control_widths(v, key);
  {
    ControlRow row(widths, width);
    switch (v.state) {
      case DownloadState::Downloading: progress(ctx, row, v.percent_text, key); break;
      case DownloadState::Failed:
        row.next();
        // A retry is the same Save action as the first request.
        if (ImGui::Button("Ещё раз")) push(out, FileAction::Kind::Save, f);
        uictx::register_item(ctx, "retry:" + key);
        row.next();
        chat_draw::text(glyph(theme::icon::X_CIRCLE.cp), theme::Palette::DANGER);
        break;
      case DownloadState::Saved: {
        row.next();
        FontScope s(13);
        chat_draw::text(glyph(theme::icon::CHECK_CIRCLE.cp), theme::Palette::ONLINE);
        uictx::register_item(ctx, "saved:" + key);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Сохранено");
        break;
      }
      case DownloadState::NotRequested:
        row.next();
        if (v.plain_save) {
          if (ImGui::Button((glyph(theme::icon::DOWNLOAD_SIMPLE.cp) + "  Сохранить").c_str()))
            push(out, FileAction::Kind::Save, f);
        } else if (theme::accent_button(ctx, "Сохранить").clicked) {
          push(out, FileAction::Kind::Save, f);
        }
        uictx::register_item(ctx, "save:" + key);
        break;
    }
    if (v.state == DownloadState::Saved || v.state == DownloadState::NotRequested) {
      if (v.voice) {
        voice_controls(ctx, row, *v.voice, f, key, out);
      } else if (v.play != AttachmentCardView::Play::None) {
        row.next();
        // The click is held until the item has been registered and its hover tested, both of which
        // refer to the button just drawn. Both looks of the button queue the same Open action.
        bool clicked = false;
        if (v.play == AttachmentCardView::Play::Accent) {
          clicked = theme::accent_button(ctx, glyph(theme::icon::PLAY.cp)).clicked;
        } else {
          clicked = ImGui::Button((glyph(theme::icon::PLAY.cp) + "##watch").c_str());
        }
        uictx::register_item(ctx, "watch:" + key);
        if (v.play == AttachmentCardView::Play::Watch && ImGui::IsItemHovered()) ImGui::SetTooltip("Смотреть");
        if (clicked) push(out, FileAction::Kind::Open, f);
      }
    }
  }
  ImGui::PopID();
}

namespace {

std::string kind_icon(messages::FileKind k) {
  switch (k) {
    case messages::FileKind::Image: return glyph(theme::icon::IMAGE.cp);
    case messages::FileKind::Video: return glyph(theme::icon::FILM_STRIP.cp);
    default: return glyph(theme::icon::FILE.cp);
  }
}

// The card's menu (secondary click): the file name, "Сохранить файл" on the
// body's, "Удалить файл" when allowed.
void file_menu(uictx::Context& ctx, const state::ChatFile& f, bool may_delete, bool body, const std::string& id,
               FileActions& out) {
  // ImGui wants EndPopup just when BeginPopup returned true, hence the early return. OpenPopup
  // must have been called with the same id at the same level of the id stack, or the menu never
  // shows.
  if (!ImGui::BeginPopup(id.c_str())) return;
  chat_draw::text(f.name, theme::Palette::MUTED);
  ImGui::Separator();
  if (body) {
    if (theme::menu_item(ctx, glyph(theme::icon::DOWNLOAD_SIMPLE.cp), "Сохранить файл", false).clicked) {
      push(out, FileAction::Kind::Save, f);
      ImGui::CloseCurrentPopup();
    }
    uictx::register_item(ctx, "menu_save:" + id);
  }
  if (may_delete) {
    if (theme::menu_item(ctx, glyph(theme::icon::TRASH.cp), "Удалить файл", true).clicked) {
      push(out, FileAction::Kind::Delete, f);
      ImGui::CloseCurrentPopup();
    }
    uictx::register_item(ctx, "menu_delete:" + id);
  }
  ImGui::EndPopup();
}

// The row form lays out from the room its frame gives (`room`, inside the
// frame): the name whole and the controls after it when both fit; else the
// name (cut with "…" to the room, the whole name on hover) and its size on
// the first line, and the controls below, wrapping within the room.
void row_form(uictx::Context& ctx, const ChatFacts& s, const FileCardInputs& in, const state::ChatFile& f,
              const std::string& key, float room, FileActions& out) {
  // The left edge in screen coordinates; the room already used is measured from it, both after the
  // icon and before the controls.
  const float left = ImGui::GetCursorScreenPos().x;
  {
    FontScope big(22);
    chat_draw::text(kind_icon(f.kind), theme::accent());
  }
  ImGui::SameLine(0, 8);
  const float name_at = ImGui::GetCursorScreenPos().x;
  const float after_icon = std::max(1.0f, room - (name_at - left));
  // Decided once and used for both measuring and drawing, so the two cannot disagree within a
  // frame.
  const AttachmentCardView view = decide_attachment_card(s, f, in);
  const float controls = attachment_controls_width(view, key);
  // Measured in the current font, after the icon's larger font has been dropped, because the name
  // is drawn in it.
  const float full_name = ImGui::CalcTextSize(f.name.c_str()).x;
  const std::string size_text = file_size_text(f.size);
  float size_w = 0;
  {
    FontScope small(11);
    size_w = ImGui::CalcTextSize(size_text.c_str()).x;
  }
  // The name and its size are stacked, so the wider of the two counts, plus the gap of 10. With
  // 240 after the icon, a name of 120, a size text of 40 and controls of 100 need 230 and share
  // the line; a name of 131 needs 241 and sends the controls below.
  const bool one_line = std::max(full_name, size_w) + 10 + controls <= after_icon;
  const float name_w = std::max(1.0f, file_name_width(full_name, after_icon));
  // The group stacks name and size as one item, so that SameLine further down puts the controls
  // beside both.
  ImGui::BeginGroup();
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    // The Dummy reserves the space and is the item that hover tests refer to; the name is painted
    // over it through the draw list, which adds no item of its own.
    ImGui::Dummy(ImVec2(name_w, h));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::TEXT));
    uictx::text_ellipsis(ImGui::GetWindowDrawList(), at, at.x + name_w, at.y + h, f.name);
    ImGui::PopStyleColor();
    if (name_w < full_name && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.name.c_str());
    uictx::register_item(ctx, "file_name:" + key);
  }
  {
    FontScope small(11);
    chat_draw::text(size_text, theme::Palette::MUTED);
  }
  ImGui::EndGroup();
  if (one_line) {
    ImGui::SameLine(0, 10);
    const float controls_at = ImGui::GetCursorScreenPos().x;
    // The width left is counted from where the controls really start, with a floor of 1.
    draw_attachment_card(ctx, view, f, key, out, std::max(1.0f, room - (controls_at - left)));
  } else {
    // Goes back under the icon so that the controls get the whole room and not just the part after
    // it.
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    draw_attachment_card(ctx, view, f, key, out, room);
  }
}

void photo_form(uictx::Context& ctx, const ChatFacts& s, const FileCardInputs& in, const state::ChatFile& f,
                const uictx::TextureHandle& tex, bool may_delete, std::uint64_t ts, const std::string& key,
                float max_width, FileActions& out) {
  // The texture is dereferenced here, so it must be set; the caller ensures that by choosing this
  // form through card_form.
  const ImVec2 size = photo_card_size(static_cast<float>(tex->width), static_cast<float>(tex->height), max_width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string id = "photo:" + key;
  // The button claims the area and the picture is painted over it, so the button remains the last
  // item for the hover and right-click tests below.
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  ImGui::GetWindowDrawList()->AddImageRounded(tex->imgui_id(), at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0),
                                              ImVec2(1, 1), IM_COL32_WHITE, 6);
  uictx::register_item(ctx, id);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s · %s\nКлик — открыть (колесо — зум), ПКМ — меню", f.name.c_str(),
                      file_size_text(f.size).c_str());
  }
  // The menu is opened here because the test needs the picture's own button as the last item. A
  // line with a zero time gets no menu.
  if (ts != 0 && ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(("menu_body:" + key).c_str());
  if (clicked) push(out, FileAction::Kind::Photo, f);
  if (ts != 0) file_menu(ctx, f, may_delete, true, "menu_body:" + key, out);
  const AttachmentCardView v = decide_attachment_card(s, f, in);
  // Beneath a photo just a running or failed download is shown; the saved mark and the save button
  // are left out, as saving is offered in the menu.
  if (v.state == DownloadState::Downloading || v.state == DownloadState::Failed) {
    AttachmentCardView only = v;
    only.voice.reset();
    only.play = AttachmentCardView::Play::None;
    draw_attachment_card(ctx, only, f, key, out, max_width);
  }
}

}  // namespace

// Draws from top to bottom the header, the framed body, a voice transcript and the caption.
// Actions and missing thumbnails are collected in out and wanted for the caller to carry out. The
// key must be unique among the cards, since ids and the remembered frame size hang on it.
void draw_file_attachment_card(uictx::Context& ctx, const ChatFacts& s, const FileCardInputs& in,
                               const state::ChatLine& l, bool own, const std::string& key, float max_width,
                               FileActions& out, std::vector<ThumbWanted>& wanted) {
  if (!l.file) return;
  const state::ChatFile& f = *l.file;
  const bool may_delete = may_delete_file(s, f);
  // Header: who and when; its menu has no "Сохранить файл".
  ImGui::BeginGroup();
  {
    FontScope n(13, true);
    chat_draw::text(own ? fmt::format("{} (ты)", l.nick) : l.nick, own ? theme::accent() : theme::Palette::TEXT);
  }
  const std::string time = format_hhmm(static_cast<std::int64_t>(l.ts));
  if (!time.empty()) {
    ImGui::SameLine(0, 6);
    FontScope t(11);
    chat_draw::text(time, theme::Palette::MUTED);
  }
  ImGui::EndGroup();
  if (l.ts != 0) {
    // Refers to the header group just ended, so nothing that adds an item may come between.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
      ImGui::OpenPopup(("menu_head:" + key).c_str());
    file_menu(ctx, f, may_delete, false, "menu_head:" + key, out);
  }
  // Body in its frame.
  uictx::TextureHandle tex;
  if (f.kind == messages::FileKind::Image && in.chat_photos) {
    const auto found = in.thumbs.find(f.file_id, f.thumb);
    tex = found.texture;
    // The thumbnail is dereferenced, so find may report wanted just for a file that has one.
    if (found.wanted) want_thumb(wanted, f.file_id, *f.thumb);
  }
  // The frame goes under the body: drawn first at the size the body had
  // last frame (the list's own card fill already splits the draw list).
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string size_key = "file_body:" + key;
  const auto last = ctx.memory().get<uictx::Offset2>(size_key);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // On the first frame no size is known yet, so the body appears without its background until the
  // repaint requested below.
  if (last) {
    const ImVec2 b(at.x + last->x, at.y + last->y);
    dl->AddRectFilled(at, b, theme::im(theme::Palette::RAISED), 10);
    dl->AddRect(at, b, theme::im(theme::Palette::HOVER), 10, 0, 1);
  }
  // The frame's inside: the room the bubble gives (and no more than the
  // window shows) less the frame's padding of 8 on each side.
  const float room = std::max(1.0f, std::min(max_width, ImGui::GetContentRegionAvail().x) - 16);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 8));
  ImGui::BeginGroup();
  // Recomputed from the texture got in this frame; the row menu test further down uses the same
  // arguments and so agrees with it.
  if (card_form(f, in.chat_photos, static_cast<bool>(tex)) == CardForm::Photo) {
    photo_form(ctx, s, in, f, tex, may_delete, l.ts, key, room, out);
  } else {
    row_form(ctx, s, in, f, key, room, out);
  }
  ImGui::EndGroup();
  const ImVec2 mx = ImGui::GetItemRectMax();
  // The group's far corner relative to the card's start, plus the padding of 8 at the right and
  // bottom. The left and top padding is already inside, since the body began 8 further in: a start
  // at 100 and a corner at 292 give 200.
  const uictx::Offset2 size{mx.x - at.x + 8, mx.y - at.y + 8};
  // Returns to the start and lays one Dummy over the whole frame, so the layout moves on by the
  // framed size and the padding counts as part of the card for hover.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(size.x, size.y));
  // The size is stored and a new frame requested just when it moved by more than half a pixel;
  // without this tolerance, rounding could keep the window repainting.
  if (!last || std::abs(last->x - size.x) > 0.5f || std::abs(last->y - size.y) > 0.5f) {
    ctx.memory().set<uictx::Offset2>(size_key, size);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  // Rows alone open their body menu here: the photo form has handled the same popup id itself, and
  // doing it twice would draw the menu's entries twice.
  if (l.ts != 0 && card_form(f, in.chat_photos, static_cast<bool>(tex)) == CardForm::Row) {
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
      ImGui::OpenPopup(("menu_body:" + key).c_str());
    file_menu(ctx, f, may_delete, true, "menu_body:" + key, out);
  }
  uictx::register_item(ctx, "file_card:" + key);
  if (is_voice_name(f.name)) {
    auto t = s.voice_texts->find(f.file_id);
    // An empty transcript marks a failure and is already reported among the controls.
    if (t != s.voice_texts->end() && !t->second.empty()) {
      ImGui::Dummy(ImVec2(1, 6));
      FontScope b(13);
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::TEXT));
      // A wrap position of 0 wraps at the window's right edge. The text goes through
      // TextUnformatted, so a percent sign in it is not taken as a format.
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(t->second.c_str());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      uictx::register_item(ctx, "transcript:" + key);
    }
  }
  // A caption of nothing but white space would leave an empty gap, so it is skipped.
  if (!state::trim_unicode_space(l.body).empty()) {
    ImGui::Dummy(ImVec2(1, 6));
    FontScope b(13);
    chat_draw::text(l.body, theme::Palette::TEXT);
    uictx::register_item(ctx, "caption:" + key);
  }
}

}  // namespace ui
