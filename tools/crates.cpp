#include "crates.h"

#include <algorithm>
#include <cmath>

namespace crateroo::assetgen {
namespace {

constexpr double kPi = 3.141592653589793;

// Draws the symbol of a kind with a dark rim, optionally worn like a stencil.
void paint_symbol(image& img, int kind, double cx, double cy, double r, const rgb& fill,
                  const rgb& rim, double rim_width, unsigned wear_seed) {
  int x0 = int(cx - r * 1.6 - rim_width) - 1, x1 = int(cx + r * 1.6 + rim_width) + 2;
  int y0 = int(cy - r * 1.6 - rim_width) - 1, y1 = int(cy + r * 1.6 + rim_width) + 2;
  double outer = r + rim_width;
  img.fill_shape(
      x0, y0, x1, y1, [&](double x, double y) { return symbol_inside(kind, cx, cy, outer, x, y); },
      rim, 0.9);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (symbol_inside(kind, cx, cy, r, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++hits;
      if (!hits) continue;
      double wear = wear_seed ? 0.12 * hash_noise(x, y, wear_seed) : 0.0;
      img.blend(x, y, fill, hits / 16.0 * (1.0 - wear));
    }
  }
}

// Brightness of a wooden board at (x, y); grain runs along x when along_x is true.
double wood_grain(double x, double y, bool along_x, unsigned seed) {
  double u = along_x ? x : y, v = along_x ? y : x;
  double streaks = fractal_noise(u * 0.08, v * 0.9, seed);
  double rings = 0.5 + 0.5 * std::sin(v * 1.7 + 7.0 * value_noise(u * 0.05, v * 0.3, seed + 7));
  return 0.8 + 0.28 * streaks + 0.08 * rings + 0.06 * (hash_noise(int(u), int(v), seed) - 0.5);
}

}  // namespace

rgb kind_colour(int kind) {
  switch (kind) {
    case 1:
      return hex(0xC8402E);  // brick red
    case 2:
      return hex(0x2F62B8);  // blue
    case 3:
      return hex(0x3E9A48);  // green
    case 4:
      return hex(0xE9C232);  // yellow
    case 5:
      return hex(0x8450B2);  // purple
    default:
      return hex(0xF0862A);  // orange
  }
}

bool symbol_inside(int kind, double cx, double cy, double r, double x, double y) {
  double dx = x - cx, dy = y - cy;
  switch (kind) {
    case 1:
      return dx * dx + dy * dy <= r * r;
    case 2:
      return std::fabs(dx) / 1.0 + std::fabs(dy) / 1.2 <= r * 1.05;
    case 3: {
      // Upward triangle, centred on its area rather than its box.
      double top = cy - r * 1.15, base = cy + r * 0.8, half = r * 1.2;
      if (y < top || y > base) return false;
      return std::fabs(dx) <= half * (y - top) / (base - top);
    }
    case 4: {
      double angle = std::atan2(dx, -dy);
      double sector = 2 * kPi / 5;
      double a = std::fmod(std::fabs(angle), sector);
      if (a > sector / 2) a = sector - a;
      // Radius of the star's outline at this angle: a straight edge from a point to a notch.
      double outer = r * 1.25, inner = r * 0.52;
      double px = outer, py = 0, qx = inner * std::cos(sector / 2),
             qy = inner * std::sin(sector / 2);
      double ex = qx - px, ey = qy - py;
      double c = std::cos(a), s = std::sin(a);
      double t = (px * ey - py * ex) / (c * ey - s * ex);
      return std::sqrt(dx * dx + dy * dy) <= t;
    }
    case 5: {
      double arm = r * 1.05, half = r * 0.38;
      return (std::fabs(dx) <= arm && std::fabs(dy) <= half) ||
             (std::fabs(dy) <= arm && std::fabs(dx) <= half);
    }
    default:
      return std::fabs(dx) <= r * 0.85 && std::fabs(dy) <= r * 0.85;
  }
}

void paint_wooden_crate(image& img, int x0, int y0, int w, int h, int kind) {
  const rgb paint = mix(hex(0x9A6A3A), kind_colour(kind), 0.78);
  const int frame = std::max(3, int(std::lround(std::min(w, h) * 0.12)));
  const unsigned seed = 100u + unsigned(kind) * 17u;
  const int planks = 3;
  const int inner_top = frame, inner_bottom = h - frame;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool rail = y < frame || y >= h - frame;
      bool stile = !rail && (x < frame || x >= w - frame);
      double shade;
      if (rail) {
        int row = y < frame ? y : y - (h - frame);
        shade = wood_grain(x, y, true, seed) * 1.08;
        if (row == 0) shade *= 1.3;
        if (row == frame - 1) shade *= 0.68;
        if (x == 0) shade *= 1.15;
        if (x == w - 1) shade *= 0.75;
      } else if (stile) {
        int col = x < frame ? x : x - (w - frame);
        shade = wood_grain(x, y, false, seed + 3) * 1.05;
        if (col == 0) shade *= 1.25;
        if (col == frame - 1) shade *= 0.7;
      } else {
        // Planks sit behind the frame: shadowed under the top rail and beside the stiles.
        double span = double(inner_bottom - inner_top) / planks;
        int plank = std::min(planks - 1, int((y - inner_top) / span));
        double within = (y - inner_top) - plank * span;
        shade = wood_grain(x + plank * 31, y, true, seed + 11 + unsigned(plank)) * 0.92;
        if (within < 1.0)
          shade *= 0.55;  // seam
        else if (within < 2.0)
          shade *= 1.12;  // plank's upper edge
        if (y - inner_top < 2) shade *= y - inner_top < 1 ? 0.6 : 0.8;
        if (x - frame < 1) shade *= 0.72;
        if (w - frame - 1 - x < 1) shade *= 0.85;
      }
      img.at(x0 + x, y0 + y) = scale(paint, shade);
    }
  }
  // Dark rim round the crate, so that neighbouring crates read as separate boxes.
  const rgb rim = scale(paint, 0.32);
  for (int x = 0; x < w; ++x) {
    img.blend(x0 + x, y0, rim, 0.85);
    img.blend(x0 + x, y0 + h - 1, rim, 0.95);
  }
  for (int y = 0; y < h; ++y) {
    img.blend(x0, y0 + y, rim, 0.85);
    img.blend(x0 + w - 1, y0 + y, rim, 0.95);
  }
  // Nails at the corners of the frame.
  double inset = frame / 2.0;
  for (double nx : {inset, w - inset})
    for (double ny : {inset, h - inset}) {
      img.fill_circle(x0 + nx, y0 + ny, 1.05, hex(0x2A2522));
      img.blend(int(x0 + nx - 0.5), int(y0 + ny - 0.5), hex(0xC9C2B8), 0.6);
    }
  // The stencilled symbol in the middle of the planks.
  double r = (inner_bottom - inner_top) * 0.33;
  paint_symbol(img, kind, x0 + w / 2.0, y0 + h / 2.0 + 0.5, r, hex(0xF6EED8), hex(0x1E1712), 1.3,
               seed + 50);
}

