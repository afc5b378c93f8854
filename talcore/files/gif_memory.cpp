/*
 * Lets giflib decode from memory: open_gif hands it on_read as the read callback and a
 * heap-allocated MemoryInput, which travels in UserData until GifCloser frees it.
 */
#include "files/gif_memory.h"

#include <algorithm>
#include <cstring>

namespace files {

namespace {

struct MemoryInput {
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<MemoryInput*>(gif->UserData);
  // A negative length becomes 0 before the cast, which would otherwise make it huge. offset never
  // passes the end, so the subtraction cannot wrap.
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), r->input.size() - r->offset);
  if (n == 0) return 0;  // also for an empty input, whose data() may be null
  std::memcpy(out, r->input.data() + r->offset, n);
  r->offset += n;
  return static_cast<int>(n);
}

}  // namespace

void GifCloser::operator()(GifFileType* gif) const {
  // Fetched before the close, which frees gif itself.
  std::unique_ptr<MemoryInput> input(static_cast<MemoryInput*>(gif->UserData));
  int ignored = 0;
  DGifCloseFile(gif, &ignored);
}

GifHandle open_gif(std::span<const std::uint8_t> bytes, int& error) {
  auto input = std::make_unique<MemoryInput>(MemoryInput{bytes, 0});
  GifFileType* gif = DGifOpen(input.get(), on_read, &error);
  if (!gif) return nullptr;
  input.release();  // owned by the handle from here on
  return GifHandle(gif);
}

}  // namespace files
