// The card map and its fetch threads against peers we did not write:
// Debian's nginx over TLS (test CA from the openssl command line), a
// scripted Python peer for held, chunked and unannounced bodies, tinyproxy
// as the HTTP proxy, and Pillow's bilinear scaling as the thumbnail oracle.
// The GUI side is a context with a fake GPU; every wait is bounded.

#include "linkcard/link_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "httpc/http_client.h"
#include "linkcard/fetch.h"
#include "fixture_cache.h"
#include "support/scratch.h"
#include "test_web.h"
#include "uictx/texture.h"
#include "uictx/ui_memory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using linkcard::LinkCard;
using linkcard::LinkTarget;
using linkcard::ThumbSource;
using State = LinkCard::State;

// Keeps a copy of each uploaded picture under its id, so tests can compare pixels and see what was
// released. The mutex guards the map and both counters.
class FakeGpu final : public uictx::GpuTextures {
 public:
  struct Tex {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
  };
  std::uint32_t create(std::span<const std::uint8_t> rgba, int w, int h) override {
    std::lock_guard g(mutex);
    // Ids start at 1 because the counter is raised first. The pixels are copied, since the span
    // does not own them.
    live[++next] = Tex{{rgba.begin(), rgba.end()}, w, h};
    ++created;
    return next;
  }
  void destroy(std::uint32_t id) override {
    std::lock_guard g(mutex);
    live.erase(id);
  }
  std::size_t live_count() {
    std::lock_guard g(mutex);
    return live.size();
  }
  // Public, because a test that reads `live` directly has to hold it.
  std::mutex mutex;
  std::map<std::uint32_t, Tex> live;
  std::uint32_t next = 0;
  // Never goes down, unlike live_count(). Together they tell a texture that was uploaded and
  // released (1 and 0) from one that was never uploaded (0 and 0).
  int created = 0;
};

// One GUI: a context on a manual clock, a texture manager with a fake GPU.
struct Gui {
  // The raw pointer is taken before ownership moves into the texture manager and stays valid as
  // long as that manager lives. The last step opens a first frame, so the context is ready for
  // requests.
  Gui() {
    auto gpu_owned = std::make_unique<FakeGpu>();
    gpu = gpu_owned.get();
    shared.memory = std::make_shared<uictx::UiMemory>();
    // The scheduler reads the manual clock, which stays at 100.0 unless a test moves it. Repaint
    // deadlines are therefore exact numbers.
    shared.repaint = std::make_shared<uictx::RepaintScheduler>([] {}, [c = clock] { return *c; });
    shared.textures = std::make_shared<uictx::TextureManager>(std::move(gpu_owned));
    ctx = std::make_unique<uictx::Context>(shared, uictx::kMainViewport);
    next_frame();
  }
  void next_frame() {
    // Frame time is separate from the scheduler's clock: advancing a frame does not move repaint
    // deadlines.
    time += 1.0 / 60;
    ctx->begin_input(time);
  }
  // The window loop's texture steps: uploads (and their completions), then
  // the deferred releases.
  void gui_steps() {
    shared.textures->upload_posted();
    shared.textures->release_deferred();
  }
  // Runs the GUI steps until `done` or the bound.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    // The steps run and `done` is checked before the deadline is looked at, so even a used-up
    // limit gets one full try.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      gui_steps();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  FakeGpu* gpu = nullptr;
  std::shared_ptr<double> clock = std::make_shared<double>(100.0);
  // Declared before ctx, so the context built from it is destroyed first.
  uictx::SharedUi shared;
  std::unique_ptr<uictx::Context> ctx;
  double time = 1.0;
};

