// talcli: the core without a window. It starts the network side exactly as
// the application object does (net::start_network with the settings of the
// application-data folder and the build's own options), logs in, joins a
// channel, chats, and prints every change of the shared state it sees as
// one JSON line on stdout. Lines typed on stdin become further commands.
//
// Threads of its own: this one (the only writer of stdout and the only
// poster of commands), a stdin reader and a signal waiter, which only hand
// lines and flags to this one.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appdata/private_folder.h"
#include "commands.h"
#include "driver.h"
#include "net/network.h"
#include "net/session/outgoing_lines.h"
#include "options.h"
#include "session_tap.h"
#include "appdata/data_dir.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "state/shared/state_cell.h"
#include "state_events.h"
#include "video_file.h"
#include "voice_feed.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxInputLine = 65'536;
constexpr auto kIdleTurn = 250ms;     // a turn even without news: the time bound is checked
constexpr auto kStopPatience = 3s;    // for the loop to report idle after Disconnect
// After stdin ends (no --seconds): for the join, the text and the upload to
// be carried out. Long enough for an upload of some megabytes over a slow
// line; a server that never answers still lets the run end.
constexpr auto kPlanPatience = 60s;
constexpr auto kVoiceSettle = 500ms;  // from the join to the first sample
constexpr auto kVoiceTail = 300ms;    // the key is held past the file's end: the chain's last frames go out

// Wakes the main loop: the repaint hook, the stdin reader and the signal
// waiter poke it.
class Waker {
 public:
  void poke() {
    {
      std::lock_guard g(m_);
      ++pokes_;
    }
    cv_.notify_one();
  }
  // Returns when poked since `seen` or at `until`; the poke count.
  std::uint64_t wait(std::uint64_t seen, Clock::time_point until) {
    std::unique_lock g(m_);
    cv_.wait_until(g, until, [&] { return pokes_ != seen; });
    return pokes_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t pokes_ = 0;
};

struct Input {
  std::mutex m;
  std::deque<std::optional<std::string>> lines;  // none: a line too long to take
  bool eof = false;
  bool stop = false;  // SIGINT or SIGTERM

  std::deque<std::optional<std::string>> take() {
    std::lock_guard g(m);
    return std::exchange(lines, {});
  }
};

bool g_stdout_ok = true;
std::string g_last_error;  // the text of the last error event, for a person on stderr at a failed end

void emit(const talcli::Json& e) {
  if (e.contains("event") && e["event"] == "error" && e.contains("text") && e["text"].is_string())
    g_last_error = e["text"].get<std::string>();
  if (!g_stdout_ok) return;
  const std::string line = talcli::json_line(e) + "\n";
  if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) g_stdout_ok = false;
}

void emit_all(const std::vector<talcli::Json>& events) {
  for (const auto& e : events) emit(e);
}

void start_stdin_reader(const std::shared_ptr<Input>& in, const std::shared_ptr<Waker>& w) {
  std::thread([in, w] {
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::lock_guard g(in->m);
        if (line.size() > kMaxInputLine) in->lines.emplace_back(std::nullopt);
        else in->lines.emplace_back(std::move(line));
      }
      w->poke();
    }
    {
      std::lock_guard g(in->m);
      in->eof = true;
    }
    w->poke();
  }).detach();
}

// SIGINT and SIGTERM are blocked in every thread (the mask is set before
// any thread starts) and taken here, so a signal ends the run cleanly.
void start_signal_waiter(const sigset_t& set, const std::shared_ptr<Input>& in, const std::shared_ptr<Waker>& w) {
  std::thread([set, in, w] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    {
      std::lock_guard g(in->m);
      in->stop = true;
    }
    w->poke();
  }).detach();
}

// A usage error: the JSON line for scripts, the text and the usage for a
// person on stderr.
int usage_error(const std::string& text, bool with_usage) {
  emit({{"event", "error"}, {"text", text}});
  std::fprintf(stderr, "talcli: %s\n", text.c_str());
  if (with_usage) std::fputs(talcli::kUsage, stderr);
  return talcli::kExitUsage;
}