void paint_cardboard_box(image& img, int x0, int y0, int w, int h, int kind) {
  const rgb kraft = hex(0xC39A66);
  const unsigned seed = 300u + unsigned(kind) * 13u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double fibre = 0.93 + 0.1 * fractal_noise(x * 0.3, y * 0.3, seed) +
                     0.05 * (hash_noise(x, y, seed) - 0.5);
      // Corrugation shows as faint vertical flutes.
      fibre *= 0.98 + 0.03 * std::sin(x * 2.1);
      double light = 1.0 - 0.12 * double(y) / h;  // lit from above
      img.at(x0 + x, y0 + y) = scale(kraft, fibre * light);
    }
  }
  // Top flaps meet in a seam, closed with packing tape that runs over the edge.
  int seam = std::max(3, h / 6);
  int tape_half = std::max(3, w / 8);
  double cx = x0 + w / 2.0;
  for (int x = 0; x < w; ++x) img.blend(x0 + x, y0 + seam, hex(0x6B4A26), 0.45);
  for (int y = 0; y <= seam + 3; ++y)
    for (int x = int(cx) - tape_half; x < int(cx) + tape_half; ++x)
      img.blend(x, y0 + y, hex(0xE8D3A6), y == seam + 3 ? 0.35 : 0.7);
  img.fill_rect(int(cx) - tape_half, y0, int(cx) - tape_half + 1, y0 + seam + 3, hex(0xFFF6DA),
                0.5);
  // This-way-up arrows in the top-left corner.
  const rgb ink = hex(0x4A3320);
  for (int i = 0; i < 2; ++i) {
    double ax = x0 + 4.5 + i * 4.0, ay = y0 + seam + 3.0;
    img.draw_line(ax, ay + 1.5, ax, ay + 6.5, 1.0, ink, 0.85);
    img.fill_polygon({{ax - 2, ay + 2.5}, {ax, ay}, {ax + 2, ay + 2.5}}, ink, 0.85);
  }
  // The sticker: the kind's colour with a white symbol on it.
  double sw = w * 0.6, sh = h * 0.55;
  double sx = cx - sw / 2 + w * 0.1, sy = y0 + h * 0.34;
  double radius = 3.0;
  auto in_sticker = [&](double x, double y, double grow) {
    double l = sx - grow, t = sy - grow, rr = sx + sw + grow, b = sy + sh + grow;
    double qx = std::clamp(x, l + radius, rr - radius), qy = std::clamp(y, t + radius, b - radius);
    return (x - qx) * (x - qx) + (y - qy) * (y - qy) <= radius * radius && x >= l && x <= rr &&
           y >= t && y <= b;
  };
  img.fill_shape(
      int(sx) - 2, int(sy) - 2, int(sx + sw) + 4, int(sy + sh) + 4,
      [&](double x, double y) { return in_sticker(x - 1, y - 1, 0.5); }, hex(0x3A2812),
      0.35);  // shadow
  img.fill_shape(
      int(sx) - 2, int(sy) - 2, int(sx + sw) + 3, int(sy + sh) + 3,
      [&](double x, double y) { return in_sticker(x, y, 0.0); }, kind_colour(kind));
  img.fill_shape(
      int(sx) - 2, int(sy) - 2, int(sx + sw) + 3, int(sy + sh) + 3,
      [&](double x, double y) { return in_sticker(x, y, 0.0) && !in_sticker(x, y, -1.0); },
      scale(kind_colour(kind), 0.55));
  paint_symbol(img, kind, sx + sw / 2, sy + sh / 2 + 0.5, sh * 0.32, hex(0xFFFFFF), hex(0x1A1A1A),
               1.0, 0);
  // Edges: light on top and left, dark below and right.
  for (int x = 0; x < w; ++x) {
    img.blend(x0 + x, y0, hex(0xF0D9B0), 0.6);
    img.blend(x0 + x, y0 + h - 1, hex(0x3B2812), 0.85);
    img.blend(x0 + x, y0 + h - 2, hex(0x3B2812), 0.3);
  }
  for (int y = 0; y < h; ++y) {
    img.blend(x0, y0 + y, hex(0xE8CFA0), 0.5);
    img.blend(x0 + w - 1, y0 + y, hex(0x3B2812), 0.8);
    img.blend(x0 + w - 2, y0 + y, hex(0x3B2812), 0.25);
  }
}

