// The wiredump binary, end to end: hex lines to JSON lines and back, and the
// refusals. Byte strings come from the protocol's worked examples where there
// is one; the others are written out field by field from the encoding rules
// (varint forms, u64 lengths, option and bool bytes), with the field named.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace {

using wiredump_test::join_lines;
using wiredump_test::run_wiredump;

// Gives 2 * n digits for n bytes that count from 00 to fa and start again. The period of 251
// shares no factor with a power of two, so a block of, say, 256 or 4096 bytes that is lost or
// repeated changes the text.
std::string repeat_hex(std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned b = static_cast<unsigned>(i % 251);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Gives `count` consecutive bytes as hex: from 0xa0, 32 bytes run from a0 to bf.
std::string seq_hex(unsigned from, unsigned count) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    // The mask wraps the count after ff to 00 and keeps both digit indexes below 16.
    const unsigned b = (from + i) & 0xFF;
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// One message in both forms. An empty `canonical` means that the encoder must give back `hex`
// itself, so it is set only where the decoder accepts more than the encoder writes.
struct Case {
  std::string what;
  std::string hex;   // decoder input
  std::string json;  // expected decoder output, exactly
  std::string canonical = {};  // encoder output for `json` when it differs from `hex`
};

// Integers up to 250 take one byte; FB leads two bytes, FC four and FD eight, all little-endian.
// So 300 is fb 2c01, 70000 is fc 70110100 and 1700000000000 is fd 0068e5cf8b010000. A value of 251
// no longer fits the single byte and becomes fb fb00. A u8 field is a raw byte without these
// forms, as in the PollVote option ff.
std::vector<Case> control_cases() {
  // 49,152 is 0xC000, so the length in front of the data is fb 00c0.
  const std::string avatar_data = repeat_hex(49'152);
  // More than 65,535 bytes, so the length needs the four-byte FC form; the same 70000 stands in
  // the `total` field.
  const std::string file_data = repeat_hex(70'000);
  // Runs from 40 to 7f. Its length, 64, is also written 40, so the encoded message holds that byte
  // twice in a row: once as the length and once as data.
  const std::string signature = seq_hex(0x40, 64);
  // The strings of a row are split by field, the tag first. A byte vector carries its length, as
  // in ClientUpdateSignature, while a fixed array such as the secret of UdpSecret follows its tag
  // directly. Text is measured in bytes, not characters: the Cyrillic word in Notice has six
  // letters but, with the space and the emoji, a length of 0x11, or 17.
  return {
      {"unit variant Ping", "11", R"({"tag":17,"name":"Ping","fields":{}})"},
      {"tag in the longer form FB 11 00", "fb1100", R"({"tag":17,"name":"Ping","fields":{}})", "11"},
      {"upper-case hex is read", "FB1100", R"({"tag":17,"name":"Ping","fields":{}})", "11"},
      {"line saved with CR LF", "11\r", R"({"tag":17,"name":"Ping","fields":{}})", "11"},
      {"unit variant RequestDmList", "52", R"({"tag":82,"name":"RequestDmList","fields":{}})"},
      {"SetStatus Busy", "0802", R"({"tag":8,"name":"SetStatus","fields":{"status":"Busy"}})"},
      {"JoinChannel 300, no password", "01fb2c0100",
       R"({"tag":1,"name":"JoinChannel","fields":{"channel_id":300,"password":null}})"},
      {"Login, version 31, 16-byte token, no admin password",
       "00" "1f" "03616263" "000102030405060708090a0b0c0d0e0f" "00",
       R"({"tag":0,"name":"Login","fields":{"protocol_version":31,"nickname":"abc",)"
       R"("client_udp_token":"000102030405060708090a0b0c0d0e0f","admin_pass":null}})"},
      {"MediaOverTcp with an empty vector", "2600", R"({"tag":38,"name":"MediaOverTcp","fields":""})"},
      {"non-UTF-8 bytes in a byte vector are fine", "2602c328",
       R"({"tag":38,"name":"MediaOverTcp","fields":"c328"})"},
      {"ClientUpdateSignature, 64 bytes", "28" "40" + signature,
       R"({"tag":40,"name":"ClientUpdateSignature","fields":")" + signature + R"("})"},
      {"SendDm without image", "50" "05" "03616263" "00",
       R"({"tag":80,"name":"SendDm","fields":{"to":5,"body":"abc","image":null}})"},
      {"SendDm with a three-byte image", "50" "05" "03616263" "01" "03010203",
       R"({"tag":80,"name":"SendDm","fields":{"to":5,"body":"abc","image":"010203"}})"},
      {"React with an emoji and an 8-byte time stamp", "57" "07" "fd0068e5cf8b010000" "04f09f918d" "01",
       R"({"tag":87,"name":"React","fields":{"channel_id":7,"msg_ts":1700000000000,"emoji":"👍","on":true}})"},
      {"PollVote, option a raw byte", "62" "fb2c01" "fd0068e5cf8b010000" "ff",
       R"({"tag":98,"name":"PollVote","fields":{"channel_id":300,"poll_ts":1700000000000,"option":255}})"},
      {"CreateRoom", "6e" "04" "03616263" "01" "01" "fba005",
       R"({"tag":110,"name":"CreateRoom","fields":{"parent":4,"name":"abc","voice":true,"temp":true,"ttl_min":1440}})"},
      {"UdpSecret, a fixed 32-byte array", "85" + seq_hex(0, 32),
       R"({"tag":133,"name":"UdpSecret","fields":{"secret":")" + seq_hex(0, 32) + R"("}})"},
      {"ChannelMediaKey", "87" "09" + seq_hex(0xa0, 32) + "01",
       R"({"tag":135,"name":"ChannelMediaKey","fields":{"channel_id":9,"key":")" + seq_hex(0xa0, 32) +
           R"(","exclusive":true}})"},
      {"Notice in Cyrillic with an emoji", "1a" "11" "d09fd180d0b8d0b2d0b5d182" "20" "f09f918b",
       R"({"tag":26,"name":"Notice","fields":{"text":"Привет 👋"}})"},
      // UserInfo: user_id 70000 (FC form), nickname "Вася", channel 3, speaking,
      // status Away, has_avatar, avatar_ver 251 (FB form), role "Медик", freq 10.
      {"UserListUpdate: sequence of records with an enum and an optional text",
       "14" "03" "01"
       "fc70110100" "08d092d0b0d181d18f" "03" "01" "00" "00" "01" "00" "01" "fbfb00" "00"
       "01" "0ad09cd0b5d0b4d0b8d0ba" "0a",
       R"({"tag":20,"name":"UserListUpdate","fields":{"channel_id":3,"users":[{"user_id":70000,)"
       R"("nickname":"Вася","channel_id":3,"speaking":true,"muted":false,"is_admin":false,"status":"Away",)"
       R"("server_muted":false,"has_avatar":true,"avatar_ver":251,"is_commander":false,"role":"Медик","freq":10}]}})"},
      // MsgMeta: two ReactionCount tuples, comment_count 300.
      {"MsgMetaUpdate: nested record holding tuples", "58" "07" "05" "02" "04f09f9880" "02" "01" "026f6b" "01" "00"
       "fb2c01",
       R"({"tag":88,"name":"MsgMetaUpdate","fields":{"channel_id":7,"msg_ts":5,"meta":{"reactions":)"
       R"([["😀",2,true],["ok",1,false]],"comment_count":300}}})"},
      {"RosterAccounts: sequence of std::tuple pairs", "73" "01" "01" "05" "fc70110100",
       R"({"tag":115,"name":"RosterAccounts","fields":{"channel_id":1,"pairs":[[5,70000]]}})"},
      // Two HistLines: one quoting (option byte 1 and a ReplyTo), one empty body, no reply.
      {"ChatHistory: records with an optional nested record", "45" "02" "02"
       "0161" "026869" "01" "01" "0162" "02796f"
       "0163" "00" "00" "00",
       R"({"tag":69,"name":"ChatHistory","fields":{"channel_id":2,"lines":[{"nick":"a","body":"hi","ts":1,)"
       R"("reply":{"nick":"b","snippet":"yo"}},{"nick":"c","body":"","ts":0,"reply":null}]}})"},
      // ProxyCfg: kind 1, host "p.example", port 1080, empty login and password,
      // sharing 2, two apps, reserved 0.
      {"SetChannelProxy: present optional record with a text sequence", "74" "09" "01"
       "01" "09702e6578616d706c65" "fb3804" "00" "00" "02" "02" "0c6f72672e74656c656772616d" "0867616d652e657865" "00",
       R"({"tag":116,"name":"SetChannelProxy","fields":{"channel_id":9,"cfg":{"kind":1,"host":"p.example",)"
       R"("port":1080,"login":"","password":"","sharing":2,"apps":["org.telegram","game.exe"],"reserved":0}}})"},
      {"PollState: Cyrillic options, u32 sequence, present optional u8", "64" "01" "02" "013f" "02" "04d0b4d0b0"
       "06d0bdd0b5d182" "02" "03" "fc70110100" "01" "01" "0178" "00",
       R"({"tag":100,"name":"PollState","fields":{"channel_id":1,"poll_ts":2,"question":"?","options":["да","нет"],)"
       R"("counts":[3,70000],"my_vote":1,"author":"x","closed":false}})"},
      {"AvatarChunk: a full 49,152-byte piece", "09" "02" "00" "01" "fb00c0" + avatar_data,
       R"({"tag":9,"name":"AvatarChunk","fields":{"kind":"Gif","seq":0,"last":true,"data":")" + avatar_data +
           R"("}})"},
      {"FilePiece: 70,000 bytes, u64 maximum hash", "1e" "01" "00" "01" "fc70110100" "fdffffffffffffffff"
       "fc70110100" + file_data,
       R"({"tag":30,"name":"FilePiece","fields":{"file_id":1,"seq":0,"last":true,"total":70000,)"
       R"("hash":18446744073709551615,"data":")" + file_data + R"("}})"},
  };
}

