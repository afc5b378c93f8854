// The hand-over file between a second instance and the running one.

#include "deeplink/join_request.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Each test hands a link over through a real file: one call writes it, the other takes it, parses
// it and normally removes it. APPDATA points into a scratch folder, so the path under test is the
// one the code itself works out. Some tests place the file by hand to try content the writer would
// not be given, and must create its folder first. What remains on disk matters as much as the
// returned invite.
class JoinRequest : public ::testing::Test {
 protected:
  JoinRequest() : appdata_("APPDATA", scratch_.path().string()) {}
  fs::path file() const { return scratch_.path() / "TALVORIN" / "join_request"; }

  // Must stay declared before appdata_: the constructor reads this path to set the variable, and
  // members are initialised in order of declaration.
  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride appdata_;
};

TEST_F(JoinRequest, LivesInTheDataFolder) { EXPECT_EQ(deeplink::join_request_path(), file()); }

TEST_F(JoinRequest, WrittenLinkIsTakenOnceAndTheFileIsGone) {
  deeplink::write_join_request("talvorin://join?ch=%D0%A8&server=h:1");
  EXPECT_EQ(tal_test::read_file(file()), "talvorin://join?ch=%D0%A8&server=h:1");  // no terminator
  // The operator += appends to the file name itself, giving "join_request.tmp", where / would look
  // inside a folder.
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
  auto invite = deeplink::take_join_request();
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->channel, "Ш");
  EXPECT_EQ(invite->server, "h:1");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(deeplink::take_join_request().has_value());
}

TEST_F(JoinRequest, ASecondWriteReplacesTheFirst) {
  deeplink::write_join_request("talvorin://join?ch=A");
  deeplink::write_join_request("talvorin://join?ch=B");
  EXPECT_EQ(deeplink::take_join_request()->channel, "B");
}

TEST_F(JoinRequest, NoFileGivesNothingAndCreatesNothing) {
  EXPECT_FALSE(deeplink::take_join_request().has_value());
  EXPECT_FALSE(fs::exists(scratch_.path() / "TALVORIN"));
}

TEST_F(JoinRequest, TextThatIsNoInviteIsRemovedAnyway) {
  fs::create_directories(file().parent_path());
  tal_test::write_file(file(), "  просто текст\n");
  EXPECT_FALSE(deeplink::take_join_request().has_value());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(JoinRequest, TextAroundALinkIsTrimmed) {
  fs::create_directories(file().parent_path());
  tal_test::write_file(file(), "\n talvorin://x?ch=A\r\n");
  EXPECT_EQ(deeplink::take_join_request()->channel, "A");
}

TEST_F(JoinRequest, InvalidUtf8StaysInPlaceAndGivesNothing) {
  fs::create_directories(file().parent_path());
  tal_test::write_file(file(), "talvorin://x?ch=\xff");
  // Unlike plain text or an oversized file, which are removed on refusal, this content is left on
  // disk.
  EXPECT_FALSE(deeplink::take_join_request().has_value());
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(JoinRequest, AnOversizedFileIsRemovedWithoutBeingParsed) {
  fs::create_directories(file().parent_path());
  // The text starts as a valid link, so the empty result comes from its size and not from its
  // form.
  tal_test::write_file(file(), "talvorin://x?ch=A&pw=" + std::string(70000, 'x'));
  EXPECT_FALSE(deeplink::take_join_request().has_value());
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
