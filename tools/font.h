// The generator's own 5 x 8 pixel font (seven rows above the baseline, one below for
// descenders), used for the title and the lettering of the splash picture.
#pragma once

#include <string_view>

#include "image.h"

namespace crateroo::assetgen {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;

// Whether the font pixel (col, row) of the character is set; unknown characters are blank.
bool glyph_pixel(char ch, int col, int row);

// Width in pixels of the text drawn at the scale: each character advances 6 font pixels,
// 7 in bold, where every letter is widened by one font pixel to the right.
int text_width(std::string_view text, double scale, bool bold = false);

// Whether the point (x, y), relative to the top-left of the text at the scale, lies inside
// the letters. The font pixels are joined by bilinear interpolation before thresholding,
// which rounds the blocky corners of the enlarged letters.
bool text_inside(std::string_view text, double scale, double x, double y, bool bold = false);

// Draws the text with its top-left corner at (x, y).
void draw_text(image& img, std::string_view text, double x, double y, double scale,
               const rgb& color, double alpha = 1.0, bool bold = false);

}  // namespace crateroo::assetgen