std::vector<Case> media_cases() {
  // A voice or shared-sound packet that ends after `opus` is read with send_ms 0, and encoding it
  // again adds that 0 as a last byte, hence the `canonical` strings. One more byte makes it the
  // current form: 07 is send_ms 7. VoiceHello comes to 20 bytes as 1 for the tag, 3 for session
  // 300 and 16 for the token.
  return {
      {"VoiceHello, session 300 (20 bytes)", "00" "fb2c01" "00112233445566778899aabbccddeeff",
       R"({"tag":0,"name":"VoiceHello","fields":{"session_id":300,"token":"00112233445566778899aabbccddeeff"}})"},
      {"VoicePacket, current form", "01" "05" "02" "03" "03aabbcc" "fbe803",
       R"({"tag":1,"name":"VoicePacket","fields":{"user_id":5,"channel_id":2,"seq":3,"opus":"aabbcc","send_ms":1000}})"},
      {"voice in the older form gains send_ms 0", "01" "05" "02" "03" "03aabbcc",
       R"({"tag":1,"name":"VoicePacket","fields":{"user_id":5,"channel_id":2,"seq":3,"opus":"aabbcc","send_ms":0}})",
       "01" "05" "02" "03" "03aabbcc" "00"},
      {"shared sound in the older form keeps index 3", "03" "05" "02" "03" "03aabbcc",
       R"({"tag":3,"name":"AppAudioPacket","fields":{"user_id":5,"channel_id":2,"seq":3,"opus":"aabbcc","send_ms":0}})",
       "03" "05" "02" "03" "03aabbcc" "00"},
      {"older form plus one byte reads as the current form", "01" "05" "02" "03" "03aabbcc" "07",
       R"({"tag":1,"name":"VoicePacket","fields":{"user_id":5,"channel_id":2,"seq":3,"opus":"aabbcc","send_ms":7}})"},
      {"VideoPacket with both enumerations", "02" "01" "02" "01" "02" "01" "5a" "07" "00" "02" "02dead",
       R"({"tag":2,"name":"VideoPacket","fields":{"user_id":1,"channel_id":2,"kind":"Screen","codec":"Hevc",)"
       R"("key":true,"rot":90,"frame_seq":7,"frag_index":0,"frag_count":2,"data":"dead"}})"},
      {"VoiceHelloV2", "04" "01" "fc70110100" "ffffffffffffffffffffffffffffffff",
       R"({"tag":4,"name":"VoiceHelloV2","fields":{"session_id":1,"counter":70000,"mac":"ffffffffffffffffffffffffffffffff"}})"},
  };
}

