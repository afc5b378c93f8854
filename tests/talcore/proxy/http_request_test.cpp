// The HTTP side of the local proxy: head collection, request lines, the
// dispatch, the rewritten head of a plain forward and the fixed replies.

#include <gtest/gtest.h>

#include "proxy_listener/http_request.h"

using namespace proxy_listener;

TEST(HeadCollector, FindsTheFirstBlankLineAcrossChunks) {
  HeadCollector c;
  EXPECT_EQ(c.add("GE"), HeadCollector::State::NeedMore);
  // This chunk stops one byte short of the blank line, so the terminator is found only if the
  // search reaches back into bytes from an earlier call.
  EXPECT_EQ(c.add("T / HTTP/1.1\r\nHost: a\r\n\r"), HeadCollector::State::NeedMore);
  EXPECT_EQ(c.add("\nBODY\r\n\r\nMORE"), HeadCollector::State::Complete);
  EXPECT_EQ(c.head(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  // The second blank line belongs to the body. The first match ends the head, and what follows it
  // is handed over untouched.
  EXPECT_EQ(c.rest(), "BODY\r\n\r\nMORE");
}

TEST(HeadCollector, GivesUpOnlyBeyondTheBound) {
  HeadCollector c;
  std::string chunk(2048, 'x');
  int chunks = 0;
  // The filler holds no line break, so size alone can end the loop; the cap of 20 chunks stops it
  // if the bound fails.
  HeadCollector::State st = HeadCollector::State::NeedMore;
  while (st == HeadCollector::State::NeedMore && chunks < 20) {
    st = c.add(chunk);
    ++chunks;
  }
  EXPECT_EQ(st, HeadCollector::State::TooLong);
  EXPECT_EQ(chunks, 9);  // 8 chunks are exactly 16384 bytes, still allowed
}

TEST(HeadCollector, ShortBufferWaits) {
  HeadCollector c;
  EXPECT_EQ(c.add("\r\n\r"), HeadCollector::State::NeedMore);
  EXPECT_EQ(c.add("\n"), HeadCollector::State::Complete);
  EXPECT_EQ(c.rest(), "");
}

TEST(ParseRequestLine, Pieces) {
  struct Case {
    const char* head;
    RequestLine want;
  };
  // Pieces are cut at single spaces. A missing version becomes HTTP/1.1, a missing target stays
  // empty and a fourth piece is ignored, which is why the double space pushes "/" into the version
  // field.
  const Case cases[] = {
      {"GET /proxy.pac?v=7 HTTP/1.1\r\n\r\n", {"GET", "/proxy.pac?v=7", "HTTP/1.1"}},
      {"GET http://a.test/\r\n\r\n", {"GET", "http://a.test/", "HTTP/1.1"}},
      {"CONNECT\r\n\r\n", {"CONNECT", "", "HTTP/1.1"}},
      {"GET  / HTTP/1.0\r\n\r\n", {"GET", "", "/"}},  // two spaces: an empty piece
      {"GET / HTTP/1.0 extra\r\n\r\n", {"GET", "/", "HTTP/1.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(parse_request_line(c.head), c.want);
  }
}

TEST(Classify, DispatchOrder) {
  struct Case {
    RequestLine line;
    Dispatch want;
  };
  const Case cases[] = {
      {{"GET", "/proxy.pac?v=7", "HTTP/1.1"}, Dispatch::Pac},
      {{"POST", "/proxy.pac", "HTTP/1.1"}, Dispatch::Pac},
      {{"GET", "/PROXY.PAC", "HTTP/1.1"}, Dispatch::NotFound},
      {{"GET", "/", "HTTP/1.1"}, Dispatch::NotFound},
      {{"GET", "/proxy.pac/x", "HTTP/1.1"}, Dispatch::NotFound},
      {{"CONNECT", "/x", "HTTP/1.1"}, Dispatch::NotFound},
      {{"connect", "site.test:443", "HTTP/1.1"}, Dispatch::Tunnel},
      {{"CONNECT", "", "HTTP/1.1"}, Dispatch::Tunnel},
      {{"GET", "http://site.test", "HTTP/1.1"}, Dispatch::Forward},
      {{"GET", "HTTP://site.test", "HTTP/1.1"}, Dispatch::BadRequest},
      {{"GET", "https://site.test/", "HTTP/1.1"}, Dispatch::BadRequest},
      {{"OPTIONS", "*", "HTTP/1.1"}, Dispatch::BadRequest},
      {{"GET", "http:/", "HTTP/1.1"}, Dispatch::BadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.method + " " + c.line.target);
    EXPECT_EQ(classify(c.line), c.want);
  }
}

TEST(SplitHttpTarget, AuthorityAndPath) {
  // A missing port becomes 80 and a missing path "/". Brackets around an IPv6 host and a
  // user:password part are removed from the host.
  EXPECT_EQ(split_http_target("http://site.test"), (ForwardTarget{{"site.test", 80}, "/"}));
  EXPECT_EQ(split_http_target("http://site.test:8080/a/b?q=1"), (ForwardTarget{{"site.test", 8080}, "/a/b?q=1"}));
  EXPECT_EQ(split_http_target("http://[2001:db8::1]:81/x"), (ForwardTarget{{"2001:db8::1", 81}, "/x"}));
  EXPECT_EQ(split_http_target("http://u:p@site.test/"), (ForwardTarget{{"site.test", 80}, "/"}));
}

TEST(RewriteRequestHead, DropsHopByHopLinesAndClosesTheConnection) {
  // Names are matched without regard to case but must touch the colon: "Connection :" is not
  // recognised and passes through, as does the line with no colon.
  const std::string head =
      "GET http://site.test/x HTTP/1.1\r\n"
      "Host: site.test\r\n"
      "proxy-connection: keep-alive\r\n"
      "PROXY-AUTHORIZATION: Basic eA==\r\n"
      "Connection: keep-alive\r\n"
      "keep-alive: 5\r\n"
      "Connection : x\r\n"
      "X-Other: 1\r\n"
      "NoColonLine\r\n"
      "\r\n";
  // The request line is built from the arguments, so the absolute URL becomes "/x"; the closing
  // header is added at the end of the head.
  EXPECT_EQ(rewrite_request_head(head, "GET", "/x", "HTTP/1.1"),
            "GET /x HTTP/1.1\r\n"
            "Host: site.test\r\n"
            "Connection : x\r\n"
            "X-Other: 1\r\n"
            "NoColonLine\r\n"
            "Connection: close\r\n\r\n");
}

TEST(FixedReplies, ExactBytes) {
  const std::string forbidden = forbidden_reply();
  const std::string body = "Прокси канала не выпускает соединения в локальную сеть.\n";
  // Content-Length counts bytes, not letters: each Cyrillic letter takes two in UTF-8.
  EXPECT_EQ(body.size(), 103u);
  EXPECT_EQ(forbidden,
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 103\r\n"
            "Connection: close\r\n\r\n" +
                body);
  EXPECT_EQ(pac_reply("abc"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: 3\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(socks_reply(0x07), (std::array<std::uint8_t, 10>{5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
}
