/*
 * Implements the canvas declared in image.h: colour arithmetic, seeded hash noise smoothed into
 * value and fractal noise, the drawing calls and the BMP writer. Circles, polygons and lines each
 * build an inside test and a bounding box and hand both to fill_shape, which counts 4 x 4
 * subsamples per pixel and passes the coverage to blend. blend clips to the image and mixes, so
 * callers may draw partly off the canvas. write_bmp serialises the pixels bottom-up behind
 * little-endian headers written by put16 and put32.
 */
#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "little_endian.h"

namespace crateroo::assetgen {

rgb mix(const rgb& a, const rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

rgb scale(const rgb& c, double f) { return {c.r * f, c.g * f, c.b * f}; }

// Splits the three bytes into channels, for example 0x123456 gives r = 18, g = 52, b = 86.
rgb hex(unsigned v) { return {double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)}; }

double hash_noise(int x, int y, unsigned seed) {
  // Arithmetic wraps modulo 2^32, so negative coordinates hash just as well as positive ones.
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // Keeps the low 24 bits and divides by 2^24, so the result lies in [0, 1) and never reaches 1.
  return (h & 0xFFFFFF) / double(0x1000000);
}

double value_noise(double x, double y, unsigned seed) {
  int xi = int(std::floor(x)), yi = int(std::floor(y));
  double fx = x - xi, fy = y - yi;
  // Smoothstep has zero slope at 0 and 1, so neighbouring cells join without creases; t = 0.5 maps
  // to 0.5.
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  double sx = smooth(fx), sy = smooth(fy);
  double a = hash_noise(xi, yi, seed), b = hash_noise(xi + 1, yi, seed);
  double c = hash_noise(xi, yi + 1, seed), d = hash_noise(xi + 1, yi + 1, seed);
  // Bilinear blend of the four corner hashes; at integer coordinates it returns exactly that
  // corner's hash.
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

double fractal_noise(double x, double y, unsigned seed) {
  // The weights 4, 2 and 1 sum to 7, so the result stays in [0, 1]; each octave doubles the
  // frequency and uses its own seed.
  return (value_noise(x, y, seed) * 4 + value_noise(x * 2, y * 2, seed + 1) * 2 +
          value_noise(x * 4, y * 4, seed + 2)) /
         7.0;
}

image::image(int width, int height, rgb fill)
    : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

void image::blend(int x, int y, const rgb& c, double alpha) {
  // Alpha at or below 0 changes nothing, and alpha above 1 is capped so the mix never overshoots
  // the target colour.
  if (!contains(x, y) || alpha <= 0) return;
  rgb& p = at(x, y);
  p = mix(p, c, std::min(alpha, 1.0));
}

void image::fill_rect(int x0, int y0, int x1, int y1, const rgb& c, double alpha) {
  for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) blend(x, y, c, alpha);
}

void image::fill_shape(int x0, int y0, int x1, int y1,
                       const std::function<bool(double, double)>& inside, const rgb& c,
                       double alpha) {
  constexpr int kSamples = 4;
  for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          if (inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++hits;
      if (hits) blend(x, y, c, alpha * hits / double(kSamples * kSamples));
    }
  }
}

void image::fill_circle(double cx, double cy, double radius, const rgb& c, double alpha) {
  // The +1 on the far edges is needed because fill_shape's end bounds are exclusive.
  fill_shape(
      int(std::floor(cx - radius)), int(std::floor(cy - radius)), int(std::ceil(cx + radius)) + 1,
      int(std::ceil(cy + radius)) + 1,
      [&](double x, double y) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
      },
      c, alpha);
}

