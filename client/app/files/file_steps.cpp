// The file cards' actions. A cached file is trusted only inside the private
// folder: the cache folder is made there (0700, owner checked, links
// refused), so a download written into it cannot be redirected by another
// user of the machine.

#include "app/files/files.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/seams.h"
#include "audio/encode/memo_buffer.h"
#include "audio/encode/wav.h"
#include "fmt/format.h"
#include "chat/private_media.h"
#include "clientlog/client_log.h"
#include "state/settings/voice_prefs.h"
#include "textures/textures.h"
#include "ui/chat/voice_message.h"
#include "uictx/queries.h"

#include "clientlog/tags.h"

namespace app {

namespace {

// Missing paths, non-regular files and failed size reads all come back as 0, the same as an empty
// file. Both cache checks below rely on that: 0 means "fetch it". The error_code overloads keep a
// filesystem error from throwing into the frame.
std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return 0;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

FileWork::FileWork(CoreLink core, Seams& seams) : core_(std::move(core)), seams_(seams) {}

FileWork::~FileWork() = default;

platform::FileDialog& FileWork::dialog(std::function<void()> wake) {
  // `wake` is used just on the call that makes the chooser; once one exists, a later caller's
  // `wake` is dropped.
  if (!dialog_) dialog_ = platform::make_zenity_file_dialog(std::move(wake));
  return *dialog_;
}

platform::FileDialog& FileWork::dialog(uictx::Context& ctx) {
  if (dialog_) return *dialog_;
  // The chooser's worker wakes the main window when the user is done: its
  // frame takes the pick, whichever window of ours draws at that moment.
  return dialog([repaint = ctx.shared().repaint] { repaint->request_repaint(uictx::kMainViewport); });
}

// A pending open or play counts only a "done" that comes after this send:
// the entry is made fresh now, as the core does when it takes the command,
// so an old finished download of the same file is not mistaken for it.
void FileWork::fresh_download(std::uint64_t file_id, const std::filesystem::path& path, bool to_cache) {
  // The reset comes before the send: done afterwards, it could wipe progress the core had already
  // recorded for this transfer, and the queued open or play would go on waiting.
  core_.state->change_without_repaint([&](state::State& st) { st.downloads[file_id] = state::DownloadEntry{}; });
  core_.send(net::cmd::DownloadFile{path, file_id, to_cache});
}

std::optional<std::filesystem::path> server_media_dir(const std::string& scope, std::string* why) {
  auto base = chat::private_media_dir(why);
  if (!base) return std::nullopt;
  // Two steps can refuse, the private base and the scope's folder inside it; `why` is handed to
  // both, so the caller logs whichever failed.
  return chat::ensure_private_dir(ui::server_media_dir(*base, scope), why);
}

void FileWork::request_file_download(uictx::Context& ctx, const state::ChatFile& f) {
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::Save;
  r.suggested_name = ui::save_base_name(f.name);
  // The ticket is the key, so several save dialogs can be pending at once, even for the same file.
  // step_file_dialogs matches each answer back to its file id.
  save_dialogs_[dialog(ctx).open(std::move(r))] = f.file_id;
}

std::optional<std::string> FileWork::step_file_dialogs() {
  if (!dialog_) return std::nullopt;
  std::optional<std::string> notice;
  for (auto it = save_dialogs_.begin(); it != save_dialogs_.end();) {
    auto result = dialog_->take(it->first);
    if (!result) {
      ++it;
      continue;
    }
    if (result->error) {
      // When several dialogs fail in one frame, the notice of the highest ticket wins, as the map
      // is walked in ticket order.
      notice = result->error->text;
    } else if (!result->paths.empty()) {
      core_.send(net::cmd::DownloadFile{result->paths.front(), it->second});
    }
    // Any answer ends the ticket. A cancelled dialog, with neither error nor path, sends nothing
    // and is dropped here too.
    it = save_dialogs_.erase(it);
  }
  return notice;
}

void FileWork::download_and_open_file(uictx::Context& ctx, const state::ChatFile& f, const std::string& scope) {
  const auto ext = ui::file_extension(f.name);
  // A name without an extension, or with one not on the openable list, is not handed to the system
  // opener; the user picks where to save it instead.
  if (!ext || !ui::openable_extension(*ext)) return request_file_download(ctx, f);
  std::string why;
  auto dir = server_media_dir(scope, &why);
  if (!dir) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kFiles, "папка кэша недоступна: ">() + why);
    return;
  }
  const auto path = *dir / ui::cache_file_name(f.file_id, *ext);
  if (file_size_or_zero(path) > 0) {
    if (seams_.spawn) seams_.spawn("xdg-open", path.string());
    return;
  }
  // Keyed by file id, so a second click while the download runs replaces the entry and the file
  // still opens once. step_finished_downloads picks it up.
  explorer_queue_[f.file_id] = path.string();
  fresh_download(f.file_id, path);
}

