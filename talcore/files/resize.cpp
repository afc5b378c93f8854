/*
 * Computes target sizes and rescales 8-bit pictures in two passes, one per axis. For each axis a
 * table is built that lists, per output position, a run of input positions and weights that add up
 * to 1. The horizontal pass writes floats into an intermediate picture with the new width and the
 * old height, and the vertical pass blends its rows into the result. The filters differ only in
 * the kernel function and its radius. A separate helper packs RGBA pixels into RGB in place.
 */
#include "files/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace files {

// One ratio serves both sides, the smaller one, so neither exceeds the box. 4000 × 3000 in a box
// of 320 gives min(0.08, 0.1067) = 0.08, hence 320 × 240.
std::pair<std::uint32_t, std::uint32_t> fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width == box && height == box) return {width, height};
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [&](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * ratio);  // halves away from zero
    // A very thin picture would otherwise lose a side: 1000 × 1 in a box of 100 scales the height
    // to 0.1, which rounds to 0 and is raised to 1.
    return static_cast<std::uint32_t>(std::max(1.0, scaled));
  };
  return {side(width), side(height)};
}

namespace {

// For each output index: the first input index and the normalised weights.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<float> weights;  // count[i] weights per output, packed
  // Where output i starts in weights; needed because counts differ between outputs, above all near
  // the edges.
  std::vector<std::size_t> offset;
};

double triangle(double x) {
  x = std::abs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// The limit at 0 is returned directly, as the formula would divide 0 by 0.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

// The sinc is multiplied by a wider sinc that falls to zero at ±3, which ends the kernel smoothly
// there.
double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The kernel spans `radius` input pixels at 1:1 and widens with the
// reduction (never narrows when enlarging), so every input pixel counts.
Taps make_taps(std::size_t in, std::size_t out, double radius, double (*kernel)(double)) {
  Taps t;
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double stretch = std::max(scale, 1.0);
  const double support = radius * stretch;  // in input pixels
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  std::vector<double> w;
  for (std::size_t i = 0; i < out; ++i) {
    // Pixel centres lie at half positions. Going from 4 to 2, scale and stretch are 2, and output
    // 0 has its centre at 1.0. With the triangle, inputs 0, 1 and 2 weigh 0.75, 0.75 and 0.25;
    // divided by their sum 1.75 they become about 0.43, 0.43 and 0.14.
    const double center = (static_cast<double>(i) + 0.5) * scale;
    const auto lo = static_cast<std::ptrdiff_t>(std::floor(center - support));
    const auto hi = static_cast<std::ptrdiff_t>(std::ceil(center + support));
    const std::size_t from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(lo, 0));
    const std::size_t to = static_cast<std::size_t>(std::min<std::ptrdiff_t>(hi, static_cast<std::ptrdiff_t>(in)));
    t.offset[i] = t.weights.size();
    double sum = 0;
    // The bounds start crossed and close in on the nonzero weights, so zeros at both ends are
    // dropped while zeros in between stay and keep the run contiguous.
    std::size_t first_used = to, last_used = from;
    w.clear();
    for (std::size_t j = from; j < to; ++j) {
      const double k = kernel((static_cast<double>(j) + 0.5 - center) / stretch);
      w.push_back(k);
      if (k != 0) {
        first_used = std::min(first_used, j);
        last_used = std::max(last_used, j);
      }
      sum += k;
    }
    if (!(sum > 0) || first_used > last_used) {  // cannot happen with these kernels, kept for safety
      const std::size_t nearest = std::min(static_cast<std::size_t>(center), in - 1);
      t.first[i] = nearest;
      t.count[i] = 1;
      t.weights.push_back(1.0f);
      continue;
    }
    t.first[i] = first_used;
    t.count[i] = last_used - first_used + 1;
    // w starts at from, not at first_used, hence the shift. Dividing by the sum keeps flat areas
    // at their value even where the edge cuts the kernel.
    for (std::size_t j = first_used; j <= last_used; ++j) t.weights.push_back(static_cast<float>(w[j - from] / sum));
  }
  return t;
}

// Separable: horizontal pass into floats, then vertical. A kernel with
// negative lobes overshoots at hard edges; the intermediate is clamped to
// the 8-bit range as a picture between the passes would be.
Image resample(const Image& source, std::uint32_t width, std::uint32_t height, double radius, double (*kernel)(double)) {
  const std::size_t ch = source.channels();
  const std::size_t sw = source.width, sh = source.height, dw = width, dh = height;
  const Taps horizontal = make_taps(sw, dw, radius, kernel);
  const Taps vertical = make_taps(sh, dh, radius, kernel);

  // Old height by new width: the vertical table indexes these rows by source row.
  std::vector<float> mid(sh * dw * ch);
  for (std::size_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = source.pixels.data() + y * sw * ch;
    float* out = mid.data() + y * dw * ch;
    for (std::size_t x = 0; x < dw; ++x) {
      const float* w = horizontal.weights.data() + horizontal.offset[x];
      for (std::size_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::size_t k = 0; k < horizontal.count[x]; ++k) acc += w[k] * row[(horizontal.first[x] + k) * ch + c];
        out[x * ch + c] = std::clamp(acc, 0.0f, 255.0f);
      }
    }
  }

  Image result;
  result.width = width;
  result.height = height;
  result.layout = source.layout;
  result.pixels.resize(dw * dh * ch);
  // Whole weighted rows are summed here, so the vertical pass walks mid along its rows instead of
  // jumping down columns.
  std::vector<float> acc(dw * ch);
  for (std::size_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = vertical.weights.data() + vertical.offset[y];
    for (std::size_t k = 0; k < vertical.count[y]; ++k) {
      const float* row = mid.data() + (vertical.first[y] + k) * dw * ch;
      for (std::size_t i = 0; i < dw * ch; ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* out = result.pixels.data() + y * dw * ch;
    for (std::size_t i = 0; i < dw * ch; ++i)
      out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return result;
}

}  // namespace

Image resize_triangle(const Image& source, std::uint32_t width, std::uint32_t height) {
  return resample(source, width, height, 1.0, triangle);
}

Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height) {
  return resample(source, width, height, 3.0, lanczos3);
}

Image to_rgb(Image image) {
  if (image.layout == PixelLayout::Rgb8) return image;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  // Front to back is required: pixel i is written at 3i and read from 4i, so a write never reaches
  // a pixel still to be read. The buffer may shrink only after the loop.
  for (std::size_t i = 0; i < n; ++i) {
    image.pixels[3 * i] = image.pixels[4 * i];
    image.pixels[3 * i + 1] = image.pixels[4 * i + 1];
    image.pixels[3 * i + 2] = image.pixels[4 * i + 2];
  }
  image.pixels.resize(3 * n);
  image.layout = PixelLayout::Rgb8;
  return image;
}

}  // namespace files