bool point_in_polygon(const std::vector<std::pair<double, double>>& points, double x, double y) {
  bool in = false;
  // Even-odd ray casting: j trails i, so the closing edge from the last point to the first is
  // tested too; an empty list never enters the loop and gives false.
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    auto [xi, yi] = points[i];
    auto [xj, yj] = points[j];
    // Edges with both ends on the same side of y, including horizontal ones, are skipped before
    // the division, so yj - yi is never zero there.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

void image::fill_polygon(const std::vector<std::pair<double, double>>& points, const rgb& c,
                         double alpha) {
  if (points.empty()) return;
  double minx = points[0].first, maxx = minx, miny = points[0].second, maxy = miny;
  for (auto [px, py] : points) {
    minx = std::min(minx, px), maxx = std::max(maxx, px);
    miny = std::min(miny, py), maxy = std::max(maxy, py);
  }
  fill_shape(
      int(std::floor(minx)), int(std::floor(miny)), int(std::ceil(maxx)) + 1,
      int(std::ceil(maxy)) + 1, [&](double x, double y) { return point_in_polygon(points, x, y); },
      c, alpha);
}

void image::draw_line(double xa, double ya, double xb, double yb, double width, const rgb& c,
                      double alpha) {
  double dx = xb - xa, dy = yb - ya, len2 = dx * dx + dy * dy, half = width / 2;
  auto inside = [&](double x, double y) {
    // Clamping the projection to [0, 1] gives round caps at the ends; a zero-length line becomes a
    // disc of diameter width.
    double t = len2 > 0 ? std::clamp(((x - xa) * dx + (y - ya) * dy) / len2, 0.0, 1.0) : 0.0;
    double ex = xa + t * dx - x, ey = ya + t * dy - y;
    return ex * ex + ey * ey <= half * half;
  };
  fill_shape(int(std::floor(std::min(xa, xb) - half)), int(std::floor(std::min(ya, yb) - half)),
             int(std::ceil(std::max(xa, xb) + half)) + 1,
             int(std::ceil(std::max(ya, yb) + half)) + 1, inside, c, alpha);
}

void image::paste(const image& other, int x, int y) {
  for (int oy = 0; oy < other.height(); ++oy)
    for (int ox = 0; ox < other.width(); ++ox)
      if (contains(x + ox, y + oy)) at(x + ox, y + oy) = other.at(ox, oy);
}

namespace {
// Colours can leave 0..255 after scale or mix, so each channel is rounded and then clamped.
unsigned char channel(double v) { return (unsigned char)std::clamp(std::lround(v), 0L, 255L); }
}  // namespace

bool image::write_bmp(const std::string& path) const {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  const uint32_t row_bytes = (uint32_t(width_) * 3 + 3) & ~3u;
  const uint32_t data_bytes = row_bytes * uint32_t(height_);
  std::string out;
  out += "BM";
  put32(out, 14 + 40 + data_bytes);  // file size
  put32(out, 0);                     // reserved
  put32(out, 14 + 40);               // offset of the pixels
  put32(out, 40);                    // BITMAPINFOHEADER
  put32(out, uint32_t(width_));
  put32(out, uint32_t(height_));  // positive: the bottom row comes first
  put16(out, 1);                  // planes
  put16(out, 24);                 // bits per pixel
  put32(out, 0);                  // BI_RGB, no compression
  put32(out, data_bytes);
  put32(out, 2835);  // 72 dpi
  put32(out, 2835);
  put32(out, 0);  // colours used
  put32(out, 0);  // important colours
  // The bottom row is written first to match the positive height, with channels in blue, green,
  // red order.
  for (int y = height_ - 1; y >= 0; --y) {
    size_t start = out.size();
    for (int x = 0; x < width_; ++x) {
      const rgb& p = at(x, y);
      out += char(channel(p.b));
      out += char(channel(p.g));
      out += char(channel(p.r));
    }
    out.append(row_bytes - (out.size() - start), '\0');
  }
  std::ofstream f(path, std::ios::binary);
  f.write(out.data(), std::streamsize(out.size()));
  // False when the file could not be opened or the write failed.
  return bool(f);
}

}  // namespace crateroo::assetgen
