#pragma once
// talcli's decisions, apart from its threads and the core: what to ask of
// the core after each change of the state and for each line typed on stdin,
// what to report, and when to end. The caller turns each Request into a
// NetCommand (commands.h), prints the events and acts on the exit code.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state_events.h"

namespace talcli {

// What the caller posts on the command channel.
struct Request {
  enum class Kind : std::uint8_t { LoginWithToken, JoinByName, Say, SendFile, ToggleMute, ToggleDeafen, Download, SendDm, PollVote, UploadMap,
                                   Resend, Forget };
  Kind kind = Kind::Say;
  std::string text;  // the channel name, the text said or the file (or map) path; empty otherwise
  std::uint64_t file_id = 0;  // Download: the file asked for (saved at `text`)
  std::uint64_t target = 0;  // SendDm: the account; PollVote: the poll's message stamp; Resend, Forget: the line's id
  std::uint8_t option = 0;   // PollVote: the option (255 takes the vote back)
  friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitConnectionFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJoinFailed = 3;
// --say was never seen back from the server, or the --send-file upload was
// refused or never announced.
inline constexpr int kExitPlanUnfinished = 4;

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

// What a run with its input at an end still waits for before it ends.
struct Pending {
  bool connection = false;
  bool join = false;
  bool say = false;
  bool file = false;
  bool any() const { return connection || join || say || file; }
};

// "/download ID PATH": the file id in decimal, a blank, the save path
// (blanks allowed); none when either is missing or the id is not a number.
std::optional<Request> download_request(std::string_view arg);

class Driver {
 public:
  explicit Driver(Plan plan) : plan_(std::move(plan)) {}

  // After every change of the state that the caller saw.
  Step on_view(const View& view);
  // One line from stdin, without its line end.
  Step on_input(std::string_view line);
  // The server refused a join.
  Step on_join_denied(std::uint32_t channel_id, const std::string& reason);
  // The core's own words for why a session ended (any thread hands them to
  // the caller's thread first); the error line of a failed first attempt
  // carries the last of them.
  void on_session_lost(std::string reason);
  // Standard input has ended and no time bound was given: the run ends once
  // the plan is carried out (the join confirmed, the text seen back from
  // the server, the upload announced), at once when it already is.
  Step on_input_end();
  // What the plan still waits for.
  Pending pending() const;
  // The caller's patience after the end of input ran out: an error line
  // naming what never came, and the final code.
  Step on_patience_over();
  // The code of a run that ends by its time bound, "/quit", end of input or
  // a signal: kExitConnectionFailed while it never logged in,
  // kExitJoinFailed while the channel asked for with --join was
  // never reached, kExitPlanUnfinished while --say or --send-file was not
  // carried out, else kExitOk.
  int final_code() const;

 private:
  void after_join(Step& step, const View& view);
  void post(Step& step, Request r);
  void watch_lines(Step& step, const View& view);

  Plan plan_;
  bool connected_ = false;       // now
  bool ever_connected_ = false;
  bool joined_ = false;
  bool plan_done_ = false;       // --say and --send-file posted
  bool say_seen_ = false;        // the --say text came back from the server
  bool file_seen_ = false;       // the --send-file upload was announced
  bool file_refused_ = false;
  bool input_ended_ = false;
  std::string lost_reason_;
  std::set<state::ChatLinePtr> lines_before_;  // the lines already there when the plan was posted
};

}  // namespace talcli
