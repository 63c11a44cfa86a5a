// Writes every picture, sound and description file that the game reads from its current
// directory into the folder given as the one argument:
//   ts_default/    tile1a.bmp .. tile7a.bmp and the five default sounds
//   ts_cardboard/  a second look, with its own file names listed in media_config.dat
//   crsplash.bmp   the splash picture;  WAVE3.wav  the splash tune
// The output depends on nothing but this source, so every build writes the same bytes.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crates.h"
#include "font.h"
#include "image.h"
#include "sound.h"

namespace fs = std::filesystem;
using namespace crateroo::assetgen;

namespace {

constexpr int kTileWidth = 45;
constexpr int kTileHeight = 36;

bool failed = false;

void save(const image& img, const fs::path& path) {
  if (!img.write_bmp(path.string())) {
    std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
    failed = true;
  }
}

void save(sound& s, const fs::path& path, double peak = 0.85) {
  s.finish(peak);
  if (!s.write_wav(path.string())) {
    std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
    failed = true;
  }
}

// ---- Sounds of the default tileset ----------------------------------------------------

// A hollow knock on a wooden crate: a thump of falling pitch and a burst of filtered noise.
void knock(sound& s, double at, double pitch, double loudness) {
  s.tone(
      at, 0.16, [pitch](double t) { return pitch * (1.0 + 0.8 * std::exp(-t / 0.012)); },
      {1.0, 0.5, 0.25, 0.1}, loudness, 0.001, 0.045);
  s.noise(
      at, 0.06, [](double t) { return 2400 * std::exp(-t / 0.02) + 300; }, loudness * 0.9, 0.0005,
      0.012, unsigned(pitch));
}

sound removal_sound() {  // "bbap": two quick knocks, the second one heavier
  sound s(0.34);
  knock(s, 0.0, 210, 0.6);
  knock(s, 0.075, 150, 1.0);
  return s;
}

sound no_group_sound() {  // "nah": a low two-note buzz that falls
  sound s(0.4);
  const std::vector<double> buzz = {1.0, 0.55, 0.4, 0.3, 0.22, 0.16, 0.1};
  s.note(0.0, 0.16, 233.1, buzz, 0.5, 0.008, 0.12);
  s.note(0.15, 0.24, 174.6, buzz, 0.55, 0.008, 0.12);
  return s;
}

sound undo_sound() {  // a tape spun backwards: a wobbling sweep downwards
  sound s(0.42);
  s.tone(
      0.0, 0.4,
      [](double t) {
        return 1100 * std::exp(-t * 3.2) * (1 + 0.06 * std::sin(t * 2 * 3.14159 * 18));
      },
      {1.0, 0.35, 0.15}, 0.7, 0.01, 0.22);
  s.noise(
      0.0, 0.3, [](double) { return 3000.0; }, 0.08, 0.02, 0.1, 5);
  return s;
}

// A bell: a few inharmonic partials of one strike.
void bell(sound& s, double at, double f, double loudness, double length) {
  s.note(at, length, f, {1.0}, loudness, 0.002, length * 0.45);
  s.note(at, length * 0.7, f * 2.76, {1.0}, loudness * 0.45, 0.002, length * 0.2);
  s.note(at, length * 0.5, f * 5.40, {1.0}, loudness * 0.25, 0.001, length * 0.1);
}

sound shuffle_sound() {  // "zang": a quick rising arpeggio of bells over a shimmer
  sound s(0.95);
  const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0, 2637.0};
  for (int i = 0; i < 5; ++i) bell(s, 0.06 * i, notes[i], 0.35 + 0.05 * i, 0.95 - 0.06 * i);
  s.noise(
      0.0, 0.6, [](double t) { return 6000 + 4000 * t; }, 0.12, 0.08, 0.18, 11);
  return s;
}

sound squeeze_sound() {  // "ringin": a creak of the crates pressed together, then a bell
  sound s(0.7);
  s.tone(
      0.0, 0.14, [](double t) { return 140 + 500 * t; }, {1.0, 0.8, 0.6, 0.5, 0.4, 0.3}, 0.35, 0.01,
      0.1);
  bell(s, 0.12, 1318.5, 0.6, 0.55);
  bell(s, 0.12, 1975.5, 0.25, 0.4);
  return s;
}

// ---- Sounds of the cardboard tileset --------------------------------------------------

sound box_drop_sound() {  // a dull cardboard thud
  sound s(0.3);
  s.tone(
      0.0, 0.2, [](double t) { return 95 * (1 + 0.5 * std::exp(-t / 0.015)); }, {1.0, 0.3}, 0.9,
      0.002, 0.05);
  s.noise(
      0.0, 0.12, [](double t) { return 900 * std::exp(-t / 0.03) + 200; }, 0.8, 0.001, 0.025, 3);
  s.noise(
      0.09, 0.1, [](double) { return 700.0; }, 0.35, 0.001, 0.02, 4);
  return s;
}

