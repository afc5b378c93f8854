#include "driver.h"

#include <fmt/format.h>

namespace talcli {

using json = Json;

namespace {

const char* request_name(Request::Kind k) {
  switch (k) {
    case Request::Kind::LoginWithToken: return "login_with_token";
    case Request::Kind::JoinByName: return "join";
    case Request::Kind::Say: return "say";
    case Request::Kind::SendFile: return "send_file";
    case Request::Kind::ToggleMute: return "toggle_mute";
    case Request::Kind::ToggleDeafen: return "toggle_deafen";
  }
  return "unknown";
}

json error_event(std::string text) { return {{"event", "error"}, {"text", std::move(text)}}; }

}  // namespace

void Driver::post(Step& step, Request r) {
  json e = {{"event", "command"}, {"command", request_name(r.kind)}};
  switch (r.kind) {
    case Request::Kind::JoinByName: e["name"] = r.text; break;
    case Request::Kind::Say: e["text"] = r.text; break;
    case Request::Kind::SendFile: e["path"] = r.text; break;
    default: break;  // a token is never shown
  }
  step.events.push_back(std::move(e));
  step.post.push_back(std::move(r));
}

void Driver::after_join(Step& step) {
  if (plan_done_) return;
  plan_done_ = true;
  if (plan_.say) post(step, {Request::Kind::Say, *plan_.say});
  if (plan_.send_file) post(step, {Request::Kind::SendFile, *plan_.send_file});
}

Step Driver::on_view(const View& view) {
  Step step;
  using K = state::ConnStatus::Kind;
  const K kind = view.status.kind();
  connected_ = kind == K::Connected;
  if (kind == K::Failed) {  // refused or kicked: the loop gives up itself
    step.events.push_back(error_event(view.status.text().empty() ? std::string("сервер отказал в соединении") : view.status.text()));
    step.exit_code = kExitConnectionFailed;
    return step;
  }
  if (!ever_connected_ && kind == K::Reconnecting) {
    // The first attempt failed; the loop would only retry. Its status text
    // speaks of the retry, so it goes along apart.
    json e = error_event("не удалось подключиться к серверу");
    if (!view.status.text().empty()) e["status_text"] = view.status.text();
    step.events.push_back(std::move(e));
    step.exit_code = kExitConnectionFailed;
    return step;
  }
  if (connected_ && !ever_connected_) {
    ever_connected_ = true;
    if (plan_.token) post(step, {Request::Kind::LoginWithToken, {}});
    if (plan_.join) post(step, {Request::Kind::JoinByName, *plan_.join});
    else after_join(step);
  }
  if (connected_ && plan_.join && !joined_ && view.current_name() == *plan_.join) {
    joined_ = true;
    after_join(step);
  }
  return step;
}

Step Driver::on_input(std::string_view line) {
  Step step;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return step;
  std::optional<Request> r;
  if (line.starts_with("//")) {
    r = Request{Request::Kind::Say, std::string(line.substr(1))};
  } else if (line.starts_with('/')) {
    const auto space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (verb == "/quit") {
      step.exit_code = final_code();
      return step;
    }
    if (verb == "/mute" && arg.empty()) r = Request{Request::Kind::ToggleMute, {}};
    else if (verb == "/deafen" && arg.empty()) r = Request{Request::Kind::ToggleDeafen, {}};
    else if (verb == "/join" && !arg.empty()) r = Request{Request::Kind::JoinByName, std::string(arg)};
    else if (verb == "/send-file" && !arg.empty()) r = Request{Request::Kind::SendFile, std::string(arg)};
    else {
      step.events.push_back(error_event(fmt::format("неизвестная команда «{}»", verb)));
      return step;
    }
  } else {
    r = Request{Request::Kind::Say, std::string(line)};
  }
  const bool needs_session = r->kind != Request::Kind::ToggleMute && r->kind != Request::Kind::ToggleDeafen;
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
  if (plan_.join && !joined_) {
    step.events.push_back(error_event(fmt::format("не удалось войти в канал «{}»: {}", *plan_.join, reason)));
    step.exit_code = kExitJoinFailed;
  }
  return step;
}

int Driver::final_code() const { return plan_.join && !joined_ ? kExitJoinFailed : kExitOk; }

}  // namespace talcli
