// A small software canvas for the asset generator: colours as doubles, shapes filled with
// supersampled coverage so that edges are smooth at tile size, and a writer for
// uncompressed 24-bit BMP files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace crateroo::assetgen {

struct rgb {
  double r = 0, g = 0, b = 0;  // 0..255
};

rgb mix(const rgb& a, const rgb& b, double t);  // t = 0 gives a, 1 gives b
rgb scale(const rgb& c, double f);              // brighter above 1, darker below
rgb hex(unsigned v);                            // 0xRRGGBB

// Deterministic noise, so that every run of the generator writes the same bytes.
double hash_noise(int x, int y, unsigned seed);           // 0..1, per pixel
double value_noise(double x, double y, unsigned seed);    // 0..1, smooth
double fractal_noise(double x, double y, unsigned seed);  // 0..1, three octaves

class image {
 public:
  image(int width, int height, rgb fill = {});
  int width() const { return width_; }
  int height() const { return height_; }
  const rgb& at(int x, int y) const { return pixels_[y * width_ + x]; }
  rgb& at(int x, int y) { return pixels_[y * width_ + x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  void blend(int x, int y, const rgb& c, double alpha);

  // Fills [x0, x1) x [y0, y1).
  void fill_rect(int x0, int y0, int x1, int y1, const rgb& c, double alpha = 1.0);
  // Paints every pixel of the box whose area is partly inside the shape, weighted by the
  // share of 4 x 4 sample points that fall inside. Coordinates are continuous: pixel (x, y)
  // covers [x, x + 1) x [y, y + 1).
  void fill_shape(int x0, int y0, int x1, int y1, const std::function<bool(double, double)>& inside,
                  const rgb& c, double alpha = 1.0);
  void fill_circle(double cx, double cy, double radius, const rgb& c, double alpha = 1.0);
  void fill_polygon(const std::vector<std::pair<double, double>>& points, const rgb& c,
                    double alpha = 1.0);
  void draw_line(double xa, double ya, double xb, double yb, double width, const rgb& c,
                 double alpha = 1.0);
  // Copies another image with its top-left corner at (x, y), clipped to this one.
  void paste(const image& other, int x, int y);

  // Writes the picture as an uncompressed 24-bit BMP (bottom-up rows padded to 4 bytes).
  bool write_bmp(const std::string& path) const;

 private:
  int width_, height_;
  std::vector<rgb> pixels_;
};

bool point_in_polygon(const std::vector<std::pair<double, double>>& points, double x, double y);

}  // namespace crateroo::assetgen