// Sends all cases through one decoding and one encoding run and matches them by position, which
// works because each input line gives exactly one output line. The JSON is compared as text, so
// the order of keys and the spacing count too.
void check_both_directions(const std::vector<Case>& cases, const std::vector<std::string>& mode) {
  std::vector<std::string> hex_in, json_in;
  for (const auto& c : cases) {
    hex_in.push_back(c.hex);
    json_in.push_back(c.json);
  }
  auto decode_args = mode;
  auto encode_args = mode;
  // `mode` holds the options shared by both directions; decoding is what the tool does without
  // --encode.
  encode_args.insert(encode_args.begin(), "--encode");

  const auto decoded = run_wiredump(decode_args, join_lines(hex_in));
  const auto encoded = run_wiredump(encode_args, join_lines(json_in));
  ASSERT_EQ(decoded.exit_code, 0);
  ASSERT_EQ(encoded.exit_code, 0);
  // The counts are asserted before the loop, which would otherwise read past the end of a shorter
  // output.
  ASSERT_EQ(decoded.lines.size(), cases.size());
  ASSERT_EQ(encoded.lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decoded.lines[i], c.json);
    // For example "fb1100" must decode to Ping, but Ping must encode to the shorter "11".
    std::string expected_hex = c.canonical.empty() ? c.hex : c.canonical;
    EXPECT_EQ(encoded.lines[i], expected_hex);
  }
}

