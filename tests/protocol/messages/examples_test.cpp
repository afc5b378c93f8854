// Every worked example of the protocol, in both directions: the value encodes
// to exactly these bytes, and these bytes decode back to the value.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hex.h"
#include "messages/codec.h"

using namespace messages;
using testhex::from_hex;
using testhex::to_hex;

namespace {

// Encoded as FD followed by eight little-endian bytes, 00 68 E5 CF 8B 01 00 00, which is how it
// appears in the rows below.
constexpr std::uint64_t TS = 1'700'000'000'000ull;

// Bytes A0 to AF. They are all different, so a reordered or shifted token would not match.
std::array<std::uint8_t, 16> token16() {
  std::array<std::uint8_t, 16> t;
  for (int i = 0; i < 16; ++i) t[i] = static_cast<std::uint8_t>(0xA0 + i);
  return t;
}
// Counts up from base, so key32(0x10) is 10 11 .. 2F. Different bases keep the keys in different
// rows apart.
std::array<std::uint8_t, 32> key32(std::uint8_t base) {
  std::array<std::uint8_t, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(base + i);
  return k;
}
std::string hex_of(std::span<const std::uint8_t> b) { return to_hex(b); }

// One row for any message type. The concrete type is hidden inside the two functions, so records,
// control messages and datagrams can share one vector.
struct ExampleCase {
  const char* name;
  std::function<Bytes()> encode;                         // value -> bytes
  std::function<bool(ByteView, std::uint64_t*)> decodes;  // bytes -> equal to the value?
  std::string hex;
  // Compared with the amount decode_wire reports in its second argument. This is not the encoded
  // length: the four-byte ThemeEntry row expects 10.
  std::uint64_t budget = 0;  // 0: not checked
};

// Both lambdas hold their own copy of value, so a row stays valid after the arguments are gone. A
// decoding error counts as not equal, so the test sees one yes or no.
template <class T>
ExampleCase ex(const char* name, T value, std::string hex, std::uint64_t budget = 0) {
  return ExampleCase{
      name,
      [value] { return encode_wire(value); },
      [value](ByteView in, std::uint64_t* used) {
        auto got = decode_wire<T>(in, used);
        return got.has_value() && *got == value;
      },
      std::move(hex),
      budget,
  };
}

// Wrapping the value in ControlMsg puts the message tag in front of its fields, and makes the
// decoder choose the type from that tag: Ping{} becomes 11.
template <class T>
ExampleCase msg(const char* name, T value, std::string hex) {
  return ex<ControlMsg>(name, ControlMsg(std::move(value)), std::move(hex));
}

// The expected bytes are written by hand, not taken from the encoder. Small integers fill one
// byte; 300 is 0x012C and becomes FB 2C 01, and 1440 becomes FB A0 05. Plain byte fields carry no
// marker, so a freq of 255 is a single FF. Strings and lists start with their length, and optional
// values with 00 or 01.
std::vector<ExampleCase> examples() {
  // Shared by two rows. The second changes freq to 255 in a copy, and only the last byte moves,
  // from 03 to FF.
  UserInfo bo{5, "Bo", 1, false, true, false, UserStatus::Away, false, true, 300, false, "Medic", 3};
  return {
      // records
      ex("ThemeEntry", ThemeEntry{7, 2, 1, 0}, "07 02 01 00", 10),
      ex("two ThemeEntry", std::vector<ThemeEntry>{{7, 2, 1, 0}, {8, 0, 0, 0}}, "02 07 02 01 00 08 00 00 00"),
      ex("ReplyTo", ReplyTo{"Ann", "hi"}, "03 41 6E 6E 02 68 69"),
      ex("HistLine", HistLine{"Ann", "ok", TS, std::nullopt}, "03 41 6E 6E 02 6F 6B FD 00 68 E5 CF 8B 01 00 00 00"),
      ex("HistLine with reply", HistLine{"Ann", "ok", TS, ReplyTo{"Ann", "hi"}},
         "03 41 6E 6E 02 6F 6B FD 00 68 E5 CF 8B 01 00 00 01 03 41 6E 6E 02 68 69"),
      ex("UserInfo", bo, "05 02 42 6F 01 00 01 00 01 00 01 FB 2C 01 00 01 05 4D 65 64 69 63 03", 51),
      ex("UserInfo freq 255", [&] { auto u = bo; u.freq = 255; return u; }(),
         "05 02 42 6F 01 00 01 00 01 00 01 FB 2C 01 00 01 05 4D 65 64 69 63 FF"),
      ex("MsgMeta", MsgMeta{{{"\xF0\x9F\x91\x8D", 3, true}}, 2}, "01 04 F0 9F 91 8D 03 01 02"),
      ex("empty MsgMeta", MsgMeta{}, "00 00"),
      ex("ProxyCfg", ProxyCfg{1, "h", 1080, "", "", 2, {}, 0}, "01 01 68 FB 38 04 00 00 02 00 00", 45),
      ex("absent ProxyCfg", std::optional<ProxyCfg>{}, "00"),
      ex("RoomInfo", RoomInfo{12, 3, "R", 2, true, true, 0, 77}, "0C 03 01 52 02 01 01 00 4D"),
      ex("DmLine", DmLine{9, "x", 1, Bytes{0xFF, 0xD8}}, "09 01 78 01 01 02 FF D8"),
      ex("ChannelInfo", ChannelInfo{3, "C", 0, false, std::nullopt, false, 0}, "03 01 43 00 00 00 00 00"),

      // control messages, tags 0-40
      msg("Ping", Ping{}, "11"),
      msg("Pong", Pong{}, "22"),
      msg("RequestClientUpdate", RequestClientUpdate{}, "27"),
      msg("ClientUpdateUnavailable", ClientUpdateUnavailable{}, "1B"),
      msg("Reserved13", Reserved13{}, "0D"),
      msg("SetStatus Busy", SetStatus{UserStatus::Busy}, "08 02"),
      msg("JoinChannel", JoinChannel{300, std::nullopt}, "01 FB 2C 01 00"),
      msg("Login", Login{31, "abc", token16(), std::nullopt},
          "00 1F 03 61 62 63 " + hex_of(token16()) + " 00"),
      msg("MediaOverTcp empty", MediaOverTcp{}, "26 00"),
      // tags 41-79
      msg("AuthLogout", AuthLogout{}, "3B"),
      msg("RequestYandexAuthUrl", RequestYandexAuthUrl{}, "4B"),
      msg("VoteCommander absent", VoteCommander{std::nullopt}, "2D 00"),
      msg("VoteCommander 300", VoteCommander{300}, "2D 01 FB 2C 01"),
      msg("HoldStart", HoldStart{true}, "2C 01"),
      msg("SetActiveFreq any byte", SetActiveFreq{0xFF}, "32 FF"),
      // tags 80-135
      msg("RequestDmList", RequestDmList{}, "52"),
      msg("BeginSiteLogin", BeginSiteLogin{}, "65"),
      msg("TypingNotice", TypingNotice{}, "68"),
      msg("SendDm", SendDm{5, "abc", std::nullopt}, "50 05 03 61 62 63 00"),
      msg("SendDm image", SendDm{5, "abc", Bytes{1, 2, 3}}, "50 05 03 61 62 63 01 03 01 02 03"),
      msg("React", React{7, TS, "\xF0\x9F\x91\x8D", true}, "57 07 FD 00 68 E5 CF 8B 01 00 00 04 F0 9F 91 8D 01"),
      msg("PollVote", PollVote{300, TS, 255}, "62 FB 2C 01 FD 00 68 E5 CF 8B 01 00 00 FF"),
      msg("CreateRoom", CreateRoom{4, "abc", true, true, 1440}, "6E 04 03 61 62 63 01 01 FB A0 05"),
      msg("UdpSecret", UdpSecret{key32(0x10)}, "85 " + hex_of(key32(0x10))),
      msg("ChannelMediaKey", ChannelMediaKey{9, key32(0x40), true}, "87 09 " + hex_of(key32(0x40)) + " 01"),

      // media datagrams and discovery
      ex("VoiceHello", MediaPacket{VoiceHello{300, token16()}}, "00 FB 2C 01 " + hex_of(token16())),
      ex("discovery reply", DiscoveryPacket{DiscoveryReply{"abc", 7001, 7002, 3, false}},
         "01 03 61 62 63 FB 59 1B FB 5A 1B 03 00"),
  };
}

}  // namespace

