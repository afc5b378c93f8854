/*
 * Gets a link's preview picture in blocking steps: choose a client, read a JSON document first if
 * the source needs one, then read, decode and shrink the picture. A failed step ends the fetch
 * with none and no reason given. Fetches through a proxy share one cached client behind a mutex,
 * and shared ownership keeps a replaced client alive until its last user is done.
 */
#include "linkcard/fetch.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <span>

#include "httpc/shared_client.h"
#include "linkcard/link_card.h"
#include "runtime/process_wide.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"

namespace linkcard {

namespace {

// The mutex guards all the other fields. The address is the one the client was built for, so both
// change together.
struct ProxiedClient {
  std::mutex mutex;
  std::string address;
  std::shared_ptr<const httpc::Client> client;
  std::uint64_t builds = 0;
};

// In the registry, never destroyed: fetch threads may still run at exit.
ProxiedClient& proxied_client() { return runtime::process_wide<ProxiedClient>(); }

std::shared_ptr<const httpc::Client> shared() {
  const httpc::Client* c = httpc::shared_client();
  if (!c) return {};
  // The empty deleter makes this a plain view: dropping the last reference does not delete the
  // shared client.
  return std::shared_ptr<const httpc::Client>(c, [](const httpc::Client*) {});  // lives for the whole run
}

}  // namespace

std::shared_ptr<const httpc::Client> client_for(const std::optional<std::string>& proxy) {
  if (proxy) {
    auto& pc = proxied_client();
    // Held during the build as well, so two threads that arrive with the same new address build
    // one client, not two.
    std::lock_guard g(pc.mutex);
    if (pc.client && pc.address == *proxy) return pc.client;
    auto built = httpc::Client::build(httpc::ClientOptions{kProxiedTimeout, std::string(httpc::kUserAgent), "http://" + *proxy});
    // A failed build leaves the cached client, its address and the count untouched, and the next
    // call with this address tries again.
    if (built) {
      ++pc.builds;
      pc.address = *proxy;
      pc.client = std::make_shared<const httpc::Client>(std::move(*built));
      return pc.client;
    }
  }
  return shared();
}

std::uint64_t proxied_client_builds() {
  auto& pc = proxied_client();
  std::lock_guard g(pc.mutex);
  return pc.builds;
}

std::optional<std::string> read_limited(const httpc::Client& client, const std::string& url, std::uint64_t limit) {
  httpc::Request r;
  r.url = url;
  // A redirect is not followed, and a 301 status falls outside 200–299, so it gives none.
  r.max_redirects = 0;
  r.max_body_bytes = limit;
  auto res = client.perform_blocking(std::move(r));
  if (!res || res->status < 200 || res->status > 299) return std::nullopt;
  return std::move(res->body);
}

std::optional<files::Image> fetch_pixels(const ThumbSource& source, const std::optional<std::string>& proxy) {
  // Held to the end, so the JSON and the picture are read through the same client even if another
  // thread replaces the cached one in between.
  auto client = client_for(proxy);
  if (!client) return std::nullopt;
  std::string picture_url;
  switch (source.kind) {
    case ThumbSource::Kind::Direct:
      picture_url = source.url;
      break;
    case ThumbSource::Kind::JsonField: {
      auto body = read_limited(*client, source.url, kJsonLimit);
      if (!body) return std::nullopt;
      const auto doc = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
      if (!doc.is_object()) return std::nullopt;  // a parse failure is "discarded", not an object
      auto it = doc.find(source.field);
      if (it == doc.end() || !it->is_string()) return std::nullopt;
      picture_url = it->get<std::string>();
      break;
    }
    case ThumbSource::Kind::Unavailable:
      return std::nullopt;
  }
  if (!picture_url.starts_with("http://") && !picture_url.starts_with("https://")) return std::nullopt;
  auto bytes = read_limited(*client, picture_url, kPictureLimit);
  if (!bytes) return std::nullopt;
  auto image = avatar::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!image) return std::nullopt;
  return ui::fit_image(*image, kThumbSide);
}

}  // namespace linkcard