// in_flight() takes no map: it counts the running fetches of the whole process, so this waits for
// the threads of each map in use.
bool no_fetches_within(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (linkcard::in_flight() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A target whose URL is the picture itself, so the JSON field name stays empty.
LinkTarget direct(const std::string& link, const std::string& url) { return LinkTarget{link, {ThumbSource::Kind::Direct, url, {}}, "YouTube"}; }
// A target whose URL is a JSON document; the picture's address is read from its "thumbnail_url"
// field, which makes a second request necessary.
LinkTarget json(const std::string& link, const std::string& url) {
  return LinkTarget{link, {ThumbSource::Kind::JsonField, url, "thumbnail_url"}, "RuTube"};
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Creates missing folders first. The stream closes at the end of the statement, so a server or a
// peer waiting for the file finds it complete.
void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Gives each test its own nginx, card map and GUI. The service hosts point at that nginx, so
// recognised links lead there and not to the real sites, and the test CA lets its certificate be
// accepted.
class Cards : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fetch left over from an earlier test would take one of the three slots and distort the
    // counts.
    ASSERT_EQ(linkcard::in_flight(), 0);
    ASSERT_TRUE(certs.ok);
    pics = dir.path() / "pics";
    // Pillow's pictures are drawn once per build folder; each test gets its
    // own copy, which it may add to.
    const fs::path script = fs::path(TAL_TEST_SOURCE_DIR) / "tests/client/linkcard/make_pictures.py";
    std::ifstream script_in(script, std::ios::binary);
    const std::string recipe{std::istreambuf_iterator<char>(script_in), {}};
    const fs::path made = tal_test::cached_fixture("linkcard-pictures", recipe, [&](const fs::path& d) {
      return tal_test::run_command("/usr/bin/python3 " + script.string() + " " + d.string()) == 0;
    });
    ASSERT_FALSE(made.empty()) << "make_pictures.py failed";
    fs::copy(made, pics, fs::copy_options::recursive);
    // The redirects lead to targets that do work, so when a moved address fails, the cause is the
    // redirect and not a missing file. /oembed answers with the same file whatever its query.
    const std::string locations =
        "    location /api/video/ { index index.json; }\n"
        "    location = /oembed { default_type application/json; try_files /oembed.json =404; }\n"
        "    location = /moved.png { return 302 /vi/p640/hqdefault.jpg; }\n"
        "    location = /moved.json { return 302 /api/video/ok/; }\n"
        "    location = /boom { return 500; }\n";
    nginx = std::make_unique<tal_test::Nginx>(dir.path() / "nginx",
                                              std::vector<tal_test::NginxSite>{tal_test::tls_site(locations, certs.server_pem, certs.server_key)});
    ASSERT_TRUE(nginx->ready()) << nginx->error_log();
    httpc::set_test_ca_file(certs.ca_pem);
    root = nginx->site(0).root;
    host = "127.0.0.1:" + std::to_string(nginx->site(0).port);
    origin = "https://" + host;
    // The files are PNGs served under a .jpg name, so decoding has to go by content. p640b is a
    // second copy of p640, which gives one test a path of its own to count in the access log.
    for (auto [id, file] : {std::pair{"p1280", "p1280x720.png"}, {"p640", "p640x480.png"}, {"p700", "p700x100.png"}, {"limit", "limit.png"},
                            {"over", "over.png"}, {"p640b", "p640x480.png"}}) {
      fs::create_directories(root / "vi" / id);
      fs::copy_file(pics / file, root / "vi" / id / "hqdefault.jpg");
    }
    // The first two are bare host:port pairs; the TikTok entry is a whole address with scheme and
    // path.
    hosts.youtube_pictures = host;
    hosts.rutube = host;
    hosts.tiktok_oembed = origin + "/oembed";
  }
  void TearDown() override {
    // Fetches run on detached threads, which nobody joins. They must end before the CA setting is
    // withdrawn and the server and folder disappear.
    EXPECT_TRUE(no_fetches_within(20s));
    httpc::set_test_ca_file(std::nullopt);
  }
  std::string pic(const std::string& id) const { return origin + "/vi/" + id + "/hqdefault.jpg"; }
  // Requests the card in a new frame and runs the GUI until it is decided.
  std::optional<LinkCard> settle(const LinkTarget& t, const std::optional<std::string>& proxy = std::nullopt) {
    // A card that is already decided returns after a single round without a new fetch. On a
    // timeout the card comes back still Pending, so the caller's check of the state fails.
    gui.next_frame();
    linkcard::request_card(map, *gui.ctx, t, proxy);
    gui.pump_until([&] {
      // No entry counts as decided too; a request that creates none would otherwise use up the
      // full 15 s.
      auto c = linkcard::card(map, t.link);
      return !c || c->state != State::Pending;
    });
    return linkcard::card(map, t.link);
  }

  // The order matters: certs writes into dir, and nginx is destroyed before the folder it runs in.
  tal_test::ScratchDir dir;
  tal_test::TestCerts certs{dir.path()};
  std::unique_ptr<tal_test::Nginx> nginx;
  fs::path pics, root;
  std::string host, origin;
  linkcard::ServiceHosts hosts;
  Gui gui;
  linkcard::SharedCardMap map = linkcard::make_card_map();
};

TEST_F(Cards, ThumbnailsAreFittedTo640AsPillowScalesThem) {
  struct Case {
    const char* id;
    const char* expected;
    int w, h;
  };
  // 1280 × 720 is halved to 640 × 360 and 640 × 480 stays as it is. 700 × 100 is scaled by
  // 640/700, so its height of 91.4 becomes 91.
  for (const Case c : {Case{"p1280", "exp1280x720.rgba", 640, 360}, Case{"p640", "exp640x480.rgba", 640, 480}, Case{"p700", "exp700x100.rgba", 640, 91}}) {
    SCOPED_TRACE(c.id);
    auto target = linkcard::recognize(std::string("https://youtu.be/") + c.id, hosts);
    ASSERT_TRUE(target);
    auto card = settle(*target);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->state, State::Ready);
    ASSERT_TRUE(card->texture);
    EXPECT_EQ(card->texture->name, "linkthumb_" + target->link);
    EXPECT_EQ(card->texture->width, c.w);
    EXPECT_EQ(card->texture->height, c.h);
    std::vector<std::uint8_t> got;
    {
      // Copies the pixels under the lock; at() throws if the card's id does not belong to a live
      // texture.
      std::lock_guard g(gui.gpu->mutex);
      got = gui.gpu->live.at(card->texture->id).rgba;
    }
    const auto want = read_bytes(pics / c.expected);
    // Fatal, because the loop below indexes both buffers by the length of the first.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    // Two scalers may round differently, so each channel value may be off by up to 2 out of 255.
    EXPECT_LE(worst, 2);
  }
}