TEST(WireExamples, EncodeToTheGivenBytesAndDecodeBack) {
  for (const auto& e : examples()) {
    SCOPED_TRACE(e.name);
    // The row's hex is parsed and printed again so that spacing and letter case cannot cause a
    // mismatch.
    EXPECT_EQ(to_hex(e.encode()), to_hex(from_hex(e.hex)));
    std::uint64_t used = 0;
    // Decoding starts from the written bytes and not from the encoder's output, so an error made
    // the same way in both directions is still found.
    EXPECT_TRUE(e.decodes(from_hex(e.hex), &used));
    if (e.budget) {
      EXPECT_EQ(used, e.budget);
    }
  }
}

// Login is 1 tag, 1 version, 1 + 3 for "abc", 16 of token and 1 for the absent option: 23.
// VoiceHello is 1 tag, 3 for the marked 300 and 16 of token: 20. The other two are a tag and a
// 32-byte key, with two more single-byte fields in ChannelMediaKey.
TEST(WireExamples, ByteCountsOfFixedShapes) {
  EXPECT_EQ(encode_control_msg(Login{31, "abc", token16(), std::nullopt})->size(), 23u);
  EXPECT_EQ(encode_control_msg(UdpSecret{key32(0)})->size(), 33u);
  EXPECT_EQ(encode_control_msg(ChannelMediaKey{9, key32(0), false})->size(), 35u);
  EXPECT_EQ(encode_media_packet(VoiceHello{300, token16()})->size(), 20u);
  auto probe = encode_discovery_probe(DiscoveryProbe{});
  ASSERT_TRUE(probe);
  EXPECT_EQ(to_hex(*probe), "56 58 50 4B 00");
}