void FileWork::voice_button(const state::ChatFile& f, const std::string& scope) {
  auto& prefs = core_.voice_prefs;
  if (prefs) {
    const bool loaded = prefs->read([&](const state::VoicePrefs& p) {
      // The clip's message_id holds a file id: play_voice_message passes one to start_voice_clip,
      // which makes this comparison valid.
      return p.voice_clip.has_value() && p.voice_clip->message_id == f.file_id;
    });
    if (loaded) {
      prefs->play_voice_clip(f.file_id, nullptr);  // the same message: pause or go on
      return;
    }
  }
  std::string why;
  auto dir = server_media_dir(scope, &why);
  if (!dir) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kVoicePlay, "папка кэша недоступна: ">() + why);
    return;
  }
  const auto path = *dir / ui::cache_file_name(f.file_id, "wav");
  if (ui::voice_cache_usable(file_size_or_zero(path))) {
    play_voice_message(f.file_id, path.string());
    return;
  }
  voice_play_queue_[f.file_id] = path.string();
  fresh_download(f.file_id, path, true);  // fetched to play: no "Сохранено" line
}

void FileWork::play_voice_message(std::uint64_t file_id, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // The whole file is read into memory. The extra parentheses around the first iterator keep this
  // from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  auto samples = ui::wav_samples(bytes);
  if (!samples) {
    clientlog::append_line(kVoiceNotWavLine);
    if (seams_.spawn) seams_.spawn("xdg-open", path);
    return;
  }
  // The samples are moved into a shared immutable vector, so they can be held elsewhere without a
  // copy. With no voice preferences nothing plays.
  if (auto& prefs = core_.voice_prefs)
    prefs->start_voice_clip(file_id, std::make_shared<const std::vector<std::int16_t>>(std::move(*samples)));
}

void FileWork::ask_photo(const state::ChatFile& f) {
  const bool held = core_.state->read([&](const state::State& st) { return st.file_data.count(f.file_id) != 0; });
  if (!held) core_.send(net::cmd::DownloadMap{f.file_id});
}

FileWork::CardOutcome FileWork::apply_file_actions(uictx::Context& ctx, const ui::FileActions& actions,
                                                   const std::string& scope) {
  using K = ui::FileAction::Kind;
  CardOutcome out;
  for (const auto& a : actions) {
    switch (a.kind) {
      case K::Save: request_file_download(ctx, a.file); break;
      case K::Open: download_and_open_file(ctx, a.file, scope); break;
      case K::Voice: voice_button(a.file, scope); break;
      case K::Photo:
        // Set whether or not the bytes are held, so the viewer can be shown while the file is
        // still on its way. With two photo actions in one frame the last one stays.
        out.photo = a.file.file_id;
        ask_photo(a.file);
        break;
      case K::Transcribe:
        pending_transcripts_.insert(a.file.file_id);
        core_.send(net::cmd::TranscribeVoice{a.file.file_id});
        break;
      case K::Delete: core_.send(net::cmd::DeleteFile{a.file.file_id}); break;
    }
  }
  return out;
}

void FileWork::step_finished_downloads(const state::StateSnapshot& s) {
  // An absent, unfinished or failed entry is not complete, so its queue item stays until a later
  // success or forget_downloads.
  auto complete = [&](std::uint64_t id) {
    auto it = s.downloads.find(id);
    return it != s.downloads.end() && it->second.done && !it->second.error;
  };
  for (auto it = explorer_queue_.begin(); it != explorer_queue_.end();) {
    if (!complete(it->first)) {
      ++it;
      continue;
    }
    // Copied out because erase destroys the map node. Erasing before the spawn also means one
    // finished download opens once, not on every frame.
    const std::string path = it->second;
    it = explorer_queue_.erase(it);
    if (seams_.spawn) seams_.spawn("xdg-open", path);
  }
  for (auto it = voice_play_queue_.begin(); it != voice_play_queue_.end();) {
    if (!complete(it->first)) {
      ++it;
      continue;
    }
    const auto id = it->first;
    const std::string path = it->second;
    it = voice_play_queue_.erase(it);
    play_voice_message(id, path);
  }
}