// No option selects the control stream.
TEST(Wiredump, ControlMessagesBothDirections) { check_both_directions(control_cases(), {}); }

TEST(Wiredump, MediaDatagramsBothDirections) { check_both_directions(media_cases(), {"--media"}); }

// A line the decoder must refuse. Bytes that are hex but no message give an error with a kind; a
// line that is not hex gives a fixed object without one.
struct Refusal {
  std::string what;
  std::string hex;
  std::string kind;        // expected error_kind; empty: the "not hex" line
  std::string exact = {};  // exact displayed text where the protocol fixes it
};

// `good_hex` follows the refusals and must decode to `good_json`: the stream
// stays in step.
void check_refusals(const std::vector<Refusal>& cases, const std::vector<std::string>& mode,
                    const std::string& good_hex, const std::string& good_json, std::set<std::string>* kinds_seen) {
  // Refusals and the good line go through the same process, so a fault that left something behind
  // would spoil a later line.
  std::vector<std::string> in;
  for (const auto& c : cases) in.push_back(c.hex);
  in.push_back(good_hex);
  const auto out = run_wiredump(mode, join_lines(in));
  // Refused lines do not make the run fail: the exit code stays 0 and the error stands in the
  // output line.
  ASSERT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.lines.size(), in.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    // With exceptions switched off, text that is not JSON gives a discarded value, which is no
    // object, so the next check fails with the line shown instead of throwing.
    const auto j = nlohmann::json::parse(out.lines[i], nullptr, false);
    ASSERT_TRUE(j.is_object()) << out.lines[i];
    if (c.kind.empty()) {
      // Checked as a whole line. The row ends here, as there is no error_kind to look at and
      // nothing to add to kinds_seen.
      EXPECT_EQ(out.lines[i], R"({"error":"not hex"})");
      continue;
    }
    ASSERT_EQ(j.size(), 2u) << out.lines[i];
    // `contains` has to come first: j is const, and the [] of a const object must not be used with
    // a key that is absent.
    ASSERT_TRUE(j.contains("error") && j["error"].is_string()) << out.lines[i];
    ASSERT_TRUE(j.contains("error_kind") && j["error_kind"].is_string()) << out.lines[i];
    EXPECT_EQ(j["error_kind"], c.kind);
    const std::string error = j["error"];
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(error.rfind("ошибка десериализации: ", 0), 0u) << error;
    if (!c.exact.empty()) {
      EXPECT_EQ(error, c.exact);
    }
    // Records the kind the row expects, not the one the tool printed; the comparison above ties
    // the two together. A null pointer means the caller does not collect kinds.
    if (kinds_seen) kinds_seen->insert(c.kind);
  }
  EXPECT_EQ(out.lines.back(), good_json);
}

