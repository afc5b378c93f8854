// The strict reader of servers.json and version.json.

#include <gtest/gtest.h>

#include "servers/servers.h"

namespace {

using state::ServerEntry;

TEST(ServerListReader, AcceptsTheFormsItShould) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<ServerEntry> want;
  };
  // Objects match by key and skip unknown ones; arrays match by position. In the array row the
  // outermost brackets are the list structure, the next pair its servers, and each inner array
  // holds name, host, port and region, where region may be left off. Ports 0 and 65535 are the two
  // ends of the accepted range.
  const Case cases[] = {
      {"object form", R"({"servers":[{"name":"Альфа","host":"a.test","port":7001,"region":"EU"}]})",
       {{"Альфа", "a.test", 7001, "EU"}}},
      {"region absent is empty", R"({"servers":[{"name":"B","host":"b.test","port":0}]})", {{"B", "b.test", 0, ""}}},
      {"unknown keys skipped, nested too",
       R"({"v":{"x":[1,{"y":null}]},"servers":[{"extra":[true,{"z":1.5}],"name":"C","host":"c","port":65535}],"more":"x"})",
       {{"C", "c", 65535, ""}}},
      {"array forms", R"([[["D","d",1,"R"],["E","e",2]]])", {{"D", "d", 1, "R"}, {"E", "e", 2, ""}}},
      {"empty list", R"({"servers":[]})", {}},
      {"white space", " \n{ \"servers\" : [ ] }\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = servers::parse_server_list(c.json);
    // Fatal, because *got below needs a value; on failure it prints the reader's own message.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ServerListReader, RefusalsNameTheFaultAndItsPosition) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Columns count from 1 and restart on each line. A missing field is reported at the closing
  // brace: in the first row the entry's } is character 35. A duplicate is reported at the end of
  // the second key, and a wrong scalar at its last character, so "80" in columns 43 to 46 gives
  // 46. An object where a list belongs is reported at its opening brace. Integers out of range are
  // an invalid value; strings and fractions are an invalid type, never converted.
  const Case cases[] = {
      {R"({"servers":[{"name":"A","host":"a"}]})", "missing field `port` at line 1 column 35"},
      {"{\"servers\":[\n  {\"name\":\"A\",\n   \"host\":\"a\"}]}", "missing field `port` at line 3 column 14"},
      {R"({})", "missing field `servers` at line 1 column 2"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers` at line 1 column 23"},
      {R"({"servers":[{"name":"A","name":"B","host":"a","port":1}]})", "duplicate field `name` at line 1 column 30"},
      {R"({"servers":[{"name":"A","host":"a","port":"80"}]})", "invalid type: string \"80\", expected u16 at line 1 column 46"},
      {R"({"servers":[{"name":"A","host":"a","port":70000}]})", "invalid value: integer `70000`, expected u16 at line 1 column 47"},
      {R"({"servers":[{"name":"A","host":"a","port":-1}]})", "invalid value: integer `-1`, expected u16 at line 1 column 44"},
      {R"({"servers":[{"name":"A","host":"a","port":1.5}]})", "invalid type: floating point `1.5`, expected u16 at line 1 column 45"},
      {R"({"servers":[{"name":5,"host":"a","port":1}]})", "invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"servers":[{"name":null,"host":"a","port":1}]})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"servers":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"servers":[7]})", "invalid type: integer `7`, expected struct ServerEntry at line 1 column 13"},
      {R"("servers")", "invalid type: string \"servers\", expected struct ServerList at line 1 column 9"},
      {R"([[["D","d"]]])", "invalid length 2, expected struct ServerEntry with 4 elements at line 1 column 11"},
      {R"([[["D","d",1,"R","extra"]]])", "trailing characters at line 1 column 24"},
      {R"([])", "invalid length 0, expected struct ServerList with 1 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = servers::parse_server_list(c.json);
    ASSERT_FALSE(got);
    // The whole text is compared, so changing the wording or the position of a message breaks this
    // test.
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(ServerListReader, SyntaxErrorsCarryTheirPosition) {
  // The inputs cover empty and cut-off text, a stray brace, extra content after a complete
  // document, single quotes and a byte that is not valid UTF-8.
  for (const char* bad : {"", "{", R"({"servers":[}]})", "{\"servers\":[]} x", "{\"servers\":[]}\n{}", "{'servers':[]}",
                          "{\"servers\":[\"\xff\"]}"}) {
    SCOPED_TRACE(bad);
    auto got = servers::parse_server_list(bad);
    ASSERT_FALSE(got);
    // The wording is left open here and only the position is required. The two checks below keep
    // the JSON library's exception prefix and its excerpt of the input out of the message.
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("json.exception"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("last read"), std::string::npos) << "quotes raw input: " << got.error();
  }
}

TEST(VersionInfoReader, FieldsAndRanges) {
  // The size is the largest 64-bit value and must survive exactly; passing through a double would
  // round it up to 18446744073709551616. The spaces around AB are kept, so the reader does not
  // trim.
  auto v = servers::parse_version_info(R"({"version":187,"url":"https://x.test/a.exe","signature":" AB ","size":18446744073709551615})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (servers::VersionInfo{187, "https://x.test/a.exe", " AB ", 18446744073709551615u}));

  // Key order is free, and the version is the largest 32-bit value. Without signature and size the
  // result holds an empty string and 0.
  v = servers::parse_version_info(R"({"url":"u","version":4294967295})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (servers::VersionInfo{4294967295u, "u", "", 0}));

  struct Case {
    const char* json;
    const char* want;
  };
  // Each limit is exceeded by one. 4294967296 still parses as an integer, so it is an invalid
  // value, but 18446744073709551616 fits no 64-bit integer, is read as floating point and becomes
  // an invalid type. In the [187] row, "4 elements" is the full count, not the minimum: the row
  // fails because url is required.
  const Case refusals[] = {
      {R"({"version":4294967296,"url":"u"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1,"url":"u"})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":187})", "missing field `url` at line 1 column 15"},
      {R"({"url":"u"})", "missing field `version` at line 1 column 11"},
      {R"({"version":187,"url":"u","size":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 52"},
      {R"({"version":187,"url":"u","signature":false})", "invalid type: boolean `false`, expected a string at line 1 column 42"},
      {R"([187])", "invalid length 1, expected struct VersionInfo with 4 elements at line 1 column 5"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.json);
    auto got = servers::parse_version_info(c.json);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  auto arr = servers::parse_version_info(R"([188,"u"])");  // optional keys left out at the end
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, (servers::VersionInfo{188, "u", "", 0}));
}

}  // namespace
