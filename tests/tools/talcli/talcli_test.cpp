// talcli's own parts without the core: the command line and secret files,
// the JSON events drawn from two views of the state (their text checked by
// Python's json module), and the driver's decisions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "driver.h"
#include "options.h"
#include "state_events.h"

namespace {

using json = talcli::Json;  // ordered: key order is checked too
using talcli::Request;

// The process id in the name keeps test processes running side by side apart. The unnamed stream
// is destroyed at the end of its statement, so the content is on disk before the path is returned.
// Removing the file is left to the caller.
std::string temp_file(const std::string& stem, const std::string& content) {
  std::string path = ::testing::TempDir() + "talcli_" + stem + "_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// ---------------------------------------------------------------- arguments

TEST(Args, FullCommandLine) {
  const std::vector<std::string> a{"--server", "127.0.0.1:7001", "--nick", "Вася", "--join", "Штаб", "--say", "привет",
                                   "--send-file", "/tmp/x.png", "--seconds", "30", "--appdata", "/tmp/ad",
                                   "--admin-pass-file", "/tmp/p", "--token-file", "/tmp/t"};
  auto o = talcli::parse_args(a);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->server, "127.0.0.1:7001");
  EXPECT_EQ(o->nickname, "Вася");
  EXPECT_EQ(o->join, "Штаб");
  EXPECT_EQ(o->say, "привет");
  EXPECT_EQ(o->send_file, "/tmp/x.png");
  EXPECT_EQ(o->seconds, 30u);
  EXPECT_EQ(o->appdata, "/tmp/ad");
  EXPECT_EQ(o->admin_pass_file, "/tmp/p");
  EXPECT_EQ(o->token_file, "/tmp/t");
  EXPECT_FALSE(o->help);

  // What is not given stays unset (a bare call is refused: RefusedCommandLines).
  auto few = talcli::parse_args(std::vector<std::string>{"--server", "127.0.0.1:7001"});
  // The ASSERT guards the lines after it: reading members of a refused result would be invalid.
  ASSERT_TRUE(few);
  EXPECT_FALSE(few->nickname);
  EXPECT_FALSE(few->seconds);
}

TEST(Args, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Some rows aim at number parsing rather than at the plain range. 4294967297 is 2^32 + 1 and
  // would become port 1 if it were cut to 32 bits, and 99999999999999999999 does not fit even 64
  // bits. Both must get the same range text as 65536 or 86401, not an overflowed value that
  // passes.
  const Case cases[] = {
      {{"--server"}, "--server: не хватает значения"},
      {{"--bogus", "1"}, "неизвестный параметр «--bogus»"},
      {{"--password", "x"}, "неизвестный параметр «--password»"},  // no secret on the command line
      {{"--nick", "a", "--nick", "b"}, "--nick: указан дважды"},
      {{"--nick", ""}, "--nick: пустое значение"},
      {{"--server", "localhost"}, "--server: нужен адрес вида ХОСТ:ПОРТ"},
      {{"--server", ":7001"}, "--server: нужен адрес вида ХОСТ:ПОРТ"},
      {{"--server", "127.0.0.1:"}, "--server: порт «» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:abc"}, "--server: порт «abc» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:0"}, "--server: порт «0» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:65536"}, "--server: порт «65536» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:99999"}, "--server: порт «99999» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:-1"}, "--server: порт «-1» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:70x"}, "--server: порт «70x» — нужно целое число от 1 до 65535"},
      {{"--server", "127.0.0.1:4294967297"}, "--server: порт «4294967297» — нужно целое число от 1 до 65535"},
      {{"--seconds", "0"}, "--seconds: нужно целое число от 1 до 86400"},
      {{"--seconds", "86401"}, "--seconds: нужно целое число от 1 до 86400"},
      {{"--seconds", "5x"}, "--seconds: нужно целое число от 1 до 86400"},
      {{"--seconds", "-1"}, "--seconds: нужно целое число от 1 до 86400"},
      {{"--seconds", "99999999999999999999"}, "--seconds: нужно целое число от 1 до 86400"},
      {{"--tone", "19"}, "--tone: нужно целое число герц от 20 до 20000"},
      {{"--tone", "20001"}, "--tone: нужно целое число герц от 20 до 20000"},
      {{"--tone", "1k"}, "--tone: нужно целое число герц от 20 до 20000"},
      {{"--tone", "440", "--tone", "880"}, "--tone: указан дважды"},
      {{"--send-wav", "a.wav", "--tone", "440"}, "--send-wav и --tone вместе не бывают: микрофон один"},
      {{"--voice-active"}, "--voice-active: нужен --send-wav или --tone"},
      {{"--send-wav"}, "--send-wav: не хватает значения"},
      // No server given: never the settings' last one (the service's own host).
      {{"--nick", "Вася"}, "--server: не указан сервер (нужен адрес вида ХОСТ:ПОРТ)"},
      {{"--seconds", "5", "--join", "Штаб"}, "--server: не указан сервер (нужен адрес вида ХОСТ:ПОРТ)"},
  };
  for (const auto& c : cases) {
    // The trace reads the first argument, so a row needs at least one. That is why the empty
    // command line is checked on its own after the loop.
    SCOPED_TRACE(c.args.front());
    auto o = talcli::parse_args(c.args);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), c.error);
  }
  auto bare = talcli::parse_args(std::vector<std::string>{});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "нет параметров");
  EXPECT_TRUE(talcli::parse_args(std::vector<std::string>{"--help"}));  // help needs no server
  // These are the accepted ends of the ranges whose outer neighbours are refused above: 86400
  // seconds passes where 86401 does not, and ports 1 and 65535 pass where 0 and 65536 do not.
  auto edge = talcli::parse_args(std::vector<std::string>{"--server", "a.test:1", "--seconds", "86400"});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->seconds, 86400u);
  // The bracketed IPv6 address has colons of its own, so a parser that took the text after the
  // first colon as the port would fail on this row.
  for (const char* server : {"a.test:1", "a.test:65535", "[::1]:7001"}) {
    SCOPED_TRACE(server);
    EXPECT_TRUE(talcli::parse_args(std::vector<std::string>{"--server", server}));
  }
}