TEST_F(Cards, JsonServicesReachTheirPictureWithEncodedIdentifiers) {
  // The folder on disk carries a literal &, while the request has to send it as %26; nginx decodes
  // the path before looking for the file.
  write_text(root / "api/video/ID&x/index.json", R"({"thumbnail_url":")" + pic("p640") + R"("})");
  write_text(root / "oembed.json", R"({"title":"t","thumbnail_url":")" + pic("p700") + R"("})");
  auto rutube = linkcard::recognize(origin + "/video/ID&x", hosts);
  ASSERT_TRUE(rutube);
  auto tiktok = linkcard::recognize("https://www.tiktok.com/@u/video/1?a=1&b=2#f", hosts);
  ASSERT_TRUE(tiktok);
  auto r = settle(*rutube);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, State::Ready);
  auto t = settle(*tiktok);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, State::Ready);
  ASSERT_TRUE(t->texture);
  // A height of 91 belongs to the 700 × 100 picture, so the address really came from the oembed
  // document.
  EXPECT_EQ(t->texture->height, 91);
  // Stopped before its log is read, so that no further line can be added.
  nginx->stop();
  const auto lines = nginx->access_lines();
  auto logged = [&](const std::string& s) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(s); });
  };
  // The prefix covers path, status and user agent in one comparison. In the TikTok request below,
  // & and # must be encoded too: left bare, "&b=2" would become a parameter of /oembed and "#f"
  // would never be sent.
  EXPECT_TRUE(logged("GET /api/video/ID%26x/?format=json 200 ua=[Ladaks/1.0]"));
  // urllib.parse.quote(link, safe='') of the TikTok link.
  EXPECT_TRUE(logged("GET /oembed?url=https%3A%2F%2Fwww.tiktok.com%2F%40u%2Fvideo%2F1%3Fa%3D1%26b%3D2%23f 200"));
  EXPECT_TRUE(logged("GET /vi/p700/hqdefault.jpg 200"));
}

