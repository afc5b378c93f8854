#include "uictx/ui_memory.h"

namespace uictx {

namespace {
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t fnv(std::uint64_t h, unsigned char byte) { return (h ^ byte) * kFnvPrime; }
}  // namespace

MemoryId memory_id(std::string_view key) {
  std::uint64_t h = kFnvOffset;
  for (unsigned char c : key) h = fnv(h, c);
  return h;
}

MemoryId memory_id(std::string_view key, std::uint64_t sender) {
  std::uint64_t h = memory_id(key);
  // A separator byte keeps ("ab", x) apart from ("a", x') whose bytes follow.
  h = fnv(h, 0xff);
  for (int i = 0; i < 8; ++i) h = fnv(h, static_cast<unsigned char>(sender >> (8 * i)));
  return h;
}

}  // namespace uictx
