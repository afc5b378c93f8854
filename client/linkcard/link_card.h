#pragma once
// Preview pictures of recognised video links, loaded in the background: one
// short-lived detached thread per link (at most three at a time) fills a
// shared map from link text to card state that the chat view reads every
// frame. request_card, retry_failed and clear_cache run on the GUI thread;
// the map's mutex is held only for lookups and changes, never across
// network or decoding work. Fetch threads never touch GL: their pixels go
// to the GUI thread through TextureManager::post.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "linkcard/link_target.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace linkcard {

inline constexpr int kMaxFetches = 3;
inline constexpr double kBusyRepaintSeconds = 0.3;
inline constexpr std::size_t kEvictAt = 40;
inline constexpr std::size_t kEvictCount = 20;
inline constexpr std::uint64_t kJsonLimit = 262'144;
inline constexpr std::uint64_t kPictureLimit = 4'194'304;
inline constexpr std::uint32_t kThumbSide = 640;
inline constexpr std::chrono::milliseconds kProxiedTimeout{10'000};
inline constexpr char kTexturePrefix[] = "linkthumb_";

struct LinkCard {
  enum class State : unsigned char { Pending, Ready, Failed };
  State state = State::Pending;
  uictx::TextureHandle texture;  // Ready only; dropping it releases the texture
  // Which fetch this pending entry waits for: a late result of an earlier
  // fetch of the same link (cleared or evicted meanwhile) is dropped.
  std::uint64_t fetch_id = 0;
  // The GUI input time of the last frame that asked for this card.
  double seen_at = 0;
};

// Starts `body` on a thread of its own that nobody joins; false when no
// thread could be started. Tests replace it.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached(std::function<void()> body);

// The application object's `pictures.link_cards`; every fetch thread holds a
// further reference.
struct CardMap {
  std::mutex mutex;
  std::unordered_map<std::string, LinkCard> cards;
  // The GUI input times of this frame and the one before: cards asked for
  // in either are in view and are evicted last.
  double frame_time = -1;
  double previous_frame_time = -1;
  ThreadStarter start_thread = start_detached;
};
using SharedCardMap = std::shared_ptr<CardMap>;
inline SharedCardMap make_card_map() { return std::make_shared<CardMap>(); }

// Fetch threads started and not yet finished, process-wide.
int in_flight();

// Makes sure a fetch exists or is attempted for the target; never blocks.
// `proxy`: "127.0.0.1:port" of the channel's local proxy while it runs.
void request_card(const SharedCardMap& map, uictx::Context& ctx, const LinkTarget& target, const std::optional<std::string>& proxy);

// The card of a link, copied under the lock; none when it has no entry.
std::optional<LinkCard> card(const SharedCardMap& map, const std::string& link);

// Removes every failed card (after a proxy change: they are tried again).
void retry_failed(const SharedCardMap& map);
// Removes every card; fetches still running deliver nowhere.
void clear_cache(const SharedCardMap& map);

}  // namespace linkcard