TEST_F(Cards, OneLinkInManyMessagesIsFetchedOnce) {
  auto target = linkcard::recognize("https://www.youtube.com/watch?v=p640b&t=1", hosts);
  ASSERT_TRUE(target);
  // Fifty requests over five frames, several of them likely while the fetch is still running, then
  // ten more after it has finished.
  for (int frame = 0; frame < 5; ++frame) {
    gui.next_frame();
    for (int message = 0; message < 10; ++message) linkcard::request_card(map, *gui.ctx, *target, std::nullopt);
  }
  // The entry exists from the first request on, so the card can be dereferenced here without a
  // check.
  ASSERT_TRUE(gui.pump_until([&] { return linkcard::card(map, target->link)->state != State::Pending; }));
  for (int message = 0; message < 10; ++message) linkcard::request_card(map, *gui.ctx, *target, std::nullopt);
  EXPECT_EQ(linkcard::card(map, target->link)->state, State::Ready);
  EXPECT_EQ(map->cards.size(), 1u);
  nginx->stop();
  int n = 0;
  // Adds 1 for each log line that names this picture's path, which no other test target shares.
  for (const auto& l : nginx->access_lines()) n += l.find("/vi/p640b/") != std::string::npos;
  EXPECT_EQ(n, 1);
}

TEST_F(Cards, VkLinksNeverGetAnEntryOrAThread) {
  int started = 0;
  // Counts the starts but passes the work on to the real starter, so an unwanted fetch would also
  // run and show up in in_flight().
  map->start_thread = [&](std::function<void()> body) {
    ++started;
    return linkcard::start_detached(std::move(body));
  };
  auto vk = linkcard::recognize("https://vk.com/video-1_2", hosts);
  ASSERT_TRUE(vk);
  for (int i = 0; i < 3; ++i) {
    gui.next_frame();
    linkcard::request_card(map, *gui.ctx, *vk, std::nullopt);
  }
  // The link is recognised, yet requesting it leaves no card at all, not even a failed one.
  EXPECT_FALSE(linkcard::card(map, vk->link));
  EXPECT_TRUE(map->cards.empty());
  EXPECT_EQ(started, 0);
  EXPECT_EQ(linkcard::in_flight(), 0);
}

