// A server that stalls mid-session: it keeps the connection but stops
// reading and answering (the test server's operator command "stall"). A
// line talcli says into the stall is shown pending, the status shows the
// stall, the session ends on the silence and the line is undelivered after
// the reconnect; "/resend" writes it once, the server's echo delivers it,
// a second "/resend" sends nothing, and the server saw the text exactly
// once over both connections.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "child_process.h"
#include "test_server.h"

namespace stall_e2e {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// JSON lines of talcli until one satisfies `want`; bounded in time and count.
std::optional<json> next_json(e2e::ChildProcess& p, const std::function<bool(const json&)>& want, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 10'000; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = p.read_line(left);
    if (!line) return std::nullopt;
    json j = json::parse(*line, nullptr, false);
    if (!j.is_discarded() && want(j)) return j;
  }
  return std::nullopt;
}

auto outgoing_in(const std::string& state, const std::string& text) {
  return [state, text](const json& j) {
    return j.value("event", "") == "outgoing" && j.value("state", "") == state && j.value("text", "") == text;
  };
}

std::string hex_of(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

TEST(Stall, ALineSaidIntoAStallIsUndeliveredAfterTheReconnectAndResentOnce) {
  const fs::path appdata = fs::path(::testing::TempDir()) / fmt::format("stall_e2e_{}", ::getpid());
  fs::create_directories(appdata);
  tal_test::TestServer srv({.transport = "", .voice = true, .time_limit_s = 150, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(srv.listening());
  e2e::ChildProcess cli({TAL_TALCLI_PATH, "--server", srv.address(), "--nick", "Вася", "--appdata",
                         appdata.string(), "--join", "Штаб", "--seconds", "140"});
  const auto in_hq = [](const json& j) { return j.value("event", "") == "channel" && j.value("name", "") == "Штаб"; };
  ASSERT_TRUE(next_json(cli, in_hq, 20s)) << "joined";
  auto joined = srv.wait_for("JOINED user=", 10s);
  ASSERT_TRUE(joined);
  const std::string user = joined->substr(12, joined->find(' ', 12) - 12);

  ASSERT_TRUE(srv.write_line("stall " + user));
  ASSERT_TRUE(srv.wait_for("STALLED user=" + user, 5s));
  const std::string text = "в тишину " + std::to_string(::getpid());
  ASSERT_TRUE(cli.write_line(text));
  auto pending = next_json(cli, outgoing_in("pending", text), 10s);
  ASSERT_TRUE(pending) << "the line is held while no echo came";
  const std::uint64_t first_id = pending->at("id").get<std::uint64_t>();

  // Within two keepalive intervals the status says the server is silent.
  EXPECT_TRUE(next_json(cli, [](const json& j) { return j.value("event", "") == "stalled" && j.value("stalled", false); }, 20s));
  // The silence limit ends the session: the line is kept, undelivered.
  auto undelivered = next_json(cli, outgoing_in("undelivered", text), 45s);
  ASSERT_TRUE(undelivered) << "the line survives the end of its session";
  EXPECT_EQ(undelivered->at("id").get<std::uint64_t>(), first_id);
  // Back in the channel on the new connection, the line still undelivered.
  ASSERT_TRUE(next_json(cli, in_hq, 30s)) << "rejoined after the reconnect";

  ASSERT_TRUE(cli.write_line(fmt::format("/resend {}", first_id)));
  ASSERT_TRUE(next_json(cli, outgoing_in("resent", text), 5s));
  auto delivered = next_json(cli, outgoing_in("delivered", text), 10s);
  ASSERT_TRUE(delivered) << "the echo of the resent line delivers it";
  EXPECT_NE(delivered->at("id").get<std::uint64_t>(), first_id) << "written again under a new id";
  // A second resend of the same line finds nothing to send.
  ASSERT_TRUE(cli.write_line(fmt::format("/resend {}", first_id)));
  EXPECT_TRUE(next_json(cli, [](const json& j) { return j.value("event", "") == "error"; }, 5s));
  ASSERT_TRUE(cli.write_line("/quit"));
  ASSERT_TRUE(cli.wait_exit(10s));
  // Every server line up to the end of both connections read.
  ASSERT_TRUE(srv.wait_for("CLOSED 0", 10s));
  ASSERT_TRUE(srv.wait_for("CLOSED 1", 10s));

  const std::string seen = "body=" + hex_of(text);
  const auto& lines = srv.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("TEXT ", 0) == 0 && l.ends_with(seen); }), 1)
      << "the server saw the text exactly once over both connections";
  std::error_code ec;
  fs::remove_all(appdata, ec);
}

}  // namespace stall_e2e
