/*
 * Decides whether a word is a link to a known video service and builds the address its preview
 * comes from. Searches run on a lower-cased copy, while identifiers are cut from the original text
 * at the same offsets, because their letter case matters. Identifiers are percent-encoded before
 * they enter a new URL.
 */
#include "linkcard/link_target.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "ui/common/helpers.h"

namespace linkcard {

namespace {

// Changes only A–Z and never the length, so a position found in the result is valid in the
// original, even with UTF-8 text around it.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// The identifier that starts at `from` in `t` and ends before the first of
// `stops` (or at the end).
std::string_view take_id(std::string_view t, std::size_t from, std::string_view stops) {
  const std::size_t end = t.find_first_of(stops, from);
  return t.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// Position right after the first occurrence of `marker` in the lower-cased
// text, or npos.
std::size_t after(const std::string& lower, const std::string& marker) {
  if (marker.empty()) return std::string::npos;
  const std::size_t at = lower.find(ascii_lower(marker));
  return at == std::string::npos ? std::string::npos : at + marker.size();
}

}  // namespace

const ServiceHosts& default_hosts() {
  static const ServiceHosts hosts;
  return hosts;
}

std::string encode_component(std::string_view text) {
  // Dots are unreserved and would pass through the escaping unchanged, leaving a segment that URL
  // handling resolves as a path step.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  // libcurl's escaping keeps exactly the unreserved characters of RFC 3986.
  std::unique_ptr<char, void (*)(void*)> e(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!e) throw std::bad_alloc();
  return std::string(e.get());
}

std::optional<LinkTarget> recognize(std::string_view word, const ServiceHosts& hosts) {
  const std::string_view t = ui::trim_link_tail_punct(word);
  if (!t.starts_with("http://") && !t.starts_with("https://")) return std::nullopt;
  const std::string lower = ascii_lower(t);
  auto contains = [&](const std::string& s) { return !s.empty() && lower.find(ascii_lower(s)) != std::string::npos; };

  // Once a YouTube host name is found, this branch decides alone: a link without an identifier
  // gives none and the later services are not tried.
  if (contains(hosts.youtube) || contains(hosts.youtube_short)) {
    std::size_t from = after(lower, "watch?v=");
    if (from == std::string::npos) from = after(lower, hosts.youtube_short + "/");
    if (from == std::string::npos) from = after(lower, "/shorts/");
    if (from == std::string::npos) return std::nullopt;
    // For "watch?v=abc123&t=5" the identifier is "abc123".
    const std::string_view id = take_id(t, from, "#&/?");
    if (id.empty()) return std::nullopt;
    return LinkTarget{std::string(t),
                      {ThumbSource::Kind::Direct, "https://" + hosts.youtube_pictures + "/vi/" + encode_component(id) + "/hqdefault.jpg", {}},
                      "YouTube"};
  }
  if (const std::size_t from = after(lower, hosts.rutube + "/video/"); from != std::string::npos && !hosts.rutube.empty()) {
    const std::string_view id = take_id(t, from, "#/?");
    if (id.empty()) return std::nullopt;
    return LinkTarget{std::string(t),
                      {ThumbSource::Kind::JsonField, "https://" + hosts.rutube + "/api/video/" + encode_component(id) + "/?format=json",
                       kThumbField},
                      "RuTube"};
  }
  // The whole link is encoded, so its own "?" and "&" cannot split the oEmbed query.
  if (contains(hosts.tiktok + "/") && !hosts.tiktok.empty()) {
    return LinkTarget{std::string(t), {ThumbSource::Kind::JsonField, hosts.tiktok_oembed + "?url=" + encode_component(t), kThumbField}, "TikTok"};
  }
  // The link is still recognised and labelled, but its Unavailable source makes request_card
  // return without starting a fetch.
  if ((contains(hosts.vk + "/video") && !hosts.vk.empty()) || (contains(hosts.vk_video + "/") && !hosts.vk_video.empty())) {
    return LinkTarget{std::string(t), {ThumbSource::Kind::Unavailable, {}, {}}, "ВК Видео"};
  }
  return std::nullopt;
}

}  // namespace linkcard
