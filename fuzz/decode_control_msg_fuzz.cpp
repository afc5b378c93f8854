// Fuzz target: any bytes through decode_control_msg. A message that decodes
// must re-encode to bytes that decode to the same message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "messages/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = messages::decode_control_msg(messages::ByteView(data, size));
  if (!m) {
    if (m.error().kind() != messages::ProtoError::Kind::Deserialize) std::abort();
    return 0;
  }
  auto bytes = messages::encode_control_msg(*m);
  if (!bytes) std::abort();
  auto again = messages::decode_control_msg(*bytes);
  if (!again || !(*again == *m)) {
    std::fprintf(stderr, "re-encoded message does not decode to itself (tag %zu)\n", m->index());
    std::abort();
  }
  return 0;
}