TEST(Args, VoiceOptions) {
  // The same `--voice-active` that is refused alone is accepted here, because a sound source
  // stands beside it. `--play` needs no source, as the last command line of this test shows.
  auto wav = talcli::parse_args(std::vector<std::string>{"--server", "a.test:1", "--send-wav", "a.wav", "--voice-active", "--play"});
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->send_wav, "a.wav");
  EXPECT_TRUE(wav->voice_active);
  EXPECT_TRUE(wav->play);
  EXPECT_FALSE(wav->tone_hz);
  auto tone = talcli::parse_args(std::vector<std::string>{"--server", "a.test:1", "--tone", "20000"});
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->tone_hz, 20000u);
  EXPECT_FALSE(tone->voice_active);
  auto listen = talcli::parse_args(std::vector<std::string>{"--server", "a.test:1", "--play"});
  ASSERT_TRUE(listen);
  EXPECT_TRUE(listen->play);
  // Parsing does not cover whether a file exists; check_files does that as a second step. The
  // options are filled by hand here, so a failure points at that step and not at the parser.
  talcli::Options o;
  o.send_wav = ::testing::TempDir() + "talcli_no_such.wav";
  auto r = talcli::check_files(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "--send-wav: нет такого файла «" + *o.send_wav + "»");
}

TEST(Args, SendFileMustBeARegularFile) {
  const std::string present = temp_file("present", "MZ");
  talcli::Options o;
  EXPECT_TRUE(talcli::check_files(o));  // no file asked for
  o.send_file = present;
  EXPECT_TRUE(talcli::check_files(o));
  // The second path is a folder that does exist. It must be refused with the same text as a
  // missing file, so a bare existence check would not be enough.
  for (const std::string& bad : {::testing::TempDir() + "talcli_no_such_file", ::testing::TempDir()}) {
    SCOPED_TRACE(bad);
    o.send_file = bad;
    auto r = talcli::check_files(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "--send-file: нет такого файла «" + bad + "»");
  }
  std::remove(present.c_str());
}

TEST(Args, SecretFiles) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> value;  // none: refused
  };
  // The size limit is inclusive: a file of exactly kMaxSecretBytes is read whole, and the last
  // row, 13 bytes longer because of its marker, is refused. The first row shows that the value
  // ends before the line break and that the \r of a CRLF goes too.
  const Case cases[] = {
      {"crlf", "s3cr3t-пароль\r\nsecond line\n", "s3cr3t-пароль"},
      {"no-newline", "tok", "tok"},
      {"empty", "", std::nullopt},
      {"empty-first-line", "\nlater", std::nullopt},
      {"exactly-limit", std::string(talcli::kMaxSecretBytes, 'k'), std::string(talcli::kMaxSecretBytes, 'k')},
      {"too-large", "secret-marker" + std::string(talcli::kMaxSecretBytes, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_file(c.name, c.content);
    auto v = talcli::read_secret_file(path);
    if (c.value) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, *c.value);
    } else {
      ASSERT_FALSE(v);
      // The marker opens the content of the oversized file, so this would catch an error text that
      // quotes what was read. The path, which is not secret, has to be there so the user knows
      // which file was refused.
      EXPECT_EQ(v.error().find("secret-marker"), std::string::npos);  // no content in the text
      EXPECT_NE(v.error().find(path), std::string::npos);
    }
    std::remove(path.c_str());
  }
  EXPECT_FALSE(talcli::read_secret_file(::testing::TempDir() + "talcli_no_such_file"));
}

// ---------------------------------------------------------------- events

state::ChatLinePtr line(std::string nick, std::string body, std::uint64_t ts) {
  // The arguments go by position: nick, body, file, reply, timestamp and the system flag. Each
  // call makes a new shared line object, which matters because changes() tells lines apart by
  // object, as the edited line below shows.
  return state::share_line(state::ChatLine{std::move(nick), std::move(body), {}, {}, ts, false});
}

// The timestamp doubles as the file id, which gives lines with different times different files
// without another parameter.
state::ChatLinePtr file_line(std::string nick, std::string name, std::uint64_t ts) {
  state::ChatFile f;
  f.name = std::move(name);
  f.file_id = ts;
  return state::share_line(state::ChatLine{std::move(nick), "", f, {}, ts, false});
}