void paint_concrete_floor(image& img, int x0, int y0, int w, int h) {
  const rgb concrete = hex(0x5E6266);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double mottle = 0.9 + 0.14 * fractal_noise((x0 + x) * 0.07, (y0 + y) * 0.07, 7);
      double speck = hash_noise(x0 + x, y0 + y, 9);
      double v = mottle + (speck > 0.94 ? -0.14 : speck < 0.05 ? 0.1 : 0.0);
      img.at(x0 + x, y0 + y) = scale(concrete, v);
    }
  }
  // Saw-cut joints between the slabs: a dark groove with a light lip.
  for (int x = 0; x < w; ++x) {
    img.blend(x0 + x, y0 + h - 1, hex(0x2E3134), 0.7);
    img.blend(x0 + x, y0, hex(0x8A8E92), 0.35);
  }
  for (int y = 0; y < h; ++y) {
    img.blend(x0 + w - 1, y0 + y, hex(0x2E3134), 0.7);
    img.blend(x0, y0 + y, hex(0x8A8E92), 0.35);
  }
}

void paint_empty_rack(image& img, int x0, int y0, int w, int h) {
  // The back of the bay: dark perforated sheet steel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 0.92 + 0.1 * value_noise((x0 + x) * 0.1, (y0 + y) * 0.1, 21);
      img.at(x0 + x, y0 + y) = scale(hex(0x2C323A), v * (0.85 + 0.15 * double(y) / h));
    }
  for (int y = 4; y < h - 6; y += 6)
    for (int x = 4; x < w - 3; x += 6) {
      img.fill_circle(x0 + x + 0.5, y0 + y + 0.5, 1.0, hex(0x15191E));
      img.blend(x0 + x, y0 + y + 1, hex(0x4A535E), 0.4);
    }
  // Uprights on both sides and the beam that a pallet would stand on.
  const rgb upright = hex(0x2F5E9E), beam = hex(0xE07A1F);
  img.fill_rect(x0, y0, x0 + 2, y0 + h, upright);
  img.fill_rect(x0 + w - 2, y0, x0 + w, y0 + h, scale(upright, 0.8));
  img.fill_rect(x0, y0 + h - 6, x0 + w, y0 + h - 1, beam);
  img.fill_rect(x0, y0 + h - 6, x0 + w, y0 + h - 5, hex(0xFFB36B));
  img.fill_rect(x0, y0 + h - 2, x0 + w, y0 + h - 1, scale(beam, 0.6));
  img.fill_rect(x0, y0 + h - 1, x0 + w, y0 + h, hex(0x101317));
}

}  // namespace crateroo::assetgen