sound box_nope_sound() {  // "uh-uh": two soft muted taps, the second lower
  sound s(0.36);
  const std::vector<double> hollow = {1.0, 0.0, 0.3, 0.0, 0.12};
  s.note(0.0, 0.12, 311.1, hollow, 0.6, 0.004, 0.05);
  s.note(0.16, 0.18, 233.1, hollow, 0.7, 0.004, 0.06);
  return s;
}

sound box_back_sound() {  // a slide whistle going up
  sound s(0.36);
  s.tone(
      0.0, 0.34, [](double t) { return 420 * std::exp(t * 2.8); }, {1.0, 0.12}, 0.7, 0.02, 0.3);
  return s;
}

sound box_shuffle_sound() {  // paper rustle and three marimba notes going up
  sound s(0.75);
  for (int i = 0; i < 5; ++i)
    s.noise(
        0.05 * i, 0.08, [](double) { return 5000.0; }, 0.25, 0.005, 0.03, 40u + unsigned(i));
  const double notes[] = {523.3, 659.3, 784.0, 1046.5};
  for (int i = 0; i < 4; ++i) {
    s.note(0.12 + 0.08 * i, 0.45, notes[i], {1.0, 0.0, 0.0, 0.15}, 0.5, 0.002, 0.1);
    s.note(0.12 + 0.08 * i, 0.2, notes[i] * 3.9, {1.0}, 0.12, 0.001, 0.02);
  }
  return s;
}

sound box_squeeze_sound() {  // an accordion squeezed shut: a swelling, wobbling chord
  sound s(0.6);
  const std::vector<double> reed = {1.0, 0.6, 0.45, 0.3, 0.2};
  for (double f : {261.6, 329.6, 392.0})
    s.tone(
        0.0, 0.58, [f](double t) { return f * (1 + 0.008 * std::sin(t * 2 * 3.14159 * 6)); }, reed,
        0.3, 0.12, 0.25);
  return s;
}

// ---- The splash tune --------------------------------------------------------------------

sound splash_tune() {
  // A jaunty whistle over a walking bass, with a knock on every beat: the start of the shift.
  const double beat = 0.2;  // one eighth note
  sound s(4.4);
  struct step {
    double at, length, freq;
  };
  const double C4 = 261.63, D4 = 293.66, E4 = 329.63, F4 = 349.23, G4 = 392.0, A4 = 440.0,
               B4 = 493.88, C5 = 523.25, D5 = 587.33, E5 = 659.26, G5 = 783.99;
  const step melody[] = {{0, 1, C5},      {1, 1, E5},     {2, 1, G5},  {3, 1, E5},  {4, 1, F4 * 2},
                         {5, 1, A4 * 2},  {6, 2, G5},     {8, 1, E5},  {9, 1, D5},  {10, 1, C5},
                         {11, 1, D5},     {12, 2, E5},    {14, 1, D5}, {15, 1, B4}, {16, 3, C5},
                         {19.5, 0.5, G4}, {20, 4, C5 * 2}};
  const std::vector<double> whistle = {1.0, 0.25, 0.12, 0.05};
  for (const step& n : melody)
    s.tone(
        n.at * beat, n.length * beat + 0.05,
        [f = n.freq](double t) { return f * (1 + 0.006 * std::sin(t * 2 * 3.14159 * 5.5)); },
        whistle, 0.32, 0.012, n.length * beat * 1.2);
  const step bass[] = {{0, 2, C4 / 2},  {2, 2, G4 / 2},  {4, 2, F4 / 2},      {6, 2, A4 / 2},
                       {8, 2, C4 / 2},  {10, 2, E4 / 2}, {12, 2, G4 / 4 * 2}, {14, 2, D4 / 2},
                       {16, 4, C4 / 2}, {20, 4, C4 / 4}};
  for (const step& n : bass)
    s.note(n.at * beat, n.length * beat, n.freq, {1.0, 0.0, 0.11, 0.0, 0.04}, 0.35, 0.006, 0.25);
  for (int i = 0; i < 20; i += 2)
    knock(s, i * beat, i % 4 == 0 ? 120 : 160, i % 4 == 0 ? 0.3 : 0.18);
  bell(s, 20 * beat, 1046.5, 0.3, 1.2);
  bell(s, 20 * beat, 1568.0, 0.18, 1.0);
  return s;
}

// ---- Pictures ----------------------------------------------------------------------------

image tile(void (*painter)(image&, int, int, int, int, int), int kind) {
  image img(kTileWidth, kTileHeight);
  painter(img, 0, 0, kTileWidth, kTileHeight, kind);
  return img;
}