// The common starting point: logged in, standing in channel 1, with channel 2 «Штаб» in the list.
// Tests play a successful join by setting `current_channel` to 2, and the name then comes from
// this list.
talcli::View connected_view() {
  talcli::View v;
  v.status = state::ConnStatus::connected();
  v.channels = {{1, "Лобби", 0, false}, {2, "Штаб", 3, true}};
  v.current_channel = 1;
  return v;
}

std::vector<std::string> kinds(const std::vector<json>& events) {
  std::vector<std::string> out;
  // `at` throws if an event has no "event" key, so a nameless event fails the test instead of
  // being skipped.
  for (const auto& e : events) out.push_back(e.at("event").get<std::string>());
  return out;
}

TEST(Events, FirstConnectedViewReportsStatusChannelsAndPlace) {
  talcli::View v = connected_view();
  v.members = {{101, "Вася", false, false}};
  // Comparing with a default View stands for the program's first look at the state, so everything
  // the view holds counts as new. The order is checked too: status, channel list, own place, then
  // members.
  auto ev = talcli::changes(talcli::View{}, v);
  ASSERT_EQ(kinds(ev), (std::vector<std::string>{"status", "channels", "channel", "members"}));
  EXPECT_EQ(ev[0], json::parse(R"({"event":"status","status":"connected"})"));
  EXPECT_EQ(ev[1]["channels"][1], json::parse(R"({"id":2,"name":"Штаб","users":3,"password":true})"));
  EXPECT_EQ(ev[2], json::parse(R"({"event":"channel","channel_id":1,"name":"Лобби"})"));
  EXPECT_EQ(ev[3]["members"][0]["nick"], "Вася");
  // Nothing moved: nothing to say.
  EXPECT_TRUE(talcli::changes(v, v).empty());
}

TEST(Events, MemberLinesCarryTheServerMuteAndTheStatus) {
  talcli::View before = connected_view();
  before.members = {{101, "Вася", false, false, false, 0}};
  talcli::View after = before;
  // Just the last two members change, the server's mute and the status number. That alone has to
  // bring out the member list again, with the full object for the person and not the difference.
  after.members = {{101, "Вася", false, false, true, 2}};
  const auto ev = talcli::changes(before, after);
  ASSERT_EQ(kinds(ev), (std::vector<std::string>{"members"}));
  EXPECT_EQ(ev[0]["members"][0],
            json::parse(R"({"id":101,"nick":"Вася","speaking":false,"muted":false,"server_muted":true,"status":2})"));
}

TEST(Events, StatusTextsAndEachKind) {
  struct Case {
    state::ConnStatus status;
    const char* json_text;
  };
  // A status without words, connecting or idle, must leave the "text" key out altogether; the
  // whole object is compared, so an empty "text" would fail the row.
  const Case cases[] = {
      {state::ConnStatus::connecting(), R"({"event":"status","status":"connecting"})"},
      {state::ConnStatus::reconnecting("повтор через 2 с"), R"({"event":"status","status":"reconnecting","text":"повтор через 2 с"})"},
      {state::ConnStatus::failed("отказ"), R"({"event":"status","status":"failed","text":"отказ"})"},
      {state::ConnStatus::idle(), R"({"event":"status","status":"idle"})"},
  };
  talcli::View before = connected_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    // Every row starts again from the connected view, so the change of status is the one
    // difference and exactly one event is expected, although the channels and members are
    // unchanged and still there.
    talcli::View after = before;
    after.status = c.status;
    auto ev = talcli::changes(before, after);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], json::parse(c.json_text));
  }
}

TEST(Events, ChatLinesAreReportedOncePerLine) {
  talcli::View a = connected_view();
  a.lines = {line("Вася", "раз", 10)};
  talcli::View b = a;
  b.lines.push_back(line("Петя", "два", 11));
  b.lines.push_back(state::share_line(state::ChatLine::system_line("Вы вошли")));
  auto ev = talcli::changes(a, b);
  ASSERT_EQ(kinds(ev), (std::vector<std::string>{"chat", "chat"}));
  EXPECT_EQ(ev[0], json::parse(R"({"event":"chat","channel_id":1,"nick":"Петя","text":"два","ts":11,"system":false})"));
  EXPECT_EQ(ev[1]["system"], true);
  EXPECT_EQ(ev[1]["text"], "Вы вошли");

  // The oldest line dropped and an edited line put in its slot: only the new line object counts.
  talcli::View c = b;
  // `b` holds three lines. After the erase and the replacement `c` holds two, the edited one and
  // the system line. A comparison by count would report nothing here, and one by position would
  // report the system line again because it moved.
  c.lines.erase(c.lines.begin());
  // The nick and the timestamp 11 stay as they were, so neither could serve as the key that finds
  // the edit.
  c.lines[0] = line("Петя", "два (правка)", 11);
  ev = talcli::changes(b, c);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["text"], "два (правка)");

  // A file line and a reply carry their parts.
  talcli::View d = c;
  // The stored file has more members than are reported: the event carries its id 77, name and size
  // 2048, and nothing of the other three values.
  state::ChatLine f{"Вася", "схема", state::ChatFile{"map.png", std::nullopt, 77, 101, 0, 2048}, messages::ReplyTo{"Петя", "два"}, 12, false};
  d.lines.push_back(state::share_line(f));
  ev = talcli::changes(c, d);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["file"], json::parse(R"({"file_id":77,"name":"map.png","size":2048})"));
  EXPECT_EQ(ev[0]["reply"], json::parse(R"({"nick":"Петя","snippet":"два"})"));
}

