/*
 * Decides what a talcli run does next and leaves the doing to its caller. Each happening, such as
 * a new view, an input line or the end of input, goes in through one method and comes back as a
 * Step with events to report, requests to post and, when the run is over, an exit code. The plan
 * runs in order: connect, log in, join, then say and send the file. Flags set on the way are
 * shared by the methods, and pending() and final_code() are worked out from them.
 * on_session_lost() only stores its reason, so it has to come before the view that reports the
 * failed attempt.
 */
#include "driver.h"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "files/upload.h"
#include "net/dispatch/dispatch_texts.h"

namespace talcli {

using json = Json;

namespace {

// These names go out in the "command" field of the events, so whoever reads the events sees any
// change to them.
const char* request_name(Request::Kind k) {
  switch (k) {
    case Request::Kind::LoginWithToken: return "login_with_token";
    case Request::Kind::JoinByName: return "join";
    case Request::Kind::Say: return "say";
    case Request::Kind::SendFile: return "send_file";
    case Request::Kind::ToggleMute: return "toggle_mute";
    case Request::Kind::ToggleDeafen: return "toggle_deafen";
    case Request::Kind::Download: return "download";
    case Request::Kind::SendDm: return "dm";
    case Request::Kind::PollVote: return "vote";
    case Request::Kind::UploadMap: return "upload_map";
    case Request::Kind::Resend: return "resend";
    case Request::Kind::Forget: return "forget";
  }
  return "unknown";
}

json error_event(std::string text) { return {{"event", "error"}, {"text", std::move(text)}}; }

// The start of the system line the core adds when it does not send a file.
std::string_view file_not_sent_prefix() {
  const std::string_view t = net::texts::kFileNotSent;
  return t.substr(0, t.find("{}"));
}

}  // namespace

// Splits at the first space only, so "17 my file.bin" gives id 17 and the path "my file.bin". An
// empty id or path, a sign, an overflow or trailing letters as in "17x a" give none.
std::optional<Request> download_request(std::string_view arg) {
  const auto space = arg.find(' ');
  if (space == 0 || space == std::string_view::npos || space + 1 >= arg.size()) return std::nullopt;
  std::uint64_t id = 0;
  const auto digits = arg.substr(0, space);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  Request r{Request::Kind::Download, std::string(arg.substr(space + 1))};
  r.file_id = id;
  return r;
}

// Adds the request to the step together with an event that describes it. The event is built first,
// because r is moved away at the end.
void Driver::post(Step& step, Request r) {
  json e = {{"event", "command"}, {"command", request_name(r.kind)}};
  switch (r.kind) {
    case Request::Kind::JoinByName: e["name"] = r.text; break;
    case Request::Kind::Say: e["text"] = r.text; break;
    case Request::Kind::SendFile: e["path"] = r.text; break;
    case Request::Kind::UploadMap: e["path"] = r.text; break;
    case Request::Kind::Download:
      e["file_id"] = r.file_id;
      e["path"] = r.text;
      break;
    case Request::Kind::SendDm:
      e["to"] = r.target;
      e["text"] = r.text;
      break;
    case Request::Kind::PollVote:
      e["poll_ts"] = r.target;
      e["option"] = r.option;
      break;
    default: break;  // a token is never shown
  }
  step.events.push_back(std::move(e));
  step.post.push_back(std::move(r));
}

// Starts the part of the plan that needs the channel, once per run; a later reconnect does not
// send the text or the file again. The lines already in view are noted, so that an old line with
// the same text is not taken for the server's answer.
void Driver::after_join(Step& step, const View& view) {
  if (plan_done_) return;
  plan_done_ = true;
  lines_before_.insert(view.lines.begin(), view.lines.end());
  if (plan_.say) post(step, {Request::Kind::Say, *plan_.say});
  if (plan_.send_file) post(step, {Request::Kind::SendFile, *plan_.send_file});
}

Step Driver::on_view(const View& view) {
  Step step;
  using K = state::ConnStatus::Kind;
  const K kind = view.status.kind();
  // Follows every view, while ever_connected_ stays set once it is. A connection lost later
  // therefore blocks commands that need a session but does not end the run.
  connected_ = kind == K::Connected;
  if (kind == K::Failed) {  // refused or kicked: the loop gives up itself
    step.events.push_back(error_event(view.status.text().empty() ? std::string("сервер отказал в соединении") : view.status.text()));
    step.exit_code = kExitConnectionFailed;
    return step;
  }
  if (!ever_connected_ && kind == K::Reconnecting) {
    // The first attempt failed; the loop would only retry. Its status text
    // speaks of the retry, so it goes along apart.
    json e = error_event(lost_reason_.empty() ? std::string("не удалось подключиться к серверу")
                                              : fmt::format("не удалось подключиться к серверу: {}", lost_reason_));
    if (!lost_reason_.empty()) e["reason"] = lost_reason_;
    if (!view.status.text().empty()) e["status_text"] = view.status.text();
    step.events.push_back(std::move(e));
    step.exit_code = kExitConnectionFailed;
    return step;
  }
  // The login is posted ahead of the join. Without a planned join nothing has to be waited for, so
  // the rest of the plan starts at once.
  if (connected_ && !ever_connected_) {
    ever_connected_ = true;
    if (plan_.token) post(step, {Request::Kind::LoginWithToken, {}});
    if (plan_.join) post(step, {Request::Kind::JoinByName, *plan_.join});
    else after_join(step, view);
  }
  // Being in the channel is judged by the view's current name, not by having posted the request.
  // If the first connected view already shows that name, the join counts as done in the same call.
  if (connected_ && plan_.join && !joined_ && view.current_name() == *plan_.join) {
    joined_ = true;
    after_join(step, view);
  }
  // Must follow after_join(), which notes this view's lines as old; the search then begins with
  // lines that arrive later.
  watch_lines(step, view);
  // Finishing the plan alone does not end the run; as long as input is open, more commands may
  // come.
  if (input_ended_ && !pending().any()) step.exit_code = final_code();
  return step;
}

// The server sends a text back to everyone in the channel, its sender too,
// and announces a finished upload with the file's line; the core adds a
// system line when it does not send a file.
void Driver::watch_lines(Step& step, const View& view) {
  if (!plan_done_) return;
  for (const auto& l : view.lines) {
    if (lines_before_.count(l)) continue;
    if (plan_.say && !say_seen_ && !l->system && !l->file && l->body == *plan_.say) say_seen_ = true;
    if (plan_.send_file && !file_seen_ && !file_refused_) {
      // The plan holds a path, so it is first turned into its upload name to be comparable with
      // the name in the line.
      if (!l->system && l->file && l->file->name == files::upload_name(*plan_.send_file)) {
        file_seen_ = true;
      } else if (l->system && l->body.starts_with(file_not_sent_prefix())) {
        file_refused_ = true;
        step.events.push_back(error_event(l->body));
      }
    }
  }
}

void Driver::on_session_lost(std::string reason) { lost_reason_ = std::move(reason); }

Pending Driver::pending() const {
  // Even with nothing else planned the login is: a run that never got in
  // has not done what it was started for.
  Pending p;
  p.connection = !ever_connected_;
  p.join = plan_.join && !joined_;
  p.say = plan_.say && !say_seen_;
  // A refused file is no longer waited for, as its outcome is known; final_code() looks at
  // file_refused_ itself.
  p.file = plan_.send_file && !file_seen_ && !file_refused_;
  return p;
}

// Ends the run at once if nothing is awaited. Otherwise input_ended_ lets a later on_view() end it
// when the last answer is in.
Step Driver::on_input_end() {
  input_ended_ = true;
  Step step;
  if (!pending().any()) step.exit_code = final_code();
  return step;
}

// Ends the run in any case and names everything still awaited in one event. If connected but not
// yet in the planned channel, with a text to say, it lists both the join and the answer, and the
// exit code is the one for the join.
Step Driver::on_patience_over() {
  Step step;
  const Pending p = pending();
  std::vector<std::string> missing;
  if (p.connection) missing.emplace_back("соединения");
  if (p.join) missing.push_back(fmt::format("входа в канал «{}»", *plan_.join));
  if (p.say) missing.emplace_back("ответа сервера на текст");
  if (p.file) missing.emplace_back("отправки файла");
  if (!missing.empty()) step.events.push_back(error_event(fmt::format("не дождался: {}", fmt::join(missing, ", "))));
  step.exit_code = final_code();
  return step;
}

namespace {
// A whole decimal number, or none.
std::optional<std::uint64_t> number(std::string_view t) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}
// "/dm ACC TEXT": the account and a text that is not blank.
std::optional<Request> dm_request(std::string_view arg) {
  const auto space = arg.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto acc = number(arg.substr(0, space));
  const std::string_view text = arg.substr(space + 1);
  if (!acc || text.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
  Request r{Request::Kind::SendDm, std::string(text)};
  r.target = *acc;
  return r;
}
// "/vote TS N": the poll's stamp and an option of 0..255.
std::optional<Request> vote_request(std::string_view arg) {
  const auto space = arg.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto ts = number(arg.substr(0, space)), n = number(arg.substr(space + 1));
  // The range is checked before the cast to 8 bits, which would turn 256 into option 0. A third
  // word fails too, since "2 3" is not a number.
  if (!ts || !n || *n > 255) return std::nullopt;
  Request r{Request::Kind::PollVote, {}};
  r.target = *ts;
  r.option = static_cast<std::uint8_t>(*n);
  return r;
}
}  // namespace

// Reads one line as a command or as text to say. In the chain below an r left empty means the line
// was not understood, and each such path ends in an error event with nothing posted.
Step Driver::on_input(std::string_view line) {
  Step step;
  // Lines that end in CR LF may arrive with the CR still on; a line of only that counts as empty.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return step;
  std::optional<Request> r;
  // Has to be tested before the single slash. One slash is dropped, so "//quit" says "/quit"
  // instead of ending the run.
  if (line.starts_with("//")) {
    r = Request{Request::Kind::Say, std::string(line.substr(1))};
  } else if (line.starts_with('/')) {
    const auto space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // Leaves without waiting for outstanding answers; the exit code still tells if the plan was
    // left unfinished.
    if (verb == "/quit") {
      step.exit_code = final_code();
      return step;
    }
    // A verb with arguments it does not take, such as "/mute now", or without one it needs,
    // matches nothing here and is reported as an unknown command.
    if (verb == "/mute" && arg.empty()) r = Request{Request::Kind::ToggleMute, {}};
    else if (verb == "/deafen" && arg.empty()) r = Request{Request::Kind::ToggleDeafen, {}};
    else if (verb == "/join" && !arg.empty()) r = Request{Request::Kind::JoinByName, std::string(arg)};
    else if (verb == "/send-file" && !arg.empty()) r = Request{Request::Kind::SendFile, std::string(arg)};
    else if (verb == "/upload-map" && !arg.empty()) r = Request{Request::Kind::UploadMap, std::string(arg)};
    else if (verb == "/download") {
      r = download_request(arg);
      if (!r) {
        step.events.push_back(error_event("нужно: /download ID PATH (ID — число)"));
        return step;
      }
    } else if (verb == "/resend" || verb == "/forget") {
      auto id = number(arg);
      if (!id) {
        step.events.push_back(error_event(fmt::format("использование: {} НОМЕР_СТРОКИ", verb)));
        return step;
      }
      r = Request{verb == "/resend" ? Request::Kind::Resend : Request::Kind::Forget, {}};
      r->target = *id;
    } else if (verb == "/dm") r = dm_request(arg);
    else if (verb == "/vote") r = vote_request(arg);
    if (!r && (verb == "/dm" || verb == "/vote")) {
      step.events.push_back(error_event(verb == "/dm" ? "использование: /dm АККАУНТ ТЕКСТ" : "использование: /vote МЕТКА НОМЕР"));
      return step;
    }
    if (!r) {
      step.events.push_back(error_event(fmt::format("неизвестная команда «{}»", verb)));
      return step;
    }
  } else {
    r = Request{Request::Kind::Say, std::string(line)};
  }
  // Muting, deafening and forgetting a line are let through without a connection; everything else
  // is refused on the spot and not kept for later.
  const bool needs_session =
      r->kind != Request::Kind::ToggleMute && r->kind != Request::Kind::ToggleDeafen && r->kind != Request::Kind::Forget;
  if (needs_session && !connected_) {
    step.events.push_back(error_event("нет соединения — команда не отправлена"));
    return step;
  }
  post(step, std::move(*r));
  return step;
}

Step Driver::on_join_denied(std::uint32_t channel_id, const std::string& reason) {
  Step step;
  step.events.push_back({{"event", "join_denied"}, {"channel_id", channel_id}, {"reason", reason}});
  // A denial ends the run only while the planned join is open. After that, a denied /join is just
  // reported and the run goes on.
  if (plan_.join && !joined_) {
    step.events.push_back(error_event(fmt::format("не удалось войти в канал «{}»: {}", *plan_.join, reason)));
    step.exit_code = kExitJoinFailed;
  }
  return step;
}

// The earliest stage that was not reached decides the code: a run that never connected reports the
// connection, even if a join and a text were planned too. A refused file needs its own test,
// because pending() no longer lists it.
int Driver::final_code() const {
  if (!ever_connected_) return kExitConnectionFailed;
  if (plan_.join && !joined_) return kExitJoinFailed;
  const Pending p = pending();
  if (p.say || p.file || file_refused_) return kExitPlanUnfinished;
  return kExitOk;
}

}  // namespace talcli