image floor_tile(void (*painter)(image&, int, int, int, int)) {
  image img(kTileWidth, kTileHeight);
  painter(img, 0, 0, kTileWidth, kTileHeight);
  return img;
}

// Text with a dark outline and a drop shadow, readable on any background.
void draw_lettering(image& img, const std::string& text, double x, double y, double scale_,
                    const rgb& fill, const rgb& outline, double outline_width, bool bold) {
  int w = text_width(text, scale_, bold), h = int(kGlyphHeight * scale_);
  double shadow = outline_width + scale_ * 0.35;
  auto around = [&](double px, double py, double dx, double dy, double reach) {
    for (int k = 0; k < 16; ++k) {
      double a = k * 3.14159265 / 8;
      if (text_inside(text, scale_, px - x - dx - reach * std::cos(a),
                      py - y - dy - reach * std::sin(a), bold))
        return true;
    }
    return text_inside(text, scale_, px - x - dx, py - y - dy, bold);
  };
  int x0 = int(x - outline_width - 2), y0 = int(y - outline_width - 2);
  int x1 = int(x + w + outline_width + shadow + 3), y1 = int(y + h + outline_width + shadow + 3);
  img.fill_shape(
      x0, y0, x1, y1,
      [&](double px, double py) { return around(px, py, shadow, shadow, outline_width); },
      hex(0x000000), 0.45);
  img.fill_shape(
      x0, y0, x1, y1, [&](double px, double py) { return around(px, py, 0, 0, outline_width); },
      outline);
  // The letters themselves, lighter at the top like a lit sign.
  for (int py = y0; py < y1; ++py) {
    double t = std::clamp((py - y) / double(h), 0.0, 1.0);
    rgb row = mix(scale(fill, 1.18), scale(fill, 0.78), t);
    img.fill_shape(
        x0, py, x1, py + 1,
        [&](double px, double qy) { return text_inside(text, scale_, px - x, qy - y, bold); }, row);
  }
}

