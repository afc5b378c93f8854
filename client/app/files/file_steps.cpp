// The file cards' actions. A cached file is trusted only inside the private
// folder: the cache folder is made there (0700, owner checked, links
// refused), so a download written into it cannot be redirected by another
// user of the machine.

#include "app/files/file_steps.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/reactions.h"
#include "audio/memo_buffer.h"
#include "audio/wav.h"
#include "fmt/format.h"
#include "chat/private_media.h"
#include "clientlog/client_log.h"
#include "state/voice_prefs.h"
#include "textures/textures.h"
#include "ui/chat/voice_message.h"
#include "uictx/queries.h"

namespace app {

namespace {

std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return 0;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// A pending open or play counts only a "done" that comes after this send:
// the entry is made fresh now, as the core does when it takes the command,
// so an old finished download of the same file is not mistaken for it.
void fresh_download(App& app, std::uint64_t file_id, const std::filesystem::path& path, bool to_cache = false) {
  app.shared_state()->change_without_repaint([&](state::State& st) { st.downloads[file_id] = state::DownloadEntry{}; });
  app.send(net::cmd::DownloadFile{path, file_id, to_cache});
}

platform::FileDialog& dialog(App& app, uictx::Context& ctx) {
  if (!app.files.dialog)
    app.files.dialog = platform::make_zenity_file_dialog(
        [repaint = ctx.shared().repaint] { repaint->request_repaint(repaint->current()); });
  return *app.files.dialog;
}

}  // namespace

std::optional<std::filesystem::path> server_media_dir(App& app, std::string* why) {
  auto base = chat::private_media_dir(why);
  if (!base) return std::nullopt;
  return chat::ensure_private_dir(ui::server_media_dir(*base, app.chanprefs.scope), why);
}

void request_file_download(App& app, uictx::Context& ctx, const state::ChatFile& f) {
  platform::FileDialogRequest r;
  r.kind = platform::FileDialogKind::Save;
  r.suggested_name = ui::save_base_name(f.name);
  app.files.save_dialogs[dialog(app, ctx).open(std::move(r))] = f.file_id;
}

void step_file_dialogs(App& app, uictx::Context& ctx) {
  if (!app.files.dialog) return;
  for (auto it = app.files.save_dialogs.begin(); it != app.files.save_dialogs.end();) {
    auto result = app.files.dialog->take(it->first);
    if (!result) {
      ++it;
      continue;
    }
    if (result->error) {
      app.main_window.notice = result->error->text;
      app.main_window.notice_until = uictx::input_time(ctx) + 6;
    } else if (!result->paths.empty()) {
      app.send(net::cmd::DownloadFile{result->paths.front(), it->second});
    }
    it = app.files.save_dialogs.erase(it);
  }
}

void download_and_open_file(App& app, uictx::Context& ctx, const state::ChatFile& f) {
  const auto ext = ui::file_extension(f.name);
  if (!ext || !ui::openable_extension(*ext)) return request_file_download(app, ctx, f);
  std::string why;
  auto dir = server_media_dir(app, &why);
  if (!dir) {
    clientlog::append_line("[files] папка кэша недоступна: " + why);
    return;
  }
  const auto path = *dir / ui::cache_file_name(f.file_id, *ext);
  if (file_size_or_zero(path) > 0) {
    if (app.seams.spawn) app.seams.spawn("xdg-open", path.string());
    return;
  }
  app.files.explorer_queue[f.file_id] = path.string();
  fresh_download(app, f.file_id, path);
}

void voice_button(App& app, const state::ChatFile& f) {
  auto& prefs = app.core().voice_prefs;
  if (prefs) {
    const bool loaded = prefs->read([&](const state::VoicePrefs& p) {
      return p.voice_clip.has_value() && p.voice_clip->message_id == f.file_id;
    });
    if (loaded) {
      prefs->play_voice_clip(f.file_id, nullptr);  // the same message: pause or go on
      return;
    }
  }
  std::string why;
  auto dir = server_media_dir(app, &why);
  if (!dir) {
    clientlog::append_line("[voice-play] папка кэша недоступна: " + why);
    return;
  }
  const auto path = *dir / ui::cache_file_name(f.file_id, "wav");
  if (ui::voice_cache_usable(file_size_or_zero(path))) {
    play_voice_message(app, f.file_id, path.string());
    return;
  }
  app.files.voice_play_queue[f.file_id] = path.string();
  fresh_download(app, f.file_id, path, true);  // fetched to play: no "Сохранено" line
}

void play_voice_message(App& app, std::uint64_t file_id, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  auto samples = ui::wav_samples(bytes);
  if (!samples) {
    clientlog::append_line(kVoiceNotWavLine);
    if (app.seams.spawn) app.seams.spawn("xdg-open", path);
    return;
  }
  if (auto& prefs = app.core().voice_prefs)
    prefs->start_voice_clip(file_id, std::make_shared<const std::vector<std::int16_t>>(std::move(*samples)));
}

void open_photo(App& app, const state::ChatFile& f) {
  auto& m = app.main_window.media;
  m.photo_view = f.file_id;
  m.photo_zoom = 1.0f;
  m.photo_pan[0] = m.photo_pan[1] = 0;
  m.photo_texture.reset();
  m.photo_texture_id.reset();
  const bool held = app.shared_state()->read([&](const state::State& st) { return st.file_data.count(f.file_id) != 0; });
  if (!held) app.send(net::cmd::DownloadMap{f.file_id});
}

void apply_file_actions(App& app, uictx::Context& ctx, const ui::FileActions& actions) {
  using K = ui::FileAction::Kind;
  for (const auto& a : actions) {
    switch (a.kind) {
      case K::Save: request_file_download(app, ctx, a.file); break;
      case K::Open: download_and_open_file(app, ctx, a.file); break;
      case K::Voice: voice_button(app, a.file); break;
      case K::Photo: open_photo(app, a.file); break;
      case K::Transcribe:
        app.files.pending_transcripts.insert(a.file.file_id);
        app.send(net::cmd::TranscribeVoice{a.file.file_id});
        break;
      case K::Delete: app.send(net::cmd::DeleteFile{a.file.file_id}); break;
    }
  }
}

ui::FileCardInputs file_card_inputs(App& app) {
  ui::FileCardInputs in;
  in.chat_photos = app.settings.chat_photos;
  in.chat_video_play = app.settings.chat_video_play;
  if (auto& prefs = app.core().voice_prefs) {
    in.clip = prefs->read([](const state::VoicePrefs& p) -> std::optional<ui::VoiceClipInfo> {
      if (!p.voice_clip) return std::nullopt;
      const auto& c = *p.voice_clip;
      return ui::VoiceClipInfo{c.message_id, c.paused, c.samples ? c.samples->size() : 0, c.next};
    });
  }
  in.pending_transcripts = &app.files.pending_transcripts;
  in.thumbs = ui::ThumbPictures(app.pictures.thumbs);
  return in;
}

void step_memo(App& app, uictx::Context& ctx, bool held, bool primary_down) {
  const auto& buf = app.core().memo_buffer;
  switch (ui::memo_edge(app.files.memo_recording, held, primary_down)) {
    case ui::MemoEdge::None: return;
    case ui::MemoEdge::Start:
      app.files.memo_recording = true;
      if (buf) buf->start();
      clientlog::append_line("[memo] старт записи");
      return;
    case ui::MemoEdge::Stop: break;
  }
  app.files.memo_recording = false;
  std::optional<std::vector<std::int16_t>> samples;
  if (buf) samples = buf->stop();
  const auto count = samples ? std::optional<std::uint64_t>(samples->size()) : std::nullopt;
  switch (ui::memo_outcome(count)) {
    case ui::MemoOutcome::NoBuffer:
      clientlog::append_line("[memo] стоп: буфера записи нет — микрофон не захватывается");
      return;
    case ui::MemoOutcome::TooShort:
      clientlog::append_line(ui::memo_short_line(*count));
      ctx.memory().set<double>(ui::kMemoShortKey, uictx::input_time(ctx));
      return;
    case ui::MemoOutcome::Send: break;
  }
  const auto wav = audio::wav_bytes(*samples);
  const std::int64_t ms = static_cast<std::int64_t>(app.seams.wall_clock_ms());
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  const std::string name = ui::memo_file_name(local, ms);
  std::string why;
  auto dir = chat::private_media_dir(&why);
  const std::filesystem::path path = dir ? *dir / name : std::filesystem::path(name);
  // Created new, owner-only, in the private folder: never over an existing file.
  if (!dir || !chat::write_private_file(*dir, name, wav, &why)) {
    clientlog::append_line(fmt::format("[memo] временный WAV не записан ({}): {}", path.string(), why));
    return;
  }
  clientlog::append_line(ui::memo_sending_line(*count, wav.size(), path.string()));
  app.send(net::cmd::UploadFile{path, ""});
}

ui::MemoButtonView memo_view(App& app, uictx::Context& ctx) {
  ui::MemoButtonView v;
  v.recording = app.files.memo_recording;
  if (v.recording && app.core().memo_buffer) v.samples = app.core().memo_buffer->size();
  const auto at = ctx.memory().get<double>(ui::kMemoShortKey);
  v.hint = ui::memo_hint_visible(at, uictx::input_time(ctx));
  if (at && !v.hint) ctx.memory().remove<double>(ui::kMemoShortKey);
  return v;
}

}  // namespace app