[[noreturn]] void leave(int code) {
  emit({{"event", "exit"}, {"code", code}});
  // Standard output is for scripts; a person sees why the run failed here.
  if (code != talcli::kExitOk && !g_last_error.empty()) std::fprintf(stderr, "talcli: %s\n", g_last_error.c_str());
  std::fflush(stdout);
  // The core's threads (network, voice engine) are never joined, by design;
  // leaving without static destructors keeps them from running into torn
  // down objects in their last moments.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = talcli::parse_args(args);
  if (!parsed) return usage_error(parsed.error(), true);
  talcli::Options opt = std::move(*parsed);
  if (opt.help) {
    std::fputs(talcli::kUsage, stdout);
    return talcli::kExitOk;
  }
  if (auto files = talcli::check_files(opt); !files) return usage_error(files.error(), false);
  // Before anything reads the environment: the application-data folder.
  if (opt.appdata && ::setenv("APPDATA", opt.appdata->c_str(), 1) != 0) return usage_error("не удалось задать папку данных", false);
  std::optional<std::string> admin_pass;
  std::string token;
  if (opt.admin_pass_file) {
    auto s = talcli::read_secret_file(*opt.admin_pass_file);
    if (!s) return usage_error(s.error(), false);
    admin_pass = std::move(*s);
  }
  if (opt.token_file) {
    auto s = talcli::read_secret_file(*opt.token_file);
    if (!s) return usage_error(s.error(), false);
    token = std::move(*s);
  }

  std::vector<net::EncodedVideoFrame> video_frames;
  if (opt.send_video) {
    auto v = talcli::read_video_file(*opt.send_video);
    if (!v) return usage_error(v.error(), false);
    video_frames = std::move(*v);
  }

  std::ofstream video_out;
  if (opt.video_out) {
    video_out.open(*opt.video_out, std::ios::binary | std::ios::trunc);
    if (!video_out) return usage_error(fmt::format("--video-out: не удалось создать «{}»", *opt.video_out), false);
  }

  const std::filesystem::path data = state::data_dir();
  std::error_code ec;
  appdata::create_private_folders(data, ec);
  appdata::create_private_folders(state::state_dir(), ec);  // the log only writes into an existing folder
  state::Settings settings = state::Settings::load();
  // The voice: the feed as the microphone, PulseAudio for --play.
  std::unique_ptr<talcli::VoiceFeed> feed;
  std::shared_ptr<platform::AudioHost> speakers;
  if (opt.play) {
    speakers = audio::system_audio_host();
    if (!speakers) return usage_error("--play: нет связи с сервером PulseAudio", false);
  }
  if (opt.send_wav || opt.tone_hz) {
    talcli::FeedSource source;
    if (opt.send_wav) {
      auto pcm = talcli::read_wav(*opt.send_wav);
      if (!pcm) return usage_error(pcm.error(), false);
      source.pcm = std::move(*pcm);
    } else {
      source.tone_hz = *opt.tone_hz;
    }
    feed = std::make_unique<talcli::VoiceFeed>(std::move(source), speakers);
    settings.input_device.reset();  // the feed is the default and only microphone
    settings.vox_enabled = opt.voice_active;
  }
  const std::string server = *opt.server;  // parse_args refuses a run without one
  const std::string nickname = opt.nickname.value_or(settings.nickname);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a closed stdout shows as a failed write

  auto waker = std::make_shared<Waker>();
  auto input = std::make_shared<Input>();
  start_signal_waiter(signals, input, waker);

  // As the application object does: one State, a repaint hook, an update
  // installer, the core. This caller installs no updates.
  state::StateHandle st = state::make_shared_state();
  state::RepaintHook repaint([waker] { waker->poke(); });
  auto installer = std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
      [](std::vector<std::uint8_t>) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("talcli не устанавливает обновления"));
      });
  // Why the last session ended, from the network thread.
  struct LostReason {
    std::mutex m;
    std::optional<std::string> text;
  };
  auto lost = std::make_shared<LostReason>();
  auto options = talcli::reporting_lost_sessions([lost](const std::string& reason) {
    std::lock_guard g(lost->m);
    lost->text = reason;
  });
  options.audio_host = feed ? feed->host() : speakers;
  auto handle = std::make_unique<net::NetHandle>(net::start_network(repaint, installer, st, settings, std::move(options)));

  emit({{"event", "start"},
        {"server", server},
        {"nick", nickname},
        {"appdata", data.string()},
        {"admin_pass", admin_pass.has_value()},
        {"token", !token.empty()}});
  handle->cmd_tx.send(net::cmd::Connect{server, nickname, admin_pass});
  start_stdin_reader(input, waker);

  talcli::Driver driver(talcli::Plan{opt.join, opt.say, opt.send_file, !token.empty()});
  // Set once stdin has ended without --seconds: the plan has until then.
  std::optional<Clock::time_point> plan_deadline;
  state::SnapshotCache cache;
  talcli::View shown;
  std::uint64_t seen_pokes = 0;
  const auto deadline = opt.seconds ? Clock::now() + std::chrono::seconds(*opt.seconds) : Clock::time_point::max();

  std::set<std::uint64_t> taken_lines;  // own lines this run sent again or threw away
  auto refresh = [&] {
    state::StateSnapshot snap = cache.begin_frame(*st);
    talcli::View now = talcli::view_of(snap);
    cache.end_frame(std::move(snap));
    now.taken = taken_lines;
    emit_all(talcli::changes(shown, now));
    shown = std::move(now);
  };
  // "/resend" and "/forget": the undelivered line leaves the State under its
  // lock, so the line is written again at most once whatever is typed.
  auto take_line = [&](const talcli::Request& r) {
    auto line = st->change(repaint, [&](state::State& s) { return s.take_undelivered(r.target); });
    if (!line) {
      emit({{"event", "error"}, {"text", fmt::format("строки {} нет среди недоставленных", r.target)}});
      return;
    }
    taken_lines.insert(line->id);
    const bool resend = r.kind == talcli::Request::Kind::Resend;
    if (resend) handle->cmd_tx.send(net::resend_command(*line));
    emit({{"event", "outgoing"}, {"id", line->id}, {"state", resend ? "resent" : "forgotten"}, {"text", line->body}});
  };
  // Carries out one step; its exit code, if any.
  auto act = [&](talcli::Step step) {
    emit_all(step.events);
    for (const auto& r : step.post) {
      if (r.kind == talcli::Request::Kind::Resend || r.kind == talcli::Request::Kind::Forget) {
        take_line(r);
        continue;
      }
      handle->cmd_tx.send(talcli::to_command(r, token));
    }
    return step.exit_code;
  };

  // --send-video: the frames at 30 fps, once the session is in a channel,
  // from a thread of their own (the capture workers' place).
  std::atomic<bool> video_stop{false};
  std::thread video_sender;
  auto start_video = [&] {
    video_sender = std::thread([&video_stop, &video_frames, tx = handle->video_tx] {
      auto next = Clock::now();
      std::size_t sent = 0;
      for (auto& f : video_frames) {
        if (video_stop.load()) break;
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(33'333);
        if (!tx.send(std::move(f))) break;
        ++sent;
      }
      emit({{"event", "video_sent"}, {"frames", sent}});
    });
  };

  // --video-out: every received frame, flushed as it comes (the run ends
  // with _Exit), in the --send-video format.
  std::thread video_writer;
  if (opt.video_out) {
    video_writer = std::thread([&video_stop, &video_out, rx = std::move(handle->video_frames_rx)]() mutable {
      std::size_t written = 0;
      while (!video_stop.load()) {
        auto r = rx.recv_for(std::chrono::milliseconds(100));
        if (r.state == runtime::RecvState::Closed) break;
        if (!r.value) continue;
        const auto rec = talcli::video_record(r.value->key, r.value->codec, r.value->data);
        video_out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
        video_out.flush();
        ++written;
      }
      emit({{"event", "video_received"}, {"frames", written}});
    });
  }

  // The voice starts a moment after the join (the media hello settles),
  // goes on air and, for push-to-talk, holds the key while the file plays.
  std::optional<Clock::time_point> voice_at, voice_release_at;
  bool voice_reported = false;  // also: push-to-talk let go at the file's end, never pressed again
  auto drive_voice = [&] {
    if (!feed) return;
    const auto now = Clock::now();
    if (!feed->begun()) {
      if (shown.status.kind() != state::ConnStatus::Kind::Connected || !shown.current_channel) return;
      if (!voice_at) {
        voice_at = now + kVoiceSettle;
        handle->cmd_tx.send(net::cmd::SetVoiceActive{true});
        return;
      }
      if (now < *voice_at) return;
      if (!opt.voice_active) handle->ptt_key_held->store(true);
      feed->begin();
      emit({{"event", "voice_start"}, {"mode", opt.voice_active ? "voice-active" : "push-to-talk"}, {"rate", feed->rate()}});
      return;
    }
    // The connection loop lets go of the key whenever a session ends (a
    // real key's hold does not outlive its session either), so while the
    // file plays the key is pressed again once the next session is back
    // in a channel. Level, not edge: a release that lands after this press
    // is pressed over on a later turn.
    const bool in_channel = shown.status.kind() == state::ConnStatus::Kind::Connected && shown.current_channel;
    if (!opt.voice_active && !voice_reported && in_channel && !handle->ptt_key_held->load()) {
      handle->ptt_key_held->store(true);
      emit({{"event", "voice_key_again"}});
    }
    if (feed->done() && !voice_reported) {
      if (!voice_release_at) voice_release_at = now + kVoiceTail;
      if (now < *voice_release_at) return;
      handle->ptt_key_held->store(false);
      voice_reported = true;
      emit({{"event", "voice_sent"}, {"frames", feed->fed_frames()}, {"seconds", double(feed->fed_frames()) / feed->rate()}});
    }
  };
  // The file is still to be played: the end of stdin waits for it.
  auto voice_pending = [&] { return feed && !(opt.tone_hz || voice_reported); };

  int code = talcli::kExitOk;
  for (;;) {
    drive_voice();
    if (opt.send_video && !video_sender.joinable() && shown.status.kind() == state::ConnStatus::Kind::Connected &&
        shown.current_channel)
      start_video();
    const auto until = std::min(deadline, Clock::now() + (feed ? 50ms : kIdleTurn));
    seen_pokes = waker->wait(seen_pokes, until);
    refresh();
    {
      // After the snapshot: a reason given before the status it led to is
      // already here.
      std::lock_guard g(lost->m);
      if (lost->text) driver.on_session_lost(std::move(*std::exchange(lost->text, std::nullopt)));
    }
    if (auto c = act(driver.on_view(shown))) {
      code = *c;
      break;
    }
    auto denied = st->take(&state::State::join_denied);
    if (denied) {
      if (auto c = act(driver.on_join_denied(denied->channel_id, denied->reason))) {
        code = *c;
        break;
      }
    }
    std::optional<int> from_input;
    for (const auto& line : input->take()) {
      if (!line) {
        emit({{"event", "error"}, {"text", "слишком длинная строка — пропущена"}});
        continue;
      }
      if ((from_input = act(driver.on_input(*line)))) break;
    }
    if (from_input) {
      code = *from_input;
      break;
    }
    bool eof = false, stop = false;
    {
      std::lock_guard g(input->m);
      eof = input->eof;
      stop = input->stop;
    }
    if (stop || !g_stdout_ok || Clock::now() >= deadline) {
      code = driver.final_code();
      // Never logged in: say what never came, as the end of patience does.
      if (code == talcli::kExitConnectionFailed) act(driver.on_patience_over());
      break;
    }
    if (eof && !opt.seconds && !voice_pending()) {
      if (!plan_deadline) {
        plan_deadline = Clock::now() + kPlanPatience;
        if (auto c = act(driver.on_input_end())) {
          code = *c;
          break;
        }
      } else if (Clock::now() >= *plan_deadline) {
        code = *act(driver.on_patience_over());
        break;
      }
    }
  }

  video_stop = true;
  if (video_sender.joinable()) video_sender.join();
  if (video_writer.joinable()) video_writer.join();
  // Clean stop: the session ends, the loop goes idle, then every sender of
  // the command channel goes and the network thread ends.
  handle->cmd_tx.send(net::cmd::Disconnect{});
  const auto stop_by = Clock::now() + kStopPatience;
  for (int turn = 0; turn < 100 && Clock::now() < stop_by; ++turn) {
    refresh();
    if (shown.status.kind() == state::ConnStatus::Kind::Idle || shown.status.kind() == state::ConnStatus::Kind::Failed) break;
    seen_pokes = waker->wait(seen_pokes, std::min(stop_by, Clock::now() + kIdleTurn));
  }
  handle.reset();
  leave(code);
}