image splash_picture() {
  const int W = 430, H = 260, floor_y = 196;
  image img(W, H);
  // Back wall of corrugated steel, dim at the top under the roof.
  for (int y = 0; y < floor_y; ++y)
    for (int x = 0; x < W; ++x) {
      double rib = 0.5 + 0.5 * std::sin(x * 2 * 3.14159265 / 12.0);
      double v = (0.55 + 0.45 * double(y) / floor_y) * (0.86 + 0.16 * rib) *
                 (0.95 + 0.08 * value_noise(x * 0.05, y * 0.05, 61));
      img.at(x, y) = scale(hex(0x4A5968), v);
    }
  // A row of high windows letting in daylight.
  for (int i = 0; i < 6; ++i) {
    int wx = 22 + i * 70;
    img.fill_rect(wx, 14, wx + 48, 40, hex(0x202830));
    for (int y = 16; y < 38; ++y)
      for (int x = wx + 2; x < wx + 46; ++x)
        img.at(x, y) = mix(hex(0xCFE3F2), hex(0x8FB3D1), double(y - 16) / 22);
    img.fill_rect(wx + 23, 16, wx + 25, 38, hex(0x202830));
    img.fill_rect(wx + 2, 26, wx + 46, 28, hex(0x202830));
  }
  // A roof beam with lamps hanging between the windows, each throwing a cone of light.
  img.fill_rect(0, 0, W, 9, hex(0x2A2F36));
  img.fill_rect(0, 9, W, 11, hex(0x1A1E23));
  for (int lx : {81, 221, 361}) {
    img.draw_line(lx, 11, lx, 30, 1.2, hex(0x15181C));
    img.fill_polygon({{lx - 12.0, 40.0}, {lx - 5.0, 30.0}, {lx + 5.0, 30.0}, {lx + 12.0, 40.0}},
                     hex(0x3B5B3A));
    img.fill_circle(lx, 40, 4, hex(0xFFF3C4));
    img.fill_polygon({{lx - 11.0, 41.0},
                      {lx + 11.0, 41.0},
                      {lx + 80.0, double(floor_y) + 40},
                      {lx - 80.0, double(floor_y) + 40}},
                     hex(0xFFF0C0), 0.09);
  }
  // Concrete floor with a yellow safety line.
  for (int y = floor_y; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double v = 0.8 + 0.25 * double(y - floor_y) / (H - floor_y) +
                 0.08 * fractal_noise(x * 0.06, y * 0.2, 63);
      img.at(x, y) = scale(hex(0x6C7074), v);
    }
  img.fill_rect(0, floor_y, W, floor_y + 2, hex(0x2A2D30));
  img.fill_rect(0, floor_y + 50, W, floor_y + 54, hex(0xE2B93B));
  // Stacks of crates and boxes at both sides, and a pallet with a box waiting in the middle.
  auto crate = [&](int x, int y, int kind) { paint_wooden_crate(img, x, y, 45, 36, kind); };
  auto box = [&](int x, int y, int kind) { paint_cardboard_box(img, x, y, 45, 36, kind); };
  const int base = floor_y + 8;
  crate(6, base - 36, 1), crate(51, base - 36, 2), crate(96, base - 36, 3);
  crate(6, base - 72, 4), crate(51, base - 72, 5);
  crate(6, base - 108, 6);
  box(289, base - 36, 3), crate(334, base - 36, 4), crate(379, base - 36, 1);
  box(334, base - 72, 2), crate(379, base - 72, 5);
  box(379, base - 108, 6);
  img.fill_rect(6, base, 141, base + 4, hex(0x000000), 0.3);
  img.fill_rect(289, base, 424, base + 4, hex(0x000000), 0.3);
  const int px = 182, pw = 66, py = base - 7;
  for (int i = 0; i < 5; ++i)
    img.fill_rect(px + i * 15, py, px + i * 15 + 6, py + 7, scale(hex(0xB08850), 0.9 + 0.05 * i));
  img.fill_rect(px, py, px + pw, py + 2, hex(0xC89C62));
  img.fill_rect(px, py + 2, px + pw, py + 3, hex(0x5A4026));
  img.fill_rect(px - 2, base, px + pw + 2, base + 3, hex(0x000000), 0.3);
  box(px + 10, py - 36, 4);

  draw_lettering(img, "Crateroo", (W - text_width("Crateroo", 6.0, true)) / 2.0, 54, 6.0,
                 hex(0xF2B64A), hex(0x2A1A0C), 3.0, true);
  const std::string tagline = "Clear the floor. Keep the foreman happy.";
  draw_lettering(img, tagline, (W - text_width(tagline, 1.6)) / 2.0, floor_y + 22, 1.6,
                 hex(0xF4EEDC), hex(0x1A1D22), 1.2, false);
  return img;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  if (!f) {
    std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
    failed = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_assets <output folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "ts_default", ec);
  fs::create_directories(out / "ts_cardboard", ec);

  // The default tileset keeps the default names and needs no description file.
  const fs::path def = out / "ts_default";
  for (int kind = 1; kind <= 6; ++kind)
    save(tile(paint_wooden_crate, kind), def / ("tile" + std::to_string(kind) + "a.bmp"));
  save(floor_tile(paint_concrete_floor), def / "tile7a.bmp");
  sound removal = removal_sound(), no_group = no_group_sound(), undo = undo_sound(),
        shuffle = shuffle_sound(), squeeze = squeeze_sound();
  save(removal, def / "bbap.wav");
  save(no_group, def / "nah.wav");
  save(undo, def / "undo.wav");
  save(shuffle, def / "zang.wav");
  save(squeeze, def / "ringin.wav");

  // The cardboard tileset names its own files, so the game has to read its description.
  const fs::path card = out / "ts_cardboard";
  const char* pictures[] = {"box_red.bmp",    "box_blue.bmp",   "box_green.bmp", "box_yellow.bmp",
                            "box_purple.bmp", "box_orange.bmp", "rack_empty.bmp"};
  const char* sounds[] = {"box_drop.wav", "box_nope.wav", "box_back.wav", "box_shuffle.wav",
                          "box_squeeze.wav"};
  for (int kind = 1; kind <= 6; ++kind)
    save(tile(paint_cardboard_box, kind), card / pictures[kind - 1]);
  save(floor_tile(paint_empty_rack), card / pictures[6]);
  sound drop = box_drop_sound(), nope = box_nope_sound(), back = box_back_sound(),
        rustle = box_shuffle_sound(), accordion = box_squeeze_sound();
  save(drop, card / sounds[0]);
  save(nope, card / sounds[1]);
  save(back, card / sounds[2]);
  save(rustle, card / sounds[3]);
  save(accordion, card / sounds[4]);
  // Two values, one per line; of each the game reads only element 2. The file is a
  // Windows text file, as the game's other settings files are.
  std::string description = "{\"pictures\",{";
  for (int i = 0; i < 7; ++i) description += std::string(i ? "," : "") + "\"" + pictures[i] + "\"";
  description += "}}\r\n{\"sounds\",{";
  for (int i = 0; i < 5; ++i) description += std::string(i ? "," : "") + "\"" + sounds[i] + "\"";
  description += "}}\r\n";
  write_text(card / "media_config.dat", description);

  save(splash_picture(), out / "crsplash.bmp");
  sound tune = splash_tune();
  save(tune, out / "WAVE3.wav", 0.8);
  return failed ? 1 : 0;
}