TEST(Events, OwnLinesOnTheirWayPendingUndeliveredDeliveredAndTheStall) {
  using L = state::OutgoingLine;
  L line;
  // The id 7 ties the views below together: one line is followed by that number from pending to
  // its end.
  line.id = 7;
  line.kind = L::Kind::Channel;
  line.channel_id = 2;
  line.body = "в тишину";
  talcli::View pending;
  pending.outgoing = {line};
  auto ev = talcli::changes(talcli::View{}, pending);
  ASSERT_EQ(ev.size(), 1u);
  // The dumped text is compared, not a parsed object, so this also fixes the order of the keys and
  // that Cyrillic is printed as it is.
  EXPECT_EQ(ev[0].dump(), R"({"event":"outgoing","id":7,"state":"pending","kind":"channel","text":"в тишину","channel_id":2})");
  EXPECT_TRUE(talcli::changes(pending, pending).empty());

  talcli::View stalled = pending;
  stalled.stalled = true;
  ev = talcli::changes(pending, stalled);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), R"({"event":"stalled","stalled":true})");

  // This view starts from a default one, so `stalled` is false again. The step from `stalled`
  // therefore makes two events, the end of the stall first and the line's new state after it.
  talcli::View undelivered;
  line.delivery = L::Delivery::Undelivered;
  undelivered.outgoing = {line};
  ev = talcli::changes(stalled, undelivered);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].dump(), R"({"event":"stalled","stalled":false})");
  EXPECT_EQ(ev[1].value("state", ""), "undelivered");

  // Gone while pending: the echo took it. Gone while undelivered, or taken
  // by the user: no delivery.
  ev = talcli::changes(pending, talcli::View{});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].value("state", ""), "delivered");
  EXPECT_TRUE(talcli::changes(undelivered, talcli::View{}).empty());
  talcli::View taken;
  // Listing the id in `taken` is what separates this case from the delivered one above: in both
  // the line is gone from `outgoing`.
  taken.taken = {7};
  EXPECT_TRUE(talcli::changes(pending, taken).empty());
}

TEST(Events, ChannelMoveNoticeDownloadsAndUpdate) {
  talcli::View a = connected_view();
  a.downloads[5] = state::DownloadEntry{std::nullopt, 10, 100, false};
  // Download 6 is the same in both views and must stay silent, so the two download events expected
  // below belong to 5, which moved on, and 7, which is new.
  a.downloads[6] = state::DownloadEntry{std::nullopt, 1, 2, false};
  talcli::View b = a;
  // The move alone brings a "members" event with an empty list, although neither view has members.
  // Whoever reads the events can thus drop the people of the former channel.
  b.current_channel = 2;
  b.notice = "Канал «Штаб» удалён";
  b.downloads[5].received = 100;
  b.downloads[5].done = true;
  b.downloads[7] = state::DownloadEntry{std::string("файл больше недоступен"), 0, 0, false};
  b.update = state::UpdateStatus::progress(3, 9);
  auto ev = talcli::changes(a, b);
  ASSERT_EQ(kinds(ev), (std::vector<std::string>{"channel", "members", "notice", "download", "download", "update"}));
  EXPECT_EQ(ev[0], json::parse(R"({"event":"channel","channel_id":2,"name":"Штаб"})"));
  EXPECT_EQ(ev[1]["members"], json::array());
  EXPECT_EQ(ev[2]["text"], "Канал «Штаб» удалён");
  EXPECT_EQ(ev[3], json::parse(R"({"event":"download","file_id":5,"received":100,"total":100,"done":true})"));
  EXPECT_EQ(ev[4]["error"], "файл больше недоступен");
  EXPECT_EQ(ev[5], json::parse(R"({"event":"update","kind":"progress","done":3,"total":9})"));

  // A room or channel the list does not know yet: a null name.
  talcli::View c = b;
  c.current_channel = 42;
  ev = talcli::changes(b, c);
  ASSERT_FALSE(ev.empty());
  EXPECT_TRUE(ev[0]["name"].is_null());
}

