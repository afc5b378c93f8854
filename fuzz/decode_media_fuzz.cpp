// Fuzz target: any datagram through decode_media (current form, then the
// older form) and through the discovery parser.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "messages/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  messages::ByteView in(data, size);
  auto p = messages::decode_media(in);
  if (p) {
    auto bytes = messages::encode_media_packet(*p);
    if (!bytes) std::abort();
    auto again = messages::decode_media_current(*bytes);
    if (!again || !(*again == *p)) {
      std::fprintf(stderr, "re-encoded datagram does not decode to itself (index %zu)\n", p->index());
      std::abort();
    }
  } else if (p.error().kind() != messages::ProtoError::Kind::Deserialize) {
    std::abort();
  }
  (void)messages::parse_discovery_datagram(in);
  return 0;
}