TEST(Wiredump, RefusesEveryFaultKind) {
  // A claimed length of 2,000,000 (fc 80841e00) ends differently by type: a byte vector runs out
  // of input, a text exceeds the budget. The width of a marker counts, not the value behind it: fc
  // 1f000000 is only 31, yet is refused for a u16. Tag 136 and UserStatus 3 are each the first
  // index past the last valid one. In the cut Cyrillic text all three announced bytes are present,
  // so the fault is the UTF-8 and not the length.
  const std::vector<Refusal> cases = {
      {"empty input", "", "input ended early"},
      {"LoginOk ending inside voice_key", "12" "01" "02" "0011223344", "input ended early"},
      {"byte vector longer than the input", "26" "fc80841e00", "input ended early"},
      {"text claiming 2,000,000 bytes", "1a" "fc80841e00", "budget exceeded"},
      {"FC marker for the u16 protocol_version", "00" "fc1f000000", "integer marker too wide"},
      {"FE as a tag", "fe", "integer marker too wide"},
      {"FF in a u64 field", "0a" "ff", "integer marker too wide"},
      {"tag 136", "88", "variant index out of range",
       "ошибка десериализации: invalid value: integer `136`, expected variant index 0 <= i < 136"},
      {"UserStatus index 3", "0803", "variant index out of range",
       "ошибка десериализации: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"JoinChannel password option byte 2", "01" "fb2c01" "02", "option byte not 0 or 1"},
      {"PollState my_vote option byte 2", "64" "01" "02" "00" "00" "00" "02", "option byte not 0 or 1"},
      {"SetSpeaking bool byte 2", "0602", "bool byte not 0 or 1"},
      {"ChatHistoryOlder has_more byte 2", "60" "01" "02" "00" "02", "bool byte not 0 or 1"},
      {"text with a broken sequence", "1a" "02" "c328", "invalid UTF-8"},
      {"Cyrillic text cut inside a character", "1a" "03" "d092d0", "invalid UTF-8"},
      {"letters that are not hex", "zz", ""},
      {"odd number of digits", "abc", ""},
      {"trailing space", "11 ", ""},
      {"0x prefix", "0x11", ""},
  };
  std::set<std::string> kinds;
  check_refusals(cases, {}, "11", R"({"tag":17,"name":"Ping","fields":{}})", &kinds);
  // The sets must be equal, so the test fails if the table loses its last row of some kind or
  // gains a kind not listed here. Rows that are not hex add nothing.
  EXPECT_EQ(kinds, (std::set<std::string>{"input ended early", "budget exceeded", "integer marker too wide",
                                           "variant index out of range", "option byte not 0 or 1",
                                           "bool byte not 0 or 1", "invalid UTF-8"}));
}

TEST(Wiredump, RefusesBadMediaDatagrams) {
  // The counter of the short VoiceHelloV2 has an FC marker, which needs four bytes, but only two
  // follow. In the row for the key byte, the bytes after the tag are user 1, channel 2, kind 0,
  // codec 1 and then the key, 02. VideoKind has two values and VideoCodec three, so their first
  // bad indexes are 2 and 3.
  const std::vector<Refusal> cases = {
      {"empty datagram", "", "input ended early"},
      {"MediaPacket index 5", "05", "variant index out of range",
       "ошибка десериализации: invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"VoiceHelloV2 cut short: the current form's fault", "04" "01" "fc7011", "input ended early"},
      {"VideoPacket key byte 2", "02" "01" "02" "00" "01" "02", "bool byte not 0 or 1"},
      {"VideoKind index 2", "02" "01" "02" "02", "variant index out of range",
       "ошибка десериализации: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"VideoCodec index 3", "02" "01" "02" "00" "03", "variant index out of range",
       "ошибка десериализации: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"not hex", "g0", ""},
  };
  // The closing line is a VoiceHello for session 5. The kinds are not collected, because this
  // table does not cover them all.
  check_refusals(cases, {"--media"}, "00" "05" "00000000000000000000000000000000",
                 R"({"tag":0,"name":"VoiceHello","fields":{"session_id":5,"token":"00000000000000000000000000000000"}})",
                 nullptr);
}

// A JSON line the encoder must refuse. Only a part of the message is compared, so the wording
// around it may change.
struct BadJson {
  std::string what;
  std::string line;
  std::string fragment;  // part of the error text that names the problem
};

// The counterpart of check_refusals for --encode: bad lines first, one good line last, all in a
// single run that must still exit with 0.
void check_encode_errors(const std::vector<BadJson>& cases, const std::vector<std::string>& mode,
                         const std::string& good_json, const std::string& good_hex) {
  std::vector<std::string> in;
  for (const auto& c : cases) in.push_back(c.line);
  in.push_back(good_json);
  auto args = mode;
  args.insert(args.begin(), "--encode");
  const auto out = run_wiredump(args, join_lines(in));
  ASSERT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.lines.size(), in.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto j = nlohmann::json::parse(out.lines[i], nullptr, false);
    ASSERT_TRUE(j.is_object()) << out.lines[i];
    // Encoding errors have the single member "error"; the error_kind of the decoding direction
    // must not appear here.
    ASSERT_EQ(j.size(), 1u) << out.lines[i];
    ASSERT_TRUE(j.contains("error") && j["error"].is_string()) << out.lines[i];
    EXPECT_NE(j["error"].get<std::string>().find(cases[i].fragment), std::string::npos) << out.lines[i];
  }
  // The good line must still be encoded after all the refusals before it.
  EXPECT_EQ(out.lines.back(), good_hex);
}

TEST(Wiredump, EncodeRefusesWhatIsNotAMessage) {
  // An empty line is a case of its own and must get its own error line, or all later answers would
  // move up by one. Errors inside the fields carry a path, such as fields.users[0].freq, down to
  // the element at fault. The range rows use the first value past each type: 256, 65536,
  // 4294967296 and 2 to the power of 64. The last is too big for a 64-bit integer, so the JSON
  // parser holds it as a floating-point number and the message shows 1.8446744073709552e+19.
  const std::vector<BadJson> cases = {
      {"not JSON", "garbage", "not JSON"},
      {"empty line", "", "not JSON"},
      {"trailing text", R"({"name":"Ping"} x)", "not JSON"},
      {"duplicate key", R"({"name":"JoinChannel","fields":{"channel_id":1,"channel_id":2,"password":null}})",
       "duplicate key \"channel_id\""},
      {"not an object", "[17]", "expected an object"},
      {"unknown top-level key", R"({"name":"Ping","fields":{},"extra":1})", "unknown key \"extra\""},
      {"unknown message name", R"({"name":"Pingg","fields":{}})", "unknown message \"Pingg\""},
      {"name of the wrong type", R"({"name":17})", "name: expected a string"},
      {"no name and no tag", R"({"fields":{}})", "missing \"name\""},
      {"tag out of range", R"({"tag":136,"fields":{}})", "136 is out of range"},
      {"tag and name disagree", R"({"tag":8,"name":"Ping","fields":{}})", "tag 8 is SetStatus, not Ping"},
      {"missing fields of a struct variant", R"({"name":"SetStatus"})", "missing \"fields\""},
      {"content for a unit variant", R"({"name":"Ping","fields":{"x":1}})", "unknown field \"x\""},
      {"missing field", R"({"name":"JoinChannel","fields":{"channel_id":300}})", "missing field \"password\""},
      {"unknown field", R"({"name":"JoinChannel","fields":{"channel_id":300,"password":null,"pin":1}})",
       "unknown field \"pin\""},
      {"string for an integer", R"({"name":"JoinChannel","fields":{"channel_id":"300","password":null}})",
       "fields.channel_id: expected an integer"},
      {"fraction", R"({"name":"JoinChannel","fields":{"channel_id":3.5,"password":null}})",
       "fields.channel_id: expected an integer without fraction"},
      {"negative integer", R"({"name":"JoinChannel","fields":{"channel_id":-1,"password":null}})",
       "fields.channel_id: -1 is out of range"},
      {"u32 one too big", R"({"name":"JoinChannel","fields":{"channel_id":4294967296,"password":null}})",
       "4294967296 is out of range 0..4294967295"},
      {"u16 one too big", R"({"name":"Login","fields":{"protocol_version":65536,"nickname":"a",)"
                          R"("client_udp_token":"00000000000000000000000000000000","admin_pass":null}})",
       "fields.protocol_version: 65536 is out of range 0..65535"},
      {"u8 one too big", R"({"name":"PollVote","fields":{"channel_id":1,"poll_ts":2,"option":256}})",
       "fields.option: 256 is out of range 0..255"},
      {"u64 one too big", R"({"name":"RequestAvatar","fields":{"user":18446744073709551616}})",
       "fields.user: 1.8446744073709552e+19 is out of range"},
      {"number for a bool", R"({"name":"SetSpeaking","fields":{"speaking":1}})",
       "fields.speaking: expected true or false"},
      {"number for a text", R"({"name":"Notice","fields":{"text":5}})", "fields.text: expected a string"},
      {"unknown enum variant", R"({"name":"SetStatus","fields":{"status":"Bsy"}})", "unknown UserStatus \"Bsy\""},
      {"enum by index", R"({"name":"SetStatus","fields":{"status":2}})", "expected a UserStatus name"},
      {"odd hex", R"({"name":"MediaOverTcp","fields":"abc"})", "odd number of hex digits"},
      {"non-hex letters", R"({"name":"SendDm","fields":{"to":1,"body":"","image":"zz"}})",
       "fields.image: not a hex string"},
      {"fixed array too short", R"({"name":"UdpSecret","fields":{"secret":"0011"}})",
       "fields.secret: expected exactly 32 bytes"},
      {"object for a sequence", R"({"name":"ChannelListUpdate","fields":{"channels":{}}})",
       "fields.channels: expected an array"},
      {"bad element deep inside", R"({"name":"UserListUpdate","fields":{"channel_id":1,"users":[{"user_id":1,)"
                                  R"("nickname":"a","channel_id":1,"speaking":false,"muted":false,"is_admin":false,)"
                                  R"("status":"Online","server_muted":false,"has_avatar":false,"avatar_ver":0,)"
                                  R"("is_commander":false,"role":null,"freq":300}]}})",
       "fields.users[0].freq: 300 is out of range 0..255"},
      {"tuple of the wrong length", R"({"name":"RosterAccounts","fields":{"channel_id":1,"pairs":[[1,2,3]]}})",
       "fields.pairs[0]: expected an array of 2 elements"},
      {"tuple record as an object", R"({"name":"MsgMetaUpdate","fields":{"channel_id":1,"msg_ts":2,"meta":)"
                                    R"({"reactions":[{"emoji":"x","count":1,"mine":true}],"comment_count":0}}})",
       "fields.meta.reactions[0]: expected an array of 3 elements (ReactionCount)"},
  };
  // Busy is the third status, index 2, hence 08 02.
  check_encode_errors(cases, {}, R"({"name":"SetStatus","fields":{"status":"Busy"}})", "0802");
}

TEST(Wiredump, EncodeRefusesBadMediaJson) {
  // The 15-byte token has 30 digits, an even number, so it passes as hex and fails only on its
  // length. A missing send_ms is an error here, although the decoder accepts the older bytes
  // without it: the JSON form has to name every field.
  const std::vector<BadJson> cases = {
      {"control message name on the media stream", R"({"name":"Ping","fields":{}})", "unknown message \"Ping\""},
      {"older-form record name", R"({"name":"VoicePacketLegacy","fields":{}})", "unknown message"},
      {"VideoCodec unknown", R"({"name":"VideoPacket","fields":{"user_id":1,"channel_id":2,"kind":"Camera",)"
                             R"("codec":"Vp8","key":true,"rot":0,"frame_seq":0,"frag_index":0,"frag_count":1,)"
                             R"("data":""}})",
       "fields.codec: unknown VideoCodec \"Vp8\""},
      {"token of 15 bytes", R"({"name":"VoiceHello","fields":{"session_id":1,"token":"000000000000000000000000000000"}})",
       "fields.token: expected exactly 16 bytes"},
      {"missing send_ms", R"({"name":"VoicePacket","fields":{"user_id":5,"channel_id":2,"seq":3,"opus":"aa"}})",
       "missing field \"send_ms\""},
  };
  // The good line gives a tag without a name, and session 300 becomes fb 2c01 after the tag 00.
  check_encode_errors(cases, {"--media"}, R"({"tag":0,"fields":{"session_id":300,"token":"000102030405060708090a0b0c0d0e0f"}})",
                      "00fb2c01000102030405060708090a0b0c0d0e0f");
}

TEST(Wiredump, EncodeAcceptsShortForms) {
  // The decoded form is canonical; on input a unit variant may drop "fields"
  // and either of tag and name may stand alone.
  const auto out = run_wiredump({"--encode"}, join_lines({R"({"name":"Ping"})", R"({"tag":17})",
                                                          R"({"tag":8,"fields":{"status":"Away"}})",
                                                          R"({"name":"MediaOverTcp","fields":"00FB2C01"})"}));
  ASSERT_EQ(out.exit_code, 0);
  // Away is index 1. The upper-case hex of MediaOverTcp comes back in lower case after its length,
  // 04, and its bytes are carried as they are, although fb2c01 looks like an integer.
  EXPECT_EQ(out.lines, (std::vector<std::string>{"11", "11", "0801", "260400fb2c01"}));
}

TEST(Wiredump, CommandLine) {
  // Help is asked for with empty input, goes to standard output and counts as success.
  const auto help = run_wiredump({"--help"}, "");
  EXPECT_EQ(help.exit_code, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines.front().rfind("usage: wiredump", 0), 0u);
  // An unknown option ends the run with 2 before any line is answered, although the input holds a
  // valid one.
  const auto bad = run_wiredump({"--decode-all"}, "11\n");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.lines.empty());
  // Input without a final newline still yields its line.
  const auto last = run_wiredump({}, "11\n0802");
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(last.lines.size(), 2u);
}

// Output that cannot be written: a reader that has gone ends the run
// quietly with 1 (not a death by SIGPIPE, not a message), any other
// failure says why. The child starts with SIGPIPE at its default, as from
// a shell, whatever this process does with it.
TEST(Wiredump, OutputThatCannotBeWritten) {
  struct Case {
    const char* name;
    bool closed_pipe;  // else /dev/full
    const char* err_has;  // empty: nothing on standard error
  };
  const Case cases[] = {
      {"reader gone", true, ""},
      {"device full", false, "wiredump: cannot write the output: No space left on device"},
  };
  std::string input;
  // Every line gives 36 characters of JSON and a newline, about 74,000 bytes in all. That is more
  // than the 65,536 bytes a Linux pipe holds by default, so a child that starts writing before the
  // parent has closed its read end still cannot finish unnoticed.
  for (int i = 0; i < 2000; ++i) input += "11\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in_path = wiredump_test::temp_path("wiredump_pipe_in_");
    // Standard error goes to a file, which can be read in full after the child has ended without
    // draining a second pipe meanwhile.
    const std::string err_path = wiredump_test::temp_path("wiredump_pipe_err_");
    { std::ofstream(in_path, std::ios::binary) << input; }
    int fds[2] = {-1, -1};
    // The pipe is made for both cases; with /dev/full it is simply not used as the output.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::close(fds[0]);
      // The child has just closed its own copy of the read end. While any process holds one open,
      // writing does not fail, so a child that kept its copy would block on a full pipe instead of
      // seeing that the reader is gone.
      const int in = ::open(in_path.c_str(), O_RDONLY);
      const int out = c.closed_pipe ? fds[1] : ::open("/dev/full", O_WRONLY);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_TRUNC);
      // 127 marks a failed setup; the test expects 1, so it cannot be mistaken for the tool's own
      // answer.
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      // execv takes pointers to non-const char, which is the only reason for the cast. No options
      // are passed, so the child decodes control messages.
      char* argv[] = {const_cast<char*>(WIREDUMP_BIN), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(fds[0]);  // nobody reads: the child's first flush meets a closed pipe
    ::close(fds[1]);
    int st = 0;
    bool done = false;
    // Up to 600 looks, 50 ms apart, give the 30 s named in the message below. The loop stops at
    // the first success, because a child can be waited for only once.
    for (int i = 0; i < 600 && !done; ++i) {
      if (::waitpid(pid, &st, WNOHANG) == pid) done = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The kill and the second wait come before the assertion, which returns from the test;
    // otherwise a hanging child would be left running.
    if (!done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(done) << "wiredump did not end within 30 s";
    // Checked before the exit status, which has a meaning only for a child that ended by itself. A
    // death by SIGPIPE would show up here.
    ASSERT_FALSE(WIFSIGNALED(st)) << "killed by signal " << WTERMSIG(st);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream ef(err_path);
    // The extra parentheses keep this from being read as a function declaration, and the empty
    // braces are the end-of-stream iterator.
    const std::string err((std::istreambuf_iterator<char>(ef)), {});
    // An empty err_has asks for silence: then the whole of standard error must be empty, not just
    // free of some text.
    if (*c.err_has) EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    else EXPECT_EQ(err, "");
  }
}

}  // namespace