// The printed line read back by Python's json module: code points of the text.
TEST(Events, LinesAreUtf8JsonAsPythonReadsThem) {
  struct Case {
    std::string text;
    const char* code_points;
  };
  // The first column is raw bytes and the second what Python must see after decoding. F0 9F 91 8B
  // is U+1F44B, printed as 128075, and the lone FF byte, which cannot occur in UTF-8, comes back
  // as U+FFFD, 65533.
  const Case cases[] = {
      {"Яж", "1071 1078"},
      {"\xF0\x9F\x91\x8B", "128075"},  // an emoji stays one code point
      {"a\x01\"\\\n", "97 1 34 92 10"},  // control, quote, backslash, newline escaped
      {"x\xFFy", "120 65533 121"},       // invalid UTF-8: a replacement character, no failure
  };
  const std::string path = temp_file("lines", "");
  {
    // The stream lives in its own block so that it is closed, and its buffer written, before
    // Python opens the file.
    std::ofstream out(path, std::ios::binary);
    for (const auto& c : cases) {
      const std::string l = talcli::json_line({{"event", "chat"}, {"text", c.text}});
      // One event takes one line, so a line break inside the text has to be escaped; a raw one
      // would split the event for a reader that goes line by line.
      EXPECT_EQ(l.find('\n'), std::string::npos);
      out << l << "\n";
    }
  }
  // Cyrillic is written as UTF-8, not as \u escapes.
  EXPECT_NE(talcli::json_line({{"text", "Яж"}}).find("Яж"), std::string::npos);
  const std::string cmd =
      "python3 -c 'import json,sys\n"
      "for l in open(sys.argv[1], encoding=\"utf-8\"):\n"
      "  print(\" \".join(str(ord(c)) for c in json.loads(l)[\"text\"]))' '" + path + "'";
  // The pointer's deleter is pclose, so the child is waited for on every way out, including a
  // return from a failed ASSERT.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(p);
  std::vector<std::string> got;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p.get())) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    got.push_back(s);
  }
  // If Python fails on a line it stops printing, and this count shows it. It also keeps the loop
  // below from indexing past `cases`.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].code_points) << i;
  std::remove(path.c_str());
}

// ---------------------------------------------------------------- driver

std::vector<Request::Kind> posted(const talcli::Step& s) {
  // Reduces a step to the kinds of its requests, in order, for tests where the sequence matters
  // and the texts do not.
  std::vector<Request::Kind> out;
  for (const auto& r : s.post) out.push_back(r.kind);
  return out;
}

TEST(Driver, JoinsThenSaysAndSendsOnceJoined) {
  // The plan goes by position: channel to join, text to say, file to send, and whether to log in
  // with a token.
  talcli::Driver d({"Штаб", "привет", "/tmp/a.png", false});
  talcli::View v;
  v.status = state::ConnStatus::connecting();
  auto s = d.on_view(v);
  EXPECT_TRUE(s.post.empty());
  EXPECT_FALSE(s.exit_code);

  v = connected_view();  // in the lobby
  s = d.on_view(v);
  // The first connected view yields the join and nothing more. The text and the file wait, since
  // the view is still in the lobby and they would land in the wrong channel.
  ASSERT_EQ(s.post, (std::vector<Request>{{Request::Kind::JoinByName, "Штаб"}}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0], json::parse(R"({"event":"command","command":"join","name":"Штаб"})"));
  EXPECT_TRUE(d.on_view(v).post.empty());  // asked once
  // The code a run would end with follows the progress: connected but not yet in the planned
  // channel is a failed join, and further down, once the channel is reached, the same call gives
  // an unfinished plan.
  EXPECT_EQ(d.final_code(), talcli::kExitJoinFailed);

  // No answer to the join is delivered as such. The driver finds out from the view, where the
  // current channel now has the planned name, and releases the rest of the plan.
  v.current_channel = 2;
  s = d.on_view(v);
  EXPECT_EQ(s.post, (std::vector<Request>{{Request::Kind::Say, "привет"}, {Request::Kind::SendFile, "/tmp/a.png"}}));
  EXPECT_TRUE(d.on_view(v).post.empty());  // said once
  // Posted is not carried out: the text must come back, the file be announced.
  EXPECT_EQ(d.final_code(), talcli::kExitPlanUnfinished);
  v.lines.push_back(line("Вася", "привет", 11));
  // The plan has the path /tmp/a.png and the announced line just the name a.png, so the match goes
  // by the last part of the path.
  v.lines.push_back(file_line("Вася", "a.png", 12));
  EXPECT_FALSE(d.on_view(v).exit_code);  // no end of input: the run goes on
  EXPECT_EQ(d.final_code(), talcli::kExitOk);

  // Lost and back (the core returns to the channel itself): nothing again, no exit.
  v.status = state::ConnStatus::reconnecting("повтор через 1 с");
  s = d.on_view(v);
  EXPECT_FALSE(s.exit_code);
  EXPECT_TRUE(s.post.empty());
  v.status = state::ConnStatus::connected();
  EXPECT_TRUE(d.on_view(v).post.empty());
}

TEST(Driver, WithoutJoinSaysInTheLobbyAndTokenGoesFirst) {
  talcli::Driver d({std::nullopt, "эй", std::nullopt, true});
  talcli::View v = connected_view();
  auto s = d.on_view(v);
  // The login has to be posted before the text, and both come from one view: without a planned
  // join the lobby is already the right place.
  EXPECT_EQ(posted(s), (std::vector<Request::Kind>{Request::Kind::LoginWithToken, Request::Kind::Say}));
  EXPECT_EQ(s.events[0], json::parse(R"({"event":"command","command":"login_with_token"})"));
  EXPECT_EQ(d.final_code(), talcli::kExitPlanUnfinished);
  v.lines.push_back(line("Вася", "эй", 11));
  d.on_view(v);
  EXPECT_EQ(d.final_code(), talcli::kExitOk);

  // The token itself reaches only the command.
  EXPECT_EQ(talcli::to_command(s.post[0], "tok-123"), net::NetCommand(net::cmd::LoginWithToken{"tok-123"}));
}

