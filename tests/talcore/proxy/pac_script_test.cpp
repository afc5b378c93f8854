// The domain list and the auto-configuration script built from it, checked
// line by line and evaluated by pacparser.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "proxy_listener/pac_script.h"
#include "support/scratch.h"

using namespace proxy_listener;

namespace {

// Splits at line feeds and drops them. An empty line between two others comes back as "", which
// the check of l[25] for the empty list relies on, and the final line feed adds no extra entry:
// "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Two names give two own-domain lines in the script, at indexes 23 and 24. Another name here would
// shift the later indexes and the expected count of 28.
const OwnDomains kOwn{"own.example", "own-two.example"};

}  // namespace

// Accepted entries lose outer spaces, leading "*." groups, outer dots and capital letters. A
// single label, an .exe ending, an underscore, an inner space or raw non-ASCII letters give
// nothing, while a name in xn-- form passes unchanged.
TEST(NormalizeDomain, Entries) {
  struct Case {
    const char* entry;
    const char* want;  // nullptr: nothing
  };
  const Case cases[] = {
      {"  *.Video.Test  ", "video.test"},
      {"*.*.a.b", "a.b"},
      {"..a.b..", "a.b"},
      {"video.test", "video.test"},
      {"chrome.exe", nullptr},
      {"*.exe", nullptr},
      {"Game.EXE", nullptr},
      {"intranet", nullptr},
      {"*.", nullptr},
      {"a_b.test", nullptr},
      {"видео.тест", nullptr},
      {"xn--b1agh1afp.xn--e1aybc", "xn--b1agh1afp.xn--e1aybc"},
      {"a b.test", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto got = normalize_domain(c.entry);
    if (!c.want) {
      // *got is evaluated only when the expectation fails, and then got does hold a value.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
  // 249 letters plus 4 bytes of ".com" reach the accepted maximum; one more letter makes 254. The
  // limit is on the whole name, as the 249-letter label passes.
  std::string long_ok = std::string(249, 'a') + ".com";  // 253 bytes
  EXPECT_TRUE(normalize_domain(long_ok));
  EXPECT_FALSE(normalize_domain("a" + long_ok));
  // Refused entries drop out, order is kept and duplicates stay: "B.TEST" becomes a second
  // "b.test".
  EXPECT_EQ(normalize_domains({"b.test", "x.exe", "B.TEST", "a.test"}),
            (std::vector<std::string>{"b.test", "b.test", "a.test"}));
}

TEST(PacScript, ShapeWithADomainList) {
  const auto l = lines_of(pac_script(1080, 7, {"video.test"}, kOwn));
  ASSERT_EQ(l.size(), 28u);
  EXPECT_EQ(l[0], "// Ладакс, прокси канала, поколение 7");
  EXPECT_EQ(l[1], "function FindProxyForURL(url, host) {");
  // The patterns 172.16 to 172.31 take one line each, so the index is the second octet minus 10:
  // 16 is at 6 and 31 at 21.
  EXPECT_EQ(l[6], "      || shExpMatch(host, \"172.16.*\")");
  EXPECT_EQ(l[21], "      || shExpMatch(host, \"172.31.*\")");
  EXPECT_EQ(l[22], "  ) return \"DIRECT\";");
  // Own domains are tested before the list, so they stay direct even if a listed domain also
  // matches.
  EXPECT_EQ(l[23], "  if (host == \"own.example\" || shExpMatch(host, \"*.own.example\")) return \"DIRECT\";");
  EXPECT_EQ(l[24], "  if (host == \"own-two.example\" || shExpMatch(host, \"*.own-two.example\")) return \"DIRECT\";");
  EXPECT_EQ(l[25],
            "  if (host == \"video.test\" || shExpMatch(host, \"*.video.test\")) return \"PROXY 127.0.0.1:1080\";");
  EXPECT_EQ(l[26], "  return \"DIRECT\";");
  EXPECT_EQ(l[27], "}");
  // The script ends with a line feed and has no carriage returns anywhere.
  const std::string s = pac_script(1080, 7, {"video.test"}, kOwn);
  EXPECT_EQ(s.find('\r'), std::string::npos);
  EXPECT_EQ(s.back(), '\n');
}

TEST(PacScript, EmptyListSendsEverythingThrough) {
  const auto l = lines_of(pac_script(5555, 1, {}, kOwn));
  ASSERT_EQ(l.size(), 28u);
  // The list's place is kept as an empty line, so the count stays 28; the final return changes
  // from DIRECT to the proxy.
  EXPECT_EQ(l[25], "");
  EXPECT_EQ(l[26], "  return \"PROXY 127.0.0.1:5555\";");
  EXPECT_EQ(l[27], "}");
}

TEST(PacScript, PacparserEvaluatesIt) {
  tal_test::ScratchDir dir;
  const auto cases_for = [&](const std::vector<std::string>& domains, const std::vector<std::string>& hosts) {
    auto file = dir.path() / "proxy.pac";
    tal_test::write_file(file, pac_script(1080, 3, domains, kOwn));
    std::string args;
    for (const auto& h : hosts) args += " '" + h + "'";
    auto r = tal_test::run_python(tal_test::source_dir() / "tests/talcore/proxy/pac_eval.py", "'" + file.string() + "'" + args);
    EXPECT_EQ(r.status, 0) << r.out;
    // A host absent from the output reads back as "", which matches neither expected result, so a
    // lost line fails the checks below.
    std::map<std::string, std::string> got;
    std::istringstream in(r.out);
    std::string host, result;
    while (in >> host && std::getline(in >> std::ws, result)) got[host] = result;
    return got;
  };
  const std::string p = "PROXY 127.0.0.1:1080";
  auto listed = cases_for({"video.test", "b.test"},
                          {"video.test", "cdn.video.test", "xvideo.test", "b.test", "other.test", "printer",
                           "10.1.2.3", "172.20.0.1", "172.32.0.1", "own.example", "api.own-two.example"});
  EXPECT_EQ(listed["video.test"], p);
  EXPECT_EQ(listed["cdn.video.test"], p);
  // The pattern is "*.video.test" with its dot, so a name that merely ends in the same letters
  // does not match.
  EXPECT_EQ(listed["xvideo.test"], "DIRECT");
  EXPECT_EQ(listed["b.test"], p);
  EXPECT_EQ(listed["other.test"], "DIRECT");
  EXPECT_EQ(listed["printer"], "DIRECT");
  EXPECT_EQ(listed["10.1.2.3"], "DIRECT");
  EXPECT_EQ(listed["172.20.0.1"], "DIRECT");
  EXPECT_EQ(listed["own.example"], "DIRECT");
  EXPECT_EQ(listed["api.own-two.example"], "DIRECT");

  // With no list the default is the proxy, so a DIRECT here proves an exclusion rule. In the run
  // above an unlisted host would be direct anyway.
  auto all = cases_for({}, {"other.test", "172.32.0.1", "printer", "nas.local", "192.168.0.5", "own.example"});
  EXPECT_EQ(all["other.test"], p);
  EXPECT_EQ(all["172.32.0.1"], p);
  EXPECT_EQ(all["printer"], "DIRECT");
  EXPECT_EQ(all["nas.local"], "DIRECT");
  EXPECT_EQ(all["192.168.0.5"], "DIRECT");
  EXPECT_EQ(all["own.example"], "DIRECT");
}

TEST(PacUrl, CarriesPortAndGeneration) { EXPECT_EQ(pac_url(1080, 12), "http://127.0.0.1:1080/proxy.pac?v=12"); }
