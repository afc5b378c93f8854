#pragma once
// Which words of a chat message are links to the four video services, and
// where each one's preview picture can be had. Pure: no I/O, no shared
// state; any thread, any number of calls per frame.

#include <optional>
#include <string>
#include <string_view>

namespace linkcard {

// Where a link's preview picture comes from.
struct ThumbSource {
  enum class Kind : unsigned char {
    Direct,       // `url` is the picture itself
    JsonField,    // `url` is a JSON document whose top-level `field` holds the picture's URL
    Unavailable,  // no picture is fetched for this link
  };
  Kind kind = Kind::Unavailable;
  std::string url;
  std::string field;
  bool operator==(const ThumbSource&) const = default;
};

struct LinkTarget {
  std::string link;   // the word after trimming, its letter case kept; the card map's key
  ThumbSource thumb;
  std::string label;  // "YouTube", "RuTube", "TikTok" or "ВК Видео"
  bool operator==(const LinkTarget&) const = default;
};

// The services' host names. Matching is case-insensitive; the picture and
// API hosts are put into https:// URLs as written. Tests point them at
// 127.0.0.1:port.
struct ServiceHosts {
  std::string youtube = "youtube.com";
  std::string youtube_short = "youtu.be";
  std::string youtube_pictures = "i.ytimg.com";
  std::string rutube = "rutube.ru";  // also serves the JSON API
  std::string tiktok = "tiktok.com";
  std::string tiktok_oembed = "https://www.tiktok.com/oembed";
  std::string vk = "vk.com";
  std::string vk_video = "vkvideo.ru";
};
const ServiceHosts& default_hosts();

inline constexpr char kThumbField[] = "thumbnail_url";

// One word of a message: trailing ",.;!?)" trimmed, then the services'
// tests in order (YouTube, RuTube, TikTok, VK Video); the first that
// applies decides. Identifiers taken from the text go into URL paths
// percent-encoded as one segment; a TikTok link goes whole into the oEmbed
// query as one percent-encoded value.
std::optional<LinkTarget> recognize(std::string_view word, const ServiceHosts& hosts = default_hosts());

// The percent-encoded form of `text` as one path segment or query value:
// everything but ASCII letters, digits and "-._~" as %XX (upper-case hex);
// a segment that would read "." or ".." has its dots encoded too.
std::string encode_component(std::string_view text);

}  // namespace linkcard