TEST(Driver, RequestsBecomeTheCommandsOfTheUserInterface) {
  struct Case {
    Request request;
    net::NetCommand command;
  };
  const Case cases[] = {
      {{Request::Kind::JoinByName, "Штаб"}, net::cmd::JoinChannelByName{"Штаб", std::nullopt}},
      {{Request::Kind::Say, "привет 👋"}, net::cmd::SendText{"привет 👋"}},
      {{Request::Kind::SendFile, "/tmp/схема.png"}, net::cmd::UploadFile{"/tmp/схема.png", ""}},
      {{Request::Kind::UploadMap, "/tmp/карта 2.png"}, net::cmd::UploadMap{"/tmp/карта 2.png"}},
      {{Request::Kind::ToggleMute, ""}, net::cmd::ToggleMute{}},
      {{Request::Kind::ToggleDeafen, ""}, net::cmd::ToggleDeafen{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.text);
    // A token is passed with these kinds as well, and the expected commands show that it must not
    // turn up in them.
    EXPECT_EQ(talcli::to_command(c.request, "unused-token"), c.command);
  }
}

TEST(Driver, ConnectionFailuresEndTheRun) {
  struct Case {
    const char* name;
    std::vector<state::ConnStatus> statuses;
    std::optional<int> exit;
    const char* text;
  };
  // Reconnecting is judged by what came before: it ends the run when no connection was ever made,
  // but after a connected view it is left to the core and brings neither exit nor event. Failed
  // ends the run in both positions. The first row has no text of its own and must get a general
  // one.
  const Case cases[] = {
      {"refused without a text", {state::ConnStatus::failed("")}, talcli::kExitConnectionFailed, "сервер отказал в соединении"},
      {"first attempt failed", {state::ConnStatus::connecting(), state::ConnStatus::reconnecting("повтор через 1 с")}, talcli::kExitConnectionFailed,
       "не удалось подключиться к серверу"},
      {"refused at login", {state::ConnStatus::connecting(), state::ConnStatus::failed("вход отклонён: занят")}, talcli::kExitConnectionFailed,
       "вход отклонён: занят"},
      {"kicked later", {state::ConnStatus::connected(), state::ConnStatus::failed("вас исключили")}, talcli::kExitConnectionFailed, "вас исключили"},
      {"lost later", {state::ConnStatus::connected(), state::ConnStatus::reconnecting("x")}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talcli::Driver d({});
    talcli::Step last;
    for (const auto& st : c.statuses) {
      // Even the views that are not connected carry channels and a current channel here, so the
      // outcome can depend on the status alone.
      talcli::View v = connected_view();
      v.status = st;
      // Earlier steps are overwritten, so what is checked is the reaction to the last status of
      // the row.
      last = d.on_view(v);
    }
    EXPECT_EQ(last.exit_code, c.exit);
    if (!c.exit) { EXPECT_TRUE(last.events.empty()); }
    if (c.text) {
      ASSERT_FALSE(last.events.empty());
      EXPECT_EQ(last.events.back()["event"], "error");
      EXPECT_EQ(last.events.back()["text"], c.text);
      if (c.statuses.back().kind() == state::ConnStatus::Kind::Reconnecting) {
        EXPECT_EQ(last.events.back()["status_text"], "повтор через 1 с");  // the loop's own words go along
      }
    }
  }
}

TEST(Driver, AFailedFirstAttemptSaysWhy) {
  const char* reasons[] = {"не удалось подключиться: Connection refused", "не удалось подключиться: Host not found (authoritative)",
                           "сервер не отвечает (таймаут подключения)"};
  for (const char* reason : reasons) {
    SCOPED_TRACE(reason);
    talcli::Driver d({});
    talcli::View v;
    v.status = state::ConnStatus::connecting();
    d.on_view(v);
    // The reason arrives by a call of its own before the view that shows the reconnecting status.
    // The driver has to keep it until then, because the status text speaks of the next try and not
    // of the cause.
    d.on_session_lost(reason);
    v.status = state::ConnStatus::reconnecting("повтор через 1 с");
    auto s = d.on_view(v);
    EXPECT_EQ(s.exit_code, talcli::kExitConnectionFailed);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0]["text"], std::string("не удалось подключиться к серверу: ") + reason);
    EXPECT_EQ(s.events[0]["reason"], reason);
    EXPECT_EQ(s.events[0]["status_text"], "повтор через 1 с");
  }
}

