#pragma once
// The blocking half of the link cards: choosing the HTTP client (direct or
// through an HTTP proxy, one cached client per proxy address), bounded reads
// and the picture's way from URL to pixels. Runs on fetch threads; includes
// the HTTP client's header, so only linkcard's own code and tests use it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/image_decode.h"
#include "httpc/http_client.h"
#include "linkcard/link_target.h"

namespace linkcard {

// The client for one fetch: with a proxy address, the one cached for that
// address (built on first use: "http://" + address, 10 s, "Ladaks/1.0";
// a different address replaces the cached one); without one, or when the
// proxied client cannot be built, the shared client. Null when there is
// none. The cache's mutex is held only while choosing.
std::shared_ptr<const httpc::Client> client_for(const std::optional<std::string>& proxy);
// How many proxied clients have been built in this process.
std::uint64_t proxied_client_builds();

// GET without redirects; the body when the status is 200–299 and the body
// is at most `limit` bytes (announced or streamed), else none.
std::optional<std::string> read_limited(const httpc::Client& client, const std::string& url, std::uint64_t limit);

// The picture of a source as RGBA pixels at most 640 on a side (triangle
// filter, aspect kept), or none on any failure.
std::optional<files::Image> fetch_pixels(const ThumbSource& source, const std::optional<std::string>& proxy);

}  // namespace linkcard
