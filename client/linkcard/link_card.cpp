#include "linkcard/link_card.h"

#include <system_error>
#include <thread>
#include <vector>

#include "linkcard/fetch.h"
#include "uictx/queries.h"

namespace linkcard {

namespace {

std::atomic<int> g_in_flight{0};
std::atomic<std::uint64_t> g_next_fetch{0};

bool in_view(const CardMap& m, const LinkCard& c) { return c.seen_at == m.frame_time || c.seen_at == m.previous_frame_time; }

// Removes 20 cards: first those no frame asked for lately (a chat with many
// links in view would otherwise fetch its own thumbnails again and again),
// then, when there are too few of those, cards in view; each group in the
// map's own order. Called with the lock held.
void evict(CardMap& m) {
  std::vector<std::string> keys;
  keys.reserve(kEvictCount);
  for (bool take_in_view : {false, true})
    for (const auto& [link, c] : m.cards) {
      if (keys.size() == kEvictCount) break;
      if (in_view(m, c) == take_in_view) keys.push_back(link);
    }
  for (const auto& k : keys) m.cards.erase(k);  // a ready card's texture goes with it
}

// True while the link's entry still waits for exactly this fetch.
bool waiting_for(const CardMap& m, const std::string& link, std::uint64_t fetch_id) {
  auto it = m.cards.find(link);
  return it != m.cards.end() && it->second.state == LinkCard::State::Pending && it->second.fetch_id == fetch_id;
}

void fail_if_waiting(CardMap& m, const std::string& link, std::uint64_t fetch_id) {
  std::lock_guard g(m.mutex);
  if (waiting_for(m, link, fetch_id)) m.cards[link].state = LinkCard::State::Failed;
}

void fetch_thread_main(std::string link, ThumbSource source, std::optional<std::string> proxy, uictx::SharedUi ui,
                       uictx::ViewportId viewport, SharedCardMap map, std::uint64_t fetch_id) {
  std::optional<files::Image> picture = ui.textures ? fetch_pixels(source, proxy) : std::nullopt;
  g_in_flight.fetch_sub(1);
  bool still_wanted = false;
  {
    std::lock_guard g(map->mutex);
    still_wanted = waiting_for(*map, link, fetch_id);
  }
  if (!picture || !still_wanted) {
    if (still_wanted) fail_if_waiting(*map, link, fetch_id);
  } else {
    const int w = static_cast<int>(picture->width), h = static_cast<int>(picture->height);
    // The upload and this completion run on the GUI thread; a card cleared
    // or evicted meanwhile drops the texture there.
    ui.textures->post(kTexturePrefix + link, std::move(picture->pixels), w, h,
                      [map, link, fetch_id](uictx::TextureHandle texture) {
                        std::lock_guard g(map->mutex);
                        if (!waiting_for(*map, link, fetch_id)) return;
                        auto& c = map->cards[link];
                        c.state = texture ? LinkCard::State::Ready : LinkCard::State::Failed;
                        c.texture = std::move(texture);
                      });
  }
  ui.repaint->request_repaint(viewport);
}

}  // namespace

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int in_flight() { return g_in_flight.load(); }

void request_card(const SharedCardMap& map, uictx::Context& ctx, const LinkTarget& target, const std::optional<std::string>& proxy) {
  if (target.thumb.kind == ThumbSource::Kind::Unavailable) return;
  const double now = uictx::input_time(ctx);
  std::uint64_t fetch_id = 0;
  ThreadStarter starter;
  {
    std::lock_guard g(map->mutex);
    if (now != map->frame_time) {
      map->previous_frame_time = map->frame_time;
      map->frame_time = now;
    }
    if (auto it = map->cards.find(target.link); it != map->cards.end()) {
      it->second.seen_at = now;
      return;
    }
    if (g_in_flight.load() >= kMaxFetches) {
      ctx.repaint().request_repaint_after(ctx.viewport(), kBusyRepaintSeconds);
      return;
    }
    if (map->cards.size() >= kEvictAt) evict(*map);
    fetch_id = ++g_next_fetch;
    map->cards[target.link] = LinkCard{LinkCard::State::Pending, {}, fetch_id, now};
    starter = map->start_thread;
  }
  g_in_flight.fetch_add(1);
  bool started = false;
  try {
    started = starter([link = target.link, thumb = target.thumb, proxy, ui = ctx.shared(), viewport = ctx.viewport(), map, fetch_id] {
      fetch_thread_main(link, thumb, proxy, ui, viewport, map, fetch_id);
    });
  } catch (const std::system_error&) {
    started = false;
  }
  if (!started) {
    // Neither a count nor a pending card may outlive a thread that never ran;
    // the next frame asks again.
    g_in_flight.fetch_sub(1);
    std::lock_guard g(map->mutex);
    if (waiting_for(*map, target.link, fetch_id)) map->cards.erase(target.link);
  }
}

std::optional<LinkCard> card(const SharedCardMap& map, const std::string& link) {
  std::lock_guard g(map->mutex);
  auto it = map->cards.find(link);
  if (it == map->cards.end()) return std::nullopt;
  return it->second;
}

void retry_failed(const SharedCardMap& map) {
  std::lock_guard g(map->mutex);
  std::erase_if(map->cards, [](const auto& kv) { return kv.second.state == LinkCard::State::Failed; });
}

void clear_cache(const SharedCardMap& map) {
  std::lock_guard g(map->mutex);
  map->cards.clear();
}

}  // namespace linkcard