// Standard input at its end without --seconds: the run ends once the plan
// is carried out, and not before.
TEST(Driver, EndOfInputWaitsForThePlan) {
  {
    SCOPED_TRACE("nothing planned: the login still is");
    talcli::Driver d({});
    // The end of input does not finish the run by itself: the login counts as part of the plan
    // even when nothing else was asked for. The connected view below completes it and brings the
    // exit.
    EXPECT_FALSE(d.on_input_end().exit_code);
    EXPECT_TRUE(d.pending().connection);
    EXPECT_EQ(d.final_code(), talcli::kExitConnectionFailed);
    auto s = d.on_view(connected_view());
    EXPECT_EQ(s.exit_code, talcli::kExitOk);
  }
  {
    SCOPED_TRACE("never logged in: the patience ends it with 1, naming the connection");
    talcli::Driver d({});
    talcli::View v;
    v.status = state::ConnStatus::connecting();
    d.on_view(v);
    EXPECT_FALSE(d.on_input_end().exit_code);
    // Once the waiting is given up the step must carry an exit code, and its event names what was
    // still open.
    auto s = d.on_patience_over();
    EXPECT_EQ(s.exit_code, talcli::kExitConnectionFailed);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0]["text"], "не дождался: соединения");
  }
  {
    SCOPED_TRACE("a planned join that never got a connection is a connection failure");
    talcli::Driver d({"Штаб", std::nullopt, std::nullopt, false});
    // The missing connection outranks the open join in the exit code. Once connected, the same
    // open join gives kExitJoinFailed, as the last block of this test shows.
    EXPECT_EQ(d.final_code(), talcli::kExitConnectionFailed);
    EXPECT_EQ(d.on_input("/quit").exit_code, talcli::kExitConnectionFailed);
  }
  {
    SCOPED_TRACE("join, say and file");
    talcli::Driver d({"Штаб", "привет", "/tmp/отчёт.pdf", false});
    // From here the driver knows that no more input comes, so the view that completes the plan
    // must itself return the exit code.
    EXPECT_FALSE(d.on_input_end().exit_code);
    EXPECT_TRUE(d.pending().connection);
    talcli::View v = connected_view();
    // This line is in the view before the text is posted. The driver has to remember what was
    // there at that moment, or it would take the old «привет» for its own text coming back.
    v.lines.push_back(line("Вася", "привет", 5));  // an older line with the same text
    EXPECT_FALSE(d.on_view(v).exit_code);
    EXPECT_TRUE(d.pending().join);
    v.current_channel = 2;
    auto s = d.on_view(v);
    EXPECT_EQ(posted(s), (std::vector<Request::Kind>{Request::Kind::Say, Request::Kind::SendFile}));
    EXPECT_FALSE(s.exit_code);
    EXPECT_FALSE(d.on_view(v).exit_code) << "the older line does not count";
    // The nick differs from that of the file lines below and the line still counts: a new line
    // with the planned text is enough, whoever is named as its sender.
    v.lines.push_back(line("Петя", "привет", 11));  // the text came back
    EXPECT_FALSE(d.on_view(v).exit_code);
    EXPECT_TRUE(d.pending().file);
    // A file announced under another name must leave the plan open; the next line has the right
    // name and ends the run.
    v.lines.push_back(file_line("Вася", "другой.pdf", 12));
    EXPECT_FALSE(d.on_view(v).exit_code);
    v.lines.push_back(file_line("Вася", "отчёт.pdf", 13));
    EXPECT_EQ(d.on_view(v).exit_code, talcli::kExitOk);
    EXPECT_FALSE(d.pending().any());
  }
  {
    SCOPED_TRACE("the upload is refused");
    talcli::Driver d({std::nullopt, std::nullopt, "/tmp/big.bin", false});
    talcli::View v = connected_view();
    EXPECT_EQ(posted(d.on_view(v)), (std::vector<Request::Kind>{Request::Kind::SendFile}));
    EXPECT_FALSE(d.on_input_end().exit_code);
    // A refused upload comes as a system line in the chat and not through a call of its own. The
    // driver has to recognise it, or the run would wait for an announcement that cannot come.
    v.lines.push_back(state::share_line(state::ChatLine::system_line("Файл не отправлен: слишком большой")));
    auto s = d.on_view(v);
    EXPECT_EQ(s.exit_code, talcli::kExitPlanUnfinished);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0], (json{{"event", "error"}, {"text", "Файл не отправлен: слишком большой"}}));
  }
  {
    SCOPED_TRACE("the patience runs out");
    talcli::Driver d({"Штаб", "привет", std::nullopt, false});
    d.on_view(connected_view());
    EXPECT_FALSE(d.on_input_end().exit_code);
    auto s = d.on_patience_over();
    // Two steps are open, the join and the text that waited for it. The code is that of the
    // earlier one, while the event lists both in the order of the plan.
    EXPECT_EQ(s.exit_code, talcli::kExitJoinFailed);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0]["text"], "не дождался: входа в канал «Штаб», ответа сервера на текст");
  }
}

TEST(Driver, JoinDeniedEndsAPlannedJoin) {
  talcli::Driver d({"Тайная", std::nullopt, std::nullopt, false});
  d.on_view(connected_view());
  // The refusal ends the run at once, although the end of input was not signalled: the planned
  // channel can no longer be reached. The refusal itself is the first event.
  auto s = d.on_join_denied(0, "нет такого канала");
  EXPECT_EQ(s.exit_code, talcli::kExitJoinFailed);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0], json::parse(R"({"event":"join_denied","channel_id":0,"reason":"нет такого канала"})"));

  // A refused join typed by hand only reports.
  talcli::Driver free({});
  free.on_view(connected_view());
  // Without a planned join the same call must leave the run going, since the user may type another
  // channel.
  EXPECT_FALSE(free.on_join_denied(3, "пароль").exit_code);
}

