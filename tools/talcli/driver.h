#pragma once
// talcli's decisions, apart from its threads and the core: what to ask of
// the core after each change of the state and for each line typed on stdin,
// what to report, and when to end. The caller turns each Request into a
// NetCommand (commands.h), prints the events and acts on the exit code.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state_events.h"

namespace talcli {

// What the caller posts on the command channel.
struct Request {
  enum class Kind : std::uint8_t { LoginWithToken, JoinByName, Say, SendFile, ToggleMute, ToggleDeafen };
  Kind kind = Kind::Say;
  std::string text;  // the channel name, the text said or the file path; empty otherwise
  friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitConnectionFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJoinFailed = 3;

struct Step {
  std::vector<Request> post;
  std::vector<Json> events;
  std::optional<int> exit_code;  // set: stop the run with this code
};

struct Plan {
  std::optional<std::string> join;
  std::optional<std::string> say;
  std::optional<std::string> send_file;
  bool token = false;  // a token is to be given once logged in
};

class Driver {
 public:
  explicit Driver(Plan plan) : plan_(std::move(plan)) {}

  // After every change of the state that the caller saw.
  Step on_view(const View& view);
  // One line from stdin, without its line end.
  Step on_input(std::string_view line);
  // The server refused a join.
  Step on_join_denied(std::uint32_t channel_id, const std::string& reason);
  // The code of a run that ends by its time bound, "/quit", end of input or
  // a signal: kExitJoinFailed while the channel asked for with --join was
  // never reached, else kExitOk.
  int final_code() const;

 private:
  void after_join(Step& step);
  void post(Step& step, Request r);

  Plan plan_;
  bool connected_ = false;       // now
  bool ever_connected_ = false;
  bool joined_ = false;
  bool plan_done_ = false;       // --say and --send-file posted
};

}  // namespace talcli