TEST_F(Cards, WhatFailsAndWhatStillPasses) {
  auto pad_json = [&](const std::string& url, std::size_t size) {
    // Builds a valid document of exactly `size` bytes: the head, a run of x, and two closing
    // characters, hence the 2. The size must be at least the head plus 2, or the unsigned
    // subtraction would wrap around.
    std::string head = R"({"thumbnail_url":")" + url + R"(","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  write_text(root / "api/video/ok/index.json", R"({"thumbnail_url":")" + pic("p640") + R"("})");
  write_text(root / "j/num.json", R"({"thumbnail_url":5})");
  write_text(root / "j/missing.json", R"({"thumbnail":")" + pic("p640") + R"("})");
  write_text(root / "j/slashes.json", R"({"thumbnail_url":"//)" + host + R"(/vi/p640/hqdefault.jpg"})");
  write_text(root / "j/ftp.json", R"({"thumbnail_url":"ftp://)" + host + R"(/vi/p640/hqdefault.jpg"})");
  write_text(root / "j/array.json", R"([{"thumbnail_url":")" + pic("p640") + R"("}])");
  write_text(root / "j/broken.json", R"({"thumbnail_url":")" + pic("p640"));
  // The document itself is fine and only its picture is redirected, so this card fails at the
  // second request.
  write_text(root / "j/moved.json", R"({"thumbnail_url":")" + origin + R"(/moved.png"})");
  write_text(root / "j/declared_over.json", pad_json(pic("p640"), 262'145));
  write_text(root / "j/declared_limit.json", pad_json(pic("p640"), 262'144));
  write_text(pics / "chunked_over.json", pad_json(pic("p640"), 262'145));
  write_text(pics / "chunked_limit.json", pad_json(pic("p640"), 262'144));
  // Checks the padding arithmetic: one byte off would move the limit cases to the wrong side.
  ASSERT_EQ(fs::file_size(pics / "chunked_over.json"), 262'145u);

  // Bodies without a length: the scripted peer sends them chunked.
  tal_test::RawPeer json_over("chunked_file", {(pics / "chunked_over.json").string()});
  tal_test::RawPeer json_limit("chunked_file", {(pics / "chunked_limit.json").string()});
  // over.png and limit.png are one byte above and exactly at the picture limit. They are also sent
  // chunked, where no header gives the size away and the limit can only be noticed while reading.
  tal_test::RawPeer pic_over("chunked_file", {(pics / "over.png").string()});
  tal_test::RawPeer pic_limit("chunked_file", {(pics / "limit.png").string()});
  for (auto* p : {&json_over, &json_limit, &pic_over, &pic_limit}) ASSERT_TRUE(p->ready());
  auto peer = [](tal_test::RawPeer& p) { return "http://127.0.0.1:" + std::to_string(p.port()) + "/x"; };

  struct Case {
    const char* name;
    LinkTarget target;
    State want;
  };
  // Each failing row differs from a working one in one point. Both limits are inclusive: 262,144
  // bytes is 256 × 1024 for JSON and 4,194,304 is 4 × 1024 × 1024 for a picture. Each row has its
  // own link, because a card that is already decided would not be fetched again.
  const Case cases[] = {
      {"JSON, the control", json("c1", origin + "/api/video/ok/?format=json"), State::Ready},
      {"thumbnail_url a number", json("c2", origin + "/j/num.json"), State::Failed},
      {"thumbnail_url missing", json("c3", origin + "/j/missing.json"), State::Failed},
      {"thumbnail_url starting //", json("c4", origin + "/j/slashes.json"), State::Failed},
      {"thumbnail_url of another scheme", json("c5", origin + "/j/ftp.json"), State::Failed},
      {"document not an object", json("c6", origin + "/j/array.json"), State::Failed},
      {"broken JSON", json("c7", origin + "/j/broken.json"), State::Failed},
      {"JSON 302", json("c8", origin + "/moved.json"), State::Failed},
      {"picture 302", json("c9", origin + "/j/moved.json"), State::Failed},
      {"picture 302, direct", direct("c10", origin + "/moved.png"), State::Failed},
      {"JSON 404", json("c11", origin + "/j/none.json"), State::Failed},
      {"picture 500", direct("c12", origin + "/boom"), State::Failed},
      {"picture undecodable", direct("c13", origin + "/j/num.json"), State::Failed},
      {"JSON of 262,145 bytes announced", json("c14", origin + "/j/declared_over.json"), State::Failed},
      {"JSON of 262,144 bytes announced", json("c15", origin + "/j/declared_limit.json"), State::Ready},
      {"JSON of 262,145 bytes without a length", json("c16", peer(json_over)), State::Failed},
      {"JSON of 262,144 bytes without a length", json("c17", peer(json_limit)), State::Ready},
      {"picture of 4,194,305 bytes announced", direct("c18", pic("over")), State::Failed},
      {"picture of 4,194,304 bytes announced", direct("c19", pic("limit")), State::Ready},
      {"picture of 4,194,305 bytes without a length", direct("c20", peer(pic_over)), State::Failed},
      {"picture of 4,194,304 bytes without a length", direct("c21", peer(pic_limit)), State::Ready},
      {"nobody listening", direct("c22", "https://127.0.0.1:1/x.png"), State::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto card = settle(c.target);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->state, c.want);
    // A texture has to be present exactly when the card is Ready; a failed card must not hold one.
    EXPECT_EQ(bool(card->texture), c.want == State::Ready);
  }
}

TEST_F(Cards, ThreeHeldFetchesMakeAFourthWait) {
  const fs::path flag = dir.path() / "release";
  // This peer keeps its connections open until the flag file exists, so the test decides when the
  // three slots become free.
  tal_test::RawPeer held("hold", {flag.string()});
  ASSERT_TRUE(held.ready());
  const std::string url = "http://127.0.0.1:" + std::to_string(held.port()) + "/";
  gui.next_frame();
  for (const char* l : {"h1", "h2", "h3"}) linkcard::request_card(map, *gui.ctx, direct(l, url + l), std::nullopt);
  EXPECT_EQ(linkcard::in_flight(), 3);
  // As long as a slot was free for each request, no repaint has been asked for.
  EXPECT_EQ(gui.shared.repaint->next_deadline(), std::nullopt);
  const LinkTarget fourth = direct("h4", pic("p640"));
  linkcard::request_card(map, *gui.ctx, fourth, std::nullopt);
  // The fourth request is not queued: it leaves no entry, and the link has to be requested again
  // in a later frame.
  EXPECT_FALSE(linkcard::card(map, "h4"));
  EXPECT_EQ(map->cards.size(), 3u);
  ASSERT_TRUE(gui.shared.repaint->next_deadline());
  // The refusal asks for a repaint 0.3 s ahead so that this later frame happens; with the clock at
  // 100.0 the deadline is 100.3.
  EXPECT_DOUBLE_EQ(*gui.shared.repaint->next_deadline(), *gui.clock + 0.3);
  // The next frames repeat the request; it still waits while three run.
  gui.next_frame();
  linkcard::request_card(map, *gui.ctx, fourth, std::nullopt);
  EXPECT_FALSE(linkcard::card(map, "h4"));

  write_text(flag, "go");
  // One finished fetch is enough, as the limit concerns what is running and not how many cards
  // exist.
  ASSERT_TRUE(gui.pump_until([] { return linkcard::in_flight() < 3; }));
  gui.next_frame();
  linkcard::request_card(map, *gui.ctx, fourth, std::nullopt);
  // With a slot free the entry appears during the request itself, before its fetch has finished.
  ASSERT_TRUE(linkcard::card(map, "h4"));
  ASSERT_TRUE(gui.pump_until([&] {
    for (const char* l : {"h1", "h2", "h3", "h4"})
      if (linkcard::card(map, l)->state == State::Pending) return false;
    return true;
  }));
  for (const char* l : {"h1", "h2", "h3"}) EXPECT_EQ(linkcard::card(map, l)->state, State::Failed) << l;  // the peer answered 404
  EXPECT_EQ(linkcard::card(map, "h4")->state, State::Ready);
}

TEST_F(Cards, FortyStayTheFortyFirstLeavesTwentyOneKeepingThoseInView) {
  auto link = [](int i) { return "e" + std::to_string(i); };
  // Settled one after another, so the limit of three running fetches never gets in the way. The
  // missing files make quick Failed cards, which take up room in the map like others.
  for (int i = 0; i < 40; ++i) {
    auto c = settle(direct(link(i), origin + "/missing/" + std::to_string(i)));
    ASSERT_TRUE(c) << i;
    EXPECT_EQ(c->state, State::Failed);
  }
  EXPECT_EQ(map->cards.size(), 40u);
  // Two frames show cards 20..39; the second also shows a new link.
  gui.next_frame();
  // These links already have cards, so the request marks them as seen and the placeholder address
  // is never fetched.
  for (int i = 20; i < 40; ++i) linkcard::request_card(map, *gui.ctx, direct(link(i), "unused"), std::nullopt);
  gui.next_frame();
  for (int i = 20; i < 40; ++i) linkcard::request_card(map, *gui.ctx, direct(link(i), "unused"), std::nullopt);
  linkcard::request_card(map, *gui.ctx, direct(link(40), origin + "/missing/40"), std::nullopt);
  // The 41st link finds 40 cards: 20 are dropped and the new one is added, 40 - 20 + 1 = 21. Cards
  // 0 to 19 were not shown in the last two frames, so they are the ones to go.
  EXPECT_EQ(map->cards.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(linkcard::card(map, link(i))) << i;
  for (int i = 20; i <= 40; ++i) EXPECT_TRUE(linkcard::card(map, link(i))) << i;

  // With everything in view the count is the same: 20 go, in the map's order.
  for (int i = 41; i < 60; ++i) settle(direct(link(i), origin + "/missing/" + std::to_string(i)));
  // The 21 survivors and the 19 new links 41 to 59 fill the map to 40 again without dropping
  // anything.
  EXPECT_EQ(map->cards.size(), 40u);
  gui.next_frame();
  // Goes over a copy, so the loop does not depend on what request_card does to the live map.
  for (const auto& [l, c] : std::map<std::string, LinkCard>(map->cards.begin(), map->cards.end()))
    linkcard::request_card(map, *gui.ctx, direct(l, "unused"), std::nullopt);
  linkcard::request_card(map, *gui.ctx, direct(link(60), origin + "/missing/60"), std::nullopt);
  // Being in view protects a card only while enough others can go; here 20 of the 40 leave all the
  // same.
  EXPECT_EQ(map->cards.size(), 21u);
  // Lets the last fetch finish. The newly added card is not among those dropped, so it can be
  // dereferenced.
  EXPECT_TRUE(gui.pump_until([&] { return linkcard::card(map, link(60))->state != State::Pending; }));
}

TEST_F(Cards, AnEvictedReadyCardReleasesItsTexture) {
  ASSERT_EQ(settle(direct("r0", pic("p640")))->state, State::Ready);
  EXPECT_EQ(gui.gpu->live_count(), 1u);
  // With r0 this makes 40 cards, a full map in which r0 alone owns a texture.
  for (int i = 1; i < 40; ++i) settle(direct("r" + std::to_string(i), origin + "/missing"));
  // Two frames show every card but r0, which therefore goes first.
  for (int frame = 0; frame < 2; ++frame) {
    gui.next_frame();
    for (int i = 1; i < 40; ++i) linkcard::request_card(map, *gui.ctx, direct("r" + std::to_string(i), "unused"), std::nullopt);
  }
  // No new frame begins here, so r1 to r39 count as in view when the 41st link forces 20 cards
  // out.
  linkcard::request_card(map, *gui.ctx, direct("r40", origin + "/missing"), std::nullopt);
  EXPECT_EQ(map->cards.size(), 21u);
  EXPECT_FALSE(linkcard::card(map, "r0"));
  // Eviction only drops the card's hold on the texture; the GPU copy disappears in the GUI's
  // release step.
  gui.gui_steps();
  EXPECT_EQ(gui.gpu->live_count(), 0u);
  EXPECT_TRUE(gui.pump_until([&] { return linkcard::card(map, "r40")->state != State::Pending; }));
}

TEST_F(Cards, ClearCacheMidFetchLeavesNoEntryAndNoTexture) {
  const fs::path flag = dir.path() / "release";
  // With a second argument the held peer answers with this picture, so the download would succeed
  // if its card still existed.
  tal_test::RawPeer held("hold", {flag.string(), (pics / "p1280x720.png").string()});
  ASSERT_TRUE(held.ready());
  // Cleared while the download runs: the thread finds no entry and posts nothing.
  gui.next_frame();
  linkcard::request_card(map, *gui.ctx, direct("held", "http://127.0.0.1:" + std::to_string(held.port()) + "/p.png"), std::nullopt);
  ASSERT_TRUE(linkcard::card(map, "held"));
  // The entry is removed while its thread is still waiting for the peer; the thread itself is not
  // stopped and runs to its end.
  linkcard::clear_cache(map);
  write_text(flag, "go");
  ASSERT_TRUE(no_fetches_within(15s));
  // Several rounds give a wrongly posted upload the chance to show up before the zero is checked.
  for (int i = 0; i < 5; ++i) gui.gui_steps();
  EXPECT_FALSE(linkcard::card(map, "held"));
  EXPECT_EQ(gui.gpu->created, 0);

  // Cleared after the thread handed its pixels over, before the GUI thread
  // uploaded them: the completion drops the texture.
  gui.next_frame();
  linkcard::request_card(map, *gui.ctx, direct("posted", pic("p1280")), std::nullopt);
  // No GUI step runs between the request and the end of the thread, so the finished pixels are
  // still waiting to be uploaded when the map is cleared.
  ASSERT_TRUE(no_fetches_within(15s));
  linkcard::clear_cache(map);
  gui.gui_steps();
  gui.gui_steps();
  EXPECT_FALSE(linkcard::card(map, "posted"));
  // The upload did take place once, but no card was left to take the texture, so none stays alive.
  EXPECT_EQ(gui.gpu->created, 1);
  EXPECT_EQ(gui.gpu->live_count(), 0u);

  // A new request after the clear starts a new fetch and is served.
  EXPECT_EQ(settle(direct("posted", pic("p1280")))->state, State::Ready);
}

TEST_F(Cards, RetryFailedRemovesOnlyFailedCards) {
  ASSERT_EQ(settle(direct("ok", pic("p640")))->state, State::Ready);
  // later.png does not exist yet, so the first fetch ends in a 404.
  ASSERT_EQ(settle(direct("bad", origin + "/later.png"))->state, State::Failed);
  // From here on the same address would succeed, so a card that still fails shows that no new
  // fetch was made.
  fs::copy_file(pics / "p640x480.png", root / "later.png");
  EXPECT_EQ(settle(direct("bad", origin + "/later.png"))->state, State::Failed) << "failed is final until a retry";
  // Removes the failed entries without fetching anything; the next request for such a link starts
  // afresh.
  linkcard::retry_failed(map);
  EXPECT_FALSE(linkcard::card(map, "bad"));
  EXPECT_TRUE(linkcard::card(map, "ok"));
  EXPECT_EQ(settle(direct("bad", origin + "/later.png"))->state, State::Ready);
}

TEST_F(Cards, AThreadThatCannotStartLeavesNoEntryOrCount) {
  // The starter reports failure. An entry left behind would stay Pending for good, and a count
  // left behind would occupy one of the three slots.
  map->start_thread = [](std::function<void()>) { return false; };
  gui.next_frame();
  linkcard::request_card(map, *gui.ctx, direct("t1", pic("p640")), std::nullopt);
  EXPECT_FALSE(linkcard::card(map, "t1"));
  EXPECT_EQ(linkcard::in_flight(), 0);
  // The second way to fail: an exception of the kind std::thread throws when the system has no
  // threads left. It must not escape from request_card.
  map->start_thread = [](std::function<void()>) -> bool { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  linkcard::request_card(map, *gui.ctx, direct("t1", pic("p640")), std::nullopt);
  EXPECT_FALSE(linkcard::card(map, "t1"));
  EXPECT_EQ(linkcard::in_flight(), 0);
  map->start_thread = linkcard::start_detached;
  // With the real starter back, the same link loads normally, so neither failure left a mark on
  // it.
  EXPECT_EQ(settle(direct("t1", pic("p640")))->state, State::Ready);
}

TEST_F(Cards, ThroughAnHttpProxyWhateverTheEnvironmentSays) {
  tal_test::TinyProxy proxy(dir.path() / "tinyproxy");
  ASSERT_TRUE(proxy.ready());
  // Nothing is expected to listen on port 9, so a client that followed these variables would fail.
  // The no_proxy entries tempt it the other way, to skip the proxy it was given.
  tal_test::EnvOverride a("https_proxy", "http://127.0.0.1:9");
  tal_test::EnvOverride b("HTTPS_PROXY", "http://127.0.0.1:9");
  tal_test::EnvOverride c("no_proxy", "*");
  tal_test::EnvOverride d("NO_PROXY", "*");
  // The counter belongs to the whole process and may have been raised by other tests, so only
  // differences are compared.
  const auto before = linkcard::proxied_client_builds();
  auto target = linkcard::recognize("https://youtu.be/p700", hosts);
  ASSERT_TRUE(target);
  EXPECT_EQ(settle(*target, proxy.address())->state, State::Ready);
  EXPECT_EQ(linkcard::proxied_client_builds(), before + 1);
  // HTTPS passes an HTTP proxy through a CONNECT tunnel, so the proxy's log names the host and
  // port but no picture path.
  const std::string tunnel = "CONNECT " + host;
  EXPECT_NE(proxy.log().find(tunnel), std::string::npos) << proxy.log();

  // The same address reuses its client; a direct card does not pass the proxy.
  auto first = linkcard::client_for(proxy.address());
  EXPECT_EQ(linkcard::client_for(proxy.address()), first);
  EXPECT_EQ(settle(direct("direct", pic("p640")))->state, State::Ready);
  EXPECT_EQ(settle(direct("again", pic("p1280")), proxy.address())->state, State::Ready);
  // The direct card and the second proxied one add no build, as the client for this address is
  // reused.
  EXPECT_EQ(linkcard::proxied_client_builds(), before + 1);
  std::size_t tunnels = 0;
  // Searching on from at + 1 finds each further mention of the tunnel.
  for (std::size_t at = proxy.log().find(tunnel); at != std::string::npos; at = proxy.log().find(tunnel, at + 1)) ++tunnels;
  // Two cards came through the proxy, p700 and p1280; the direct p640 must not add a third tunnel.
  EXPECT_EQ(tunnels, 2u);
  nginx->stop();
  // All three pictures reached nginx, one request each, whichever way they came.
  EXPECT_EQ(nginx->access_lines().size(), 3u);

  // Another address builds a new client (and replaces the cached one).
  auto other = linkcard::client_for(std::string("127.0.0.1:1"));
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->options().http_proxy, "http://127.0.0.1:1");
  EXPECT_EQ(other->options().timeout, 10s);
  EXPECT_EQ(linkcard::proxied_client_builds(), before + 2);
  // Only the latest proxied client is kept: the other address pushed the first one out, so asking
  // for the first address again builds a third client.
  EXPECT_NE(linkcard::client_for(proxy.address()), first);
  EXPECT_EQ(linkcard::proxied_client_builds(), before + 3);
}

}  // namespace