// Drops just the wish to open or play. Commands already sent are not cancelled, and save dialogs
// and pending transcripts stay.
void FileWork::forget_downloads() {
  explorer_queue_.clear();
  voice_play_queue_.clear();
}

void FileWork::fill_card_inputs(ui::FileCardInputs& in) const {
  if (auto& prefs = core_.voice_prefs) {
    // Values are copied out inside the read, so the card holds no reference into the preferences.
    // The return type is spelled out because the two returns differ in type.
    in.clip = prefs->read([](const state::VoicePrefs& p) -> std::optional<ui::VoiceClipInfo> {
      if (!p.voice_clip) return std::nullopt;
      const auto& c = *p.voice_clip;
      return ui::VoiceClipInfo{c.message_id, c.paused, c.samples ? c.samples->size() : 0, c.next};
    });
  }
  // A pointer to the member, not a copy: the inputs must not outlive this object.
  in.pending_transcripts = &pending_transcripts_;
}

void FileWork::step_memo(uictx::Context& ctx, bool held, bool primary_down) {
  const auto& buf = core_.memo_buffer;
  switch (ui::memo_edge(memo_recording_, held, primary_down)) {
    case ui::MemoEdge::None: return;
    case ui::MemoEdge::Start:
      // Set even without a buffer, so that the release is still seen as a Stop and reaches the
      // NoBuffer log line.
      memo_recording_ = true;
      if (buf) buf->start();
      clientlog::append_line(clientlog::tagged<clientlog::tags::kMemo, "старт записи">());
      return;
    case ui::MemoEdge::Stop: break;
  }
  // Cleared before any of the early returns below, so a failed or short memo does not block the
  // next press.
  memo_recording_ = false;
  std::optional<std::vector<std::int16_t>> samples;
  if (buf) samples = buf->stop();
  // Keeps "nothing to record into" apart from "recorded nothing": no buffer gives an empty count,
  // while a stop with no samples gives 0.
  const auto count = samples ? std::optional<std::uint64_t>(samples->size()) : std::nullopt;
  switch (ui::memo_outcome(count)) {
    case ui::MemoOutcome::NoBuffer:
      clientlog::append_line(clientlog::tagged<clientlog::tags::kMemo, "стоп: буфера записи нет — микрофон не захватывается">());
      return;
    case ui::MemoOutcome::TooShort:
      clientlog::append_line(ui::memo_short_line(*count));
      // memo_view reads this time on later frames to decide how long the hint shows.
      ctx.memory().set<double>(ui::kMemoShortKey, uictx::input_time(ctx));
      return;
    case ui::MemoOutcome::Send: break;
  }
  const auto wav = audio::wav_bytes(*samples);
  const std::int64_t ms = static_cast<std::int64_t>(seams_.wall_clock_ms());
  // Whole seconds for the calendar fields, while the name also gets the full milliseconds:
  // 1700000000123 gives 1700000000 here.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  const std::string name = ui::memo_file_name(local, ms);
  std::string why;
  auto dir = chat::private_media_dir(&why);
  // Without a folder the bare name serves just the log line below; the check that follows stops
  // before anything is written.
  const std::filesystem::path path = dir ? *dir / name : std::filesystem::path(name);
  // Created new, owner-only, in the private folder: never over an existing file.
  if (!dir || !chat::write_private_file(*dir, name, wav, &why)) {
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kMemo, "временный WAV не записан ({}): {}">(), path.string(), why));
    return;
  }
  clientlog::append_line(ui::memo_sending_line(*count, wav.size(), path.string()));
  // The command carries the path, not the bytes, so the WAV is left on disk here for the upload to
  // read.
  core_.send(net::cmd::UploadFile{path, ""});
}

ui::MemoButtonView FileWork::memo_view(uictx::Context& ctx) const {
  ui::MemoButtonView v;
  v.recording = memo_recording_;
  if (v.recording && core_.memo_buffer) v.samples = core_.memo_buffer->size();
  const auto at = ctx.memory().get<double>(ui::kMemoShortKey);
  v.hint = ui::memo_hint_visible(at, uictx::input_time(ctx));
  // An expired time is removed from the context's memory, so later frames find nothing until the
  // next short memo sets it again.
  if (at && !v.hint) ctx.memory().remove<double>(ui::kMemoShortKey);
  return v;
}

}  // namespace app
