// The written form: the golden file of the defaults, Python's json module as
// an outside reader and printer, the float and string forms.

#include "state/settings/settings_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "service_constants.h"
#include "settings_fixture.h"

namespace {

namespace fs = std::filesystem;
using state::Settings;

fs::path data_dir_of_tests() { return tal_test::source_dir() / "tests" / "talcore" / "data"; }

class SettingsWriter : public tal_test::SettingsTest {};

// The comparison is byte for byte, so a change in key order, spacing, number form or a default
// value needs a new golden file as well.
TEST_F(SettingsWriter, DefaultsMatchTheGoldenFileByteForByte) {
  ASSERT_TRUE(save(Settings::defaults()));
  std::string golden = tal_test::read_file(data_dir_of_tests() / "settings_defaults.json");
  ASSERT_FALSE(golden.empty());
  // The golden file holds the neutral default host; a build configured with
  // another host writes that one instead.
  const std::string neutral = "talvorin.example:7001";
  // The golden file must contain the neutral address: for a text that is not found, replace would
  // throw std::out_of_range. Only the first occurrence is exchanged.
  golden.replace(golden.find(neutral), neutral.size(), std::string(service::kDefaultServerHost) + ":7001");
  EXPECT_EQ(tal_test::read_file(file()), golden);
  EXPECT_EQ(tal_test::mode_of(file()), 0600u);

  // The script reads the file independently of the project's own parser. The "keys" mode must
  // print exactly 59, and "layout" reports its verdict through the exit status, with its output
  // shown on failure.
  auto py = tal_test::run_python(data_dir_of_tests() / "settings_oracle.py", "keys '" + file().string() + "'");
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out, "59\n");
  py = tal_test::run_python(data_dir_of_tests() / "settings_oracle.py", "layout '" + file().string() + "'");
  EXPECT_EQ(py.status, 0) << py.out;
}

TEST_F(SettingsWriter, NestedValuesAndEscapesLayOutAsPythonPrintsThem) {
  Settings s = Settings::defaults();
  s.nickname = "Волк \"серый\" \\ 🐺";
  // The space after \x1f matters: without it the compiler would take the d and e of "del" as
  // further hex digits of the same escape.
  s.bio = std::string("tab\tnl\ncr\rbs\bff\f ctl\x01\x1f del\x7f sep\u2028 end");
  s.subscribed = {"общий", "", "a/b"};
  s.recent_emoji = {"😀"};
  // The second key is the largest 64-bit value. Keys are written as JSON strings, so a reader that
  // holds numbers as doubles cannot round it.
  s.overlay_tiles = {{17, {1.5f, -3.0f, 200.0f}}, {18446744073709551615ull, {0.0f, 0.25f, 1e10f}}};
  s.input_device = "Микрофон (USB)";
  s.auth_token = "tok";
  s.channel_passwords = {{"общий", "pw"}, {"b", "x"}};
  ASSERT_TRUE(save(s));
  auto py = tal_test::run_python(data_dir_of_tests() / "settings_oracle.py", "layout '" + file().string() + "'");
  EXPECT_EQ(py.status, 0) << py.out;
  std::string text = tal_test::read_file(file());
  // Each level adds two spaces: the tile key stands at four and its members at six. Whole numbers
  // keep their ".0", and the comma after the brace shows that another tile follows 17.
  EXPECT_NE(text.find("    \"17\": {\n      \"x\": 1.5,\n      \"y\": -3.0,\n      \"size\": 200.0\n    },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"recent_emoji\": [\n    \"😀\"\n  ],"), std::string::npos);
  // The raw part matches the backslash escapes as they stand in the file. \x7f sits in an ordinary
  // literal because that byte is written unescaped, and a raw literal would not turn it into one
  // byte.
  EXPECT_NE(text.find(R"("bio": "tab\tnl\ncr\rbs\bff\f ctl\u0001\u001f del)" "\x7f"), std::string::npos);
  auto back = load();
  EXPECT_EQ(back.source, state::SettingsLoad::Source::File);
  EXPECT_TRUE(back.settings == s);
}

// format_f32 gives the fewest digits that still read back as the same float, so 1/3 becomes
// 0.33333334. Plain notation reaches up to 1e12 and down to 1e-6; 1e13 and 1e-7 already use an
// exponent. Infinities become the largest finite float with their sign, and NaN becomes 0.0.
TEST(SettingsFloat, ShortestTextWithPointZero) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {240.0f, "240.0"},
      {0.25f, "0.25"},
      {0.03f, "0.03"},
      {0.72f, "0.72"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {1.0f / 3.0f, "0.33333334"},
      {-2.0f, "-2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {123456789.0f, "123456790.0"},  // the nearest f32 is 123456792; 9 digits suffice
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e20f, "1.5e20"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {FLT_MAX, "3.4028235e38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      // The repaired cases: no JSON null for what a load must read back.
      {std::numeric_limits<float>::infinity(), "3.4028235e38"},
      {-std::numeric_limits<float>::infinity(), "-3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(state::format_f32(c.value), c.text);
  }
}

TEST(SettingsFloat, EveryTextReadsBackAsTheSameFloat) {
  // The fixed seed makes a failure repeatable. Random bit patterns spread over all exponents, very
  // small and very large ones included, instead of gathering around 1.
  std::mt19937 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaN are written as other values on purpose, so they cannot read back equal.
    if (!std::isfinite(v)) continue;
    std::string text = state::format_f32(v);
    SCOPED_TRACE(text);
    // This comparison takes -0.0 and 0.0 as equal; the sign of zero is checked in the table above.
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), v);
    // Written as a JSON number: a digit after the sign, no "+", no "inf".
    ASSERT_EQ(text.find_first_of("+in"), std::string::npos);
  }
}

// Every byte that is not part of a valid sequence gets its own U+FFFD. The lone \xff gives one;
// \xC3 gives one and the "(" after it survives; the encoded surrogate \xED\xA0\x80 gives three,
// and so does the four-byte sequence cut short at the end.
TEST(SettingsStrings, InvalidUtf8BecomesReplacementCharacters) {
  std::string out;
  state::append_json_string(out, "a\xff" "b\xC3\x28" "\xED\xA0\x80z\xF0\x9F\x98");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD(" "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