// Inputs that decode to something other than their shortest re-encoding.
TEST(WireExamples, LongerFormsDecode) {
  // FB 11 00 is the marked two-byte form of 17, the tag normally sent as 11. The decoder accepts
  // it although the encoder would not produce it.
  auto ping = decode_control_msg(from_hex("FB 11 00"));
  ASSERT_TRUE(ping);
  EXPECT_TRUE(ping->holds<Ping>());

  // Here the reply's tag 1 is written as FB 01 00; the ports 7001 and 7002 need the marker in any
  // case.
  auto reply = decode_discovery_reply(from_hex("FB 01 00 03 61 62 63 FB 59 1B FB 5A 1B 03 00"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<DiscoveryReply>(*reply).server_name, "abc");
}

struct Refusal {
  const char* name;
  const char* hex;
  FaultKind kind;
  const char* text = nullptr;  // exact decoder text where the protocol fixes it
};

TEST(WireExamples, ControlMessagesRefused) {
  // to_hex prints three characters per byte, two digits and a space, so 3 * 20 characters keep 20
  // whole bytes and the input stops inside the key.
  std::string login_ok_cut = "12 01 02 " + to_hex(key32(0)).substr(0, 3 * 20);  // 20 of 32 key bytes
  // Most numeric rows sit one step past the valid range: tag 0x88 is 136 where 135 is the last,
  // and status or kind 3 follows 0 to 2. A bool or option byte of 2 is refused rather than read as
  // true. In C3 28 the first byte opens a two-byte UTF-8 sequence that 28 cannot continue.
  std::vector<std::pair<std::string, Refusal>> cases = {
      {"88", {"tag 136", "", FaultKind::VariantOutOfRange,
              "invalid value: integer `136`, expected variant index 0 <= i < 136"}},
      {"08 03", {"SetStatus 3", "", FaultKind::VariantOutOfRange,
                 "invalid value: integer `3`, expected variant index 0 <= i < 3"}},
      {"09 03 00 01 00", {"AvatarChunk kind 3", "", FaultKind::VariantOutOfRange,
                          "invalid value: integer `3`, expected variant index 0 <= i < 3"}},
      {"", {"empty", "", FaultKind::InputEndedEarly}},
      {login_ok_cut, {"LoginOk cut inside voice_key", "", FaultKind::InputEndedEarly}},
      {"2C 02", {"HoldStart 02", "", FaultKind::BadBoolByte}},
      {"60 01 01 00 02", {"ChatHistoryOlder has_more 2", "", FaultKind::BadBoolByte}},
      {"64 01 01 00 00 00 02", {"PollState my_vote tag 2", "", FaultKind::BadOptionByte}},
      {"1A 02 C3 28", {"Notice invalid UTF-8", "", FaultKind::InvalidUtf8}},
      {"01 FE", {"JoinChannel marker FE", "", FaultKind::MarkerTooWide}},
  };
  for (const auto& [hex, r] : cases) {
    SCOPED_TRACE(r.name);
    auto got = decode_control_msg(from_hex(hex));
    // An input that decodes by mistake ends the test here, since there would be no error to
    // inspect; the message names the tag it was taken for.
    ASSERT_FALSE(got) << "decoded as tag " << got->index();
    EXPECT_EQ(got.error().fault_kind(), r.kind) << got.error().detail();
    if (r.text) {
      EXPECT_EQ(got.error().detail(), r.text);
    }
  }
}

TEST(WireExamples, UserInfoFieldRefusals) {
  const std::string good = "05 02 42 6F 01 00 01 00 01 00 01 FB 2C 01 00 01 05 4D 65 64 69 63 03";
  // The unpatched bytes must decode first. Only then does a refusal below prove that the changed
  // byte caused it.
  ASSERT_TRUE(decode_wire<UserInfo>(from_hex(good)));
  // byte 8 is `status`, byte 5 is `speaking` (0-based over the bytes above)
  auto patched = [&](std::size_t at, std::uint8_t v) {
    Bytes b = from_hex(good);
    b[at] = v;
    return b;
  };
  // Status 3 is one past Busy, which is 2, so it fails as an unknown variant. The same kind of
  // change in a bool field gives a different fault, BadBoolByte.
  auto s = decode_wire<UserInfo>(patched(8, 0x03));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().fault_kind(), FaultKind::VariantOutOfRange);
  auto sp = decode_wire<UserInfo>(patched(5, 0x02));
  ASSERT_FALSE(sp);
  EXPECT_EQ(sp.error().fault_kind(), FaultKind::BadBoolByte);
}

TEST(WireExamples, ClientToServerMessagesDecodeToo) {
  // Tag 2, then the name as length 1 and the letter C. holds() is asserted before as() so that a
  // wrong type stops the test instead of being read.
  auto m = decode_control_msg(from_hex("02 01 43 00"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->holds<CreateChannel>());
  EXPECT_EQ(m->as<CreateChannel>().name, "C");
}
