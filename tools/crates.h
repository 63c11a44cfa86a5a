// Painters for the board's pictures: crates of the six kinds in two looks and the two
// kinds of empty floor. Every painter draws into a box of any size, so the splash picture
// can stack the same crates that the board shows.
#pragma once

#include "image.h"

namespace crateroo::assetgen {

// The colour of each crate kind 1..6. Their lightness differs as well as their hue, and
// each kind also carries its own symbol, so that no player has to rely on colour alone.
rgb kind_colour(int kind);

// Whether (x, y) lies inside the symbol of the kind (1 circle, 2 diamond, 3 triangle,
// 4 star, 5 plus, 6 square) centred on (cx, cy) with the size r (about its radius).
bool symbol_inside(int kind, double cx, double cy, double r, double x, double y);

// A painted wooden crate: frame, three planks, nails and a stencilled symbol.
void paint_wooden_crate(image& img, int x0, int y0, int w, int h, int kind);
// A cardboard box: kraft face, packing tape and a coloured sticker with the symbol.
void paint_cardboard_box(image& img, int x0, int y0, int w, int h, int kind);
// Empty cells: a concrete floor slab, and an empty bay of a pallet rack.
void paint_concrete_floor(image& img, int x0, int y0, int w, int h);
void paint_empty_rack(image& img, int x0, int y0, int w, int h);

}  // namespace crateroo::assetgen
