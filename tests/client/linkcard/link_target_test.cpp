// Recognition of video links in chat words: the edge cases of trimming,
// scheme and letter case, each service's identifier rules, and the encoding
// of what comes from the chat text. The oEmbed query values were produced by
// Python's urllib.parse.quote(link, safe='') (python3 on Debian 12).

#include "linkcard/link_target.h"

#include <gtest/gtest.h>

namespace {

using linkcard::LinkTarget;
using linkcard::recognize;
using Kind = linkcard::ThumbSource::Kind;

// One row of the table. The members after `found` have defaults, so a row for a word that must be
// rejected stops at `false`. Rows are filled by position, so a member inserted anywhere but at the
// end shifts the values of the existing rows.
struct Case {
  const char* name;
  const char* word;
  bool found;
  const char* link = "";
  Kind kind = Kind::Unavailable;
  // The exact thumbnail address. An identifier is encoded as it stands, without decoding it first,
  // so a typed "%2F" becomes "%252F". Dots inside a longer identifier stay, but one that is just
  // ".." is expected as "%2E%2E", since a plain ".." segment would be resolved against the path.
  // It stays empty where the kind is Unavailable.
  const char* url = "";
  const char* label = "";
};

constexpr const char* kYt = "YouTube";

TEST(Recognize, EdgeCasesTable) {
  const Case cases[] = {
      {"trailing ) , . all trimmed", "https://youtu.be/abc),.", true, "https://youtu.be/abc", Kind::Direct,
       "https://i.ytimg.com/vi/abc/hqdefault.jpg", kYt},
      {"every trailing mark, any mix", "https://youtu.be/abc?!;.,)", true, "https://youtu.be/abc",
       Kind::Direct, "https://i.ytimg.com/vi/abc/hqdefault.jpg", kYt},
      {"inside parentheses: the opening one stays", "(https://youtu.be/abc)", false},
      {"upper-case scheme", "HTTPS://youtu.be/abc", false},
      {"mixed-case scheme", "Https://www.youtube.com/watch?v=abc", false},
      {"no scheme", "www.youtube.com/watch?v=abc", false},
      {"upper-case domain, id keeps its case", "https://WWW.YOUTUBE.COM/watch?v=AbC_d-9", true, "https://WWW.YOUTUBE.COM/watch?v=AbC_d-9",
       Kind::Direct, "https://i.ytimg.com/vi/AbC_d-9/hqdefault.jpg", kYt},
      {"upper-case marker found case-insensitively", "https://www.youtube.com/WATCH?V=Zz1", true, "https://www.youtube.com/WATCH?V=Zz1",
       Kind::Direct, "https://i.ytimg.com/vi/Zz1/hqdefault.jpg", kYt},
      {"channel page: no identifier form", "https://www.youtube.com/@channel/videos", false},
      {"watch?v= with &t=30", "https://www.youtube.com/watch?v=ID&t=30", true, "https://www.youtube.com/watch?v=ID&t=30", Kind::Direct,
       "https://i.ytimg.com/vi/ID/hqdefault.jpg", kYt},
      {"shorts with ?feature=share", "https://www.youtube.com/shorts/ID?feature=share", true, "https://www.youtube.com/shorts/ID?feature=share",
       Kind::Direct, "https://i.ytimg.com/vi/ID/hqdefault.jpg", kYt},
      {"short link with ?t=5", "https://youtu.be/ID?t=5", true, "https://youtu.be/ID?t=5", Kind::Direct,
       "https://i.ytimg.com/vi/ID/hqdefault.jpg", kYt},
      {"id ends at #", "https://youtu.be/ID#frag", true, "https://youtu.be/ID#frag", Kind::Direct, "https://i.ytimg.com/vi/ID/hqdefault.jpg", kYt},
      {"watch?v= wins over the short form", "https://youtu.be/watch?v=W1", true, "https://youtu.be/watch?v=W1", Kind::Direct,
       "https://i.ytimg.com/vi/W1/hqdefault.jpg", kYt},
      {"empty identifier", "https://www.youtube.com/watch?v=&t=1", false},
      {"empty shorts identifier", "https://www.youtube.com/shorts/?x", false},
      {"chat-text id encoded as one segment", "https://www.youtube.com/watch?v=a%2F..%25b", true, "https://www.youtube.com/watch?v=a%2F..%25b",
       Kind::Direct, "https://i.ytimg.com/vi/a%252F..%2525b/hqdefault.jpg", kYt},
      {"a dot-dot id cannot climb the path", "https://www.youtube.com/watch?v=..&t=1", true, "https://www.youtube.com/watch?v=..&t=1", Kind::Direct,
       "https://i.ytimg.com/vi/%2E%2E/hqdefault.jpg", kYt},
      {"non-ASCII id as UTF-8 bytes", "https://youtu.be/ид", true, "https://youtu.be/ид", Kind::Direct,
       "https://i.ytimg.com/vi/%D0%B8%D0%B4/hqdefault.jpg", kYt},
      {"RuTube keeps & in the id and encodes it", "https://rutube.ru/video/ID&x/", true, "https://rutube.ru/video/ID&x/", Kind::JsonField,
       "https://rutube.ru/api/video/ID%26x/?format=json", "RuTube"},
      {"RuTube id ends at ?", "https://RuTube.ru/video/Ab12?r=wd", true, "https://RuTube.ru/video/Ab12?r=wd", Kind::JsonField,
       "https://rutube.ru/api/video/Ab12/?format=json", "RuTube"},
      {"RuTube ending right after /video/", "https://rutube.ru/video/", false},
      {"RuTube without /video/", "https://rutube.ru/channel/1", false},
      {"TikTok whole link, query and fragment, one value",
       "https://www.tiktok.com/@user.name/video/7301?is_from_webapp=1&lang=ru#top", true,
       "https://www.tiktok.com/@user.name/video/7301?is_from_webapp=1&lang=ru#top", Kind::JsonField,
       "https://www.tiktok.com/oembed?url=https%3A%2F%2Fwww.tiktok.com%2F%40user.name%2Fvideo%2F7301%3Fis_from_webapp%3D1%26lang%3Dru%23top",
       "TikTok"},
      {"TikTok short link, case kept", "https://vm.TikTok.com/ZMabc/", true, "https://vm.TikTok.com/ZMabc/", Kind::JsonField,
       "https://www.tiktok.com/oembed?url=https%3A%2F%2Fvm.TikTok.com%2FZMabc%2F", "TikTok"},
      {"TikTok trimmed, UTF-8 and escapes re-encoded", "https://www.tiktok.com/@юзер/video/1?q=a+b%20)", true,
       "https://www.tiktok.com/@юзер/video/1?q=a+b%20", Kind::JsonField,
       "https://www.tiktok.com/oembed?url=https%3A%2F%2Fwww.tiktok.com%2F%40%D1%8E%D0%B7%D0%B5%D1%80%2Fvideo%2F1%3Fq%3Da%2Bb%2520",
       "TikTok"},
      {"TikTok domain without /", "https://tiktok.com", false},
      {"VK video", "https://vk.com/video-1_2", true, "https://vk.com/video-1_2", Kind::Unavailable, "", "ВК Видео"},
      {"VK Video's own domain", "https://VKVideo.ru/video-1_2", true, "https://VKVideo.ru/video-1_2", Kind::Unavailable, "", "ВК Видео"},
      {"VK without /video", "https://vk.com/wall-1_2", false},
      {"YouTube test decides: nothing from later services", "https://youtube.com/rutube.ru/video/1", false},
      {"other sites", "https://example.org/watch?v=abc", false},
      {"plain word", "привет", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The checks below are shared by the whole table, so a failure can be told apart only by the
    // row name attached here.
    SCOPED_TRACE(c.name);
    auto r = recognize(c.word);
    // A mismatch here leaves the test function, so the rows after it are not run. It also keeps
    // the lines below from reading an empty result when a link was expected.
    ASSERT_EQ(r.has_value(), c.found) << c.word;
    if (!r) continue;
    EXPECT_EQ(r->link, c.link);
    EXPECT_EQ(r->thumb.kind, c.kind);
    EXPECT_EQ(r->thumb.url, c.url);
    // The field follows from the kind, so rows don't carry it: JsonField rows, RuTube and TikTok
    // alike, must name "thumbnail_url", and the other kinds must leave it empty.
    EXPECT_EQ(r->thumb.field, c.kind == Kind::JsonField ? "thumbnail_url" : "");
    EXPECT_EQ(r->label, c.label);
  }
}

TEST(Recognize, HostsAreInjectable) {
  linkcard::ServiceHosts h;
  // The port is part of the host value and has to match along with it. This host recognizes the
  // link, while `youtube_pictures` goes into the thumbnail address.
  h.youtube = "127.0.0.1:4443";
  h.youtube_pictures = "127.0.0.1:4443";
  // Only the port separates this service from the YouTube one above. With equal values the YouTube
  // test would claim the RuTube link first and find no identifier form in it.
  h.rutube = "127.0.0.1:4444";
  auto y = recognize("https://127.0.0.1:4443/watch?v=Q", h);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->thumb.url, "https://127.0.0.1:4443/vi/Q/hqdefault.jpg");
  auto r = recognize("https://127.0.0.1:4444/video/ID&x", h);
  ASSERT_TRUE(r);
  // The one `rutube` value both recognizes the link and forms the API address. The link had no
  // closing slash, yet the address has one after the identifier, and "&" is still part of the
  // identifier, encoded as "%26".
  EXPECT_EQ(r->thumb.url, "https://127.0.0.1:4444/api/video/ID%26x/?format=json");
  EXPECT_FALSE(recognize("https://rutube.ru/video/x", h)) << "the real host is no longer one of ours";
}

}  // namespace