Request dm(std::uint64_t to, std::string text) {
  Request r{Request::Kind::SendDm, std::move(text)};
  // `target` is a number whose meaning depends on the kind: the account for a direct message, the
  // poll's timestamp in `vote`, and the file id in the download rows below.
  r.target = to;
  return r;
}
Request vote(std::uint64_t ts, std::uint8_t option) {
  Request r{Request::Kind::PollVote, {}};
  r.target = ts;
  r.option = option;
  return r;
}

TEST(Driver, DmAndVoteBecomeTheirCommands) {
  EXPECT_EQ(talcli::to_command(dm(7, "x"), ""), (net::NetCommand{net::cmd::SendDm{"x", std::nullopt, 7}}));
  // 255 is the largest value an option of one byte can hold, and it has to pass unchanged.
  EXPECT_EQ(talcli::to_command(vote(9, 255), ""), (net::NetCommand{net::cmd::PollVote{9, 255}}));
}

TEST(Driver, InputLines) {
  struct Case {
    const char* line;
    bool connected;
    std::vector<Request> post;
    const char* error;  // the error event's text, or null
    bool quits;
  };
  // Number limits are tested from both sides. 18446744073709551615 is the largest 64-bit value and
  // is accepted as a file id, while one more is refused. Option 256 is refused too, since it would
  // become 0 in one byte. A leading double slash sends the text with one slash, and the \r of a
  // CRLF line is cut off.
  const Case cases[] = {
      {"привет всем", true, {{Request::Kind::Say, "привет всем"}}, nullptr, false},
      {"//me машет\r", true, {{Request::Kind::Say, "/me машет"}}, nullptr, false},
      {"/join Штаб 2", true, {{Request::Kind::JoinByName, "Штаб 2"}}, nullptr, false},
      {"/send-file /tmp/a b.txt", true, {{Request::Kind::SendFile, "/tmp/a b.txt"}}, nullptr, false},
      {"/upload-map /tmp/схема 1.png", true, {{Request::Kind::UploadMap, "/tmp/схема 1.png"}}, nullptr, false},
      {"/upload-map", true, {}, "неизвестная команда «/upload-map»", false},
      {"/upload-map /tmp/a.png", false, {}, "нет соединения — команда не отправлена", false},
      {"/mute", false, {{Request::Kind::ToggleMute, ""}}, nullptr, false},  // the loop serves it offline too
      {"/deafen", true, {{Request::Kind::ToggleDeafen, ""}}, nullptr, false},
      {"/download 5012 /tmp/out dir/a.wav", true, {{Request::Kind::Download, "/tmp/out dir/a.wav", 5012}}, nullptr, false},
      {"/download 18446744073709551615 x", true, {{Request::Kind::Download, "x", 18446744073709551615ull}}, nullptr, false},
      {"/download 5012", true, {}, "нужно: /download ID PATH (ID — число)", false},
      {"/download x5 /tmp/a", true, {}, "нужно: /download ID PATH (ID — число)", false},
      {"/download 18446744073709551616 /tmp/a", true, {}, "нужно: /download ID PATH (ID — число)", false},
      {"/download 7 /tmp/a", false, {}, "нет соединения — команда не отправлена", false},
      {"/join", true, {}, "неизвестная команда «/join»", false},
      {"/kick 5", true, {}, "неизвестная команда «/kick»", false},
      {"привет", false, {}, "нет соединения — команда не отправлена", false},
      {"", true, {}, nullptr, false},
      {"/quit", true, {}, nullptr, true},
      {"/dm 50102 привет там", true, {dm(50102, "привет там")}, nullptr, false},
      {"/dm 50102", true, {}, "использование: /dm АККАУНТ ТЕКСТ", false},
      {"/dm 50102    ", true, {}, "использование: /dm АККАУНТ ТЕКСТ", false},
      {"/dm вася привет", true, {}, "использование: /dm АККАУНТ ТЕКСТ", false},
      {"/dm 5 привет", false, {}, "нет соединения — команда не отправлена", false},
      {"/vote 1705000000001 2", true, {vote(1705000000001, 2)}, nullptr, false},
      {"/vote 1705000000001 255", true, {vote(1705000000001, 255)}, nullptr, false},
      {"/vote 1705000000001 256", true, {}, "использование: /vote МЕТКА НОМЕР", false},
      {"/vote 17x 1", true, {}, "использование: /vote МЕТКА НОМЕР", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    talcli::Driver d({});
    // A driver that has seen no view counts as offline. Rows with `connected` false therefore get
    // the refusal for what needs the server, while `/mute` still goes through.
    if (c.connected) d.on_view(connected_view());
    auto s = d.on_input(c.line);
    EXPECT_EQ(s.post, c.post);
    // Just the presence of an exit code is compared; which one it is belongs to the tests above.
    EXPECT_EQ(s.exit_code.has_value(), c.quits);
    if (c.error) {
      ASSERT_EQ(s.events.size(), 1u);
      EXPECT_EQ(s.events[0], (json{{"event", "error"}, {"text", c.error}}));
    } else if (c.post.empty()) {
      // This branch covers the empty line and `/quit`, which must stay silent. Rows that post a
      // request are not checked for events.
      EXPECT_TRUE(s.events.empty());
    }
  }
}

}  // namespace
