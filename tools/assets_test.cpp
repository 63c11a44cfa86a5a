// Checks the files that the generator and the help page put into <build>/assets, as the
// game will read them: every tileset folder, the splash picture and tune, and the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "notation/reader.h"
#include "runtime/runtime.h"

namespace fs = std::filesystem;
using crateroo::value;

namespace {

// The file names taken from a theme folder that has no media_config.dat: seven pictures and five
// sounds.
const std::vector<std::string> kDefaultPictures = {"tile1a.bmp", "tile2a.bmp", "tile3a.bmp",
                                                   "tile4a.bmp", "tile5a.bmp", "tile6a.bmp",
                                                   "tile7a.bmp"};
const std::vector<std::string> kDefaultSounds = {"bbap.wav", "nah.wav", "undo.wav", "zang.wav",
                                                 "ringin.wav"};

fs::path assets_dir() {
  // The build folder comes from the test environment; the folder this test was built for
  // stands in when the runner did not pass it on.
  const char* build = std::getenv("CRATEROO_BINARY_DIR");
  // The environment variable wins when it is set and not empty; otherwise the folder compiled in
  // as CRATEROO_BUILD_FOLDER is used.
  return fs::path(build && *build ? build : CRATEROO_BUILD_FOLDER) / "assets";
}

std::string read_file(const fs::path& path) {
  // Binary mode, so every byte is read exactly as stored; a file that cannot be opened reads as an
  // empty string, which both decoders reject.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  // Little-endian: the last byte is shifted in first, so bytes 0x36 0x00 0x00 0x00 give 54.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
  return v;
}

// ---- An uncompressed 24-bit BMP, decoded without any image library ----------------------

struct bitmap {
  // Every field but error is meaningful only when error is empty.
  std::string error;  // empty when the file decoded
  int width = 0, height = 0;
  std::vector<double> luminance;  // row-major from the top row, 0..255
  std::vector<uint8_t> rgb;       // row-major from the top row
};

bitmap decode_bmp(const std::string& b) {
  bitmap out;
  // 54 bytes is the 14-byte file header followed by the 40-byte information header.
  if (b.size() < 54 || b.compare(0, 2, "BM") != 0) return out.error = "no BMP header", out;
  // The size stored in the header must equal the real length, so a truncated or padded file fails
  // here.
  if (le(b, 2, 4) != b.size()) return out.error = "file size field is wrong", out;
  uint32_t offset = le(b, 10, 4);
  if (le(b, 14, 4) < 40) return out.error = "info header too short", out;
  // Read as signed, since a negative height marks rows stored top-down.
  int32_t width = int32_t(le(b, 18, 4)), height = int32_t(le(b, 22, 4));
  if (width <= 0 || height == 0) return out.error = "bad dimensions", out;
  if (le(b, 26, 2) != 1) return out.error = "planes is not 1", out;
  if (le(b, 28, 2) != 24) return out.error = "not 24 bits per pixel", out;
  if (le(b, 30, 4) != 0) return out.error = "compressed", out;
  bool bottom_up = height > 0;
  out.width = width, out.height = std::abs(height);
  // Each stored row is padded to a multiple of 4 bytes: a width of 45 gives 135 bytes, rounded up
  // to 136.
  size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
  // Every pixel row has to lie inside the file.
  if (offset < 54 || offset + row * size_t(out.height) > b.size())
    return out.error = "pixel data missing", out;
  for (int y = 0; y < out.height; ++y) {
    // In a bottom-up file the first stored row is the bottom one, so y = 0 reads the last stored
    // row.
    size_t start = offset + row * size_t(bottom_up ? out.height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      // Stored as blue, green, red; rgb keeps red, green, blue.
      uint8_t blue = uint8_t(b[start + size_t(x) * 3]),
              green = uint8_t(b[start + size_t(x) * 3 + 1]),
              red = uint8_t(b[start + size_t(x) * 3 + 2]);
      out.rgb.insert(out.rgb.end(), {red, green, blue});
      // Grey by the weights 0.299, 0.587 and 0.114, which is what the colour-blind test compares.
      out.luminance.push_back(0.299 * red + 0.587 * green + 0.114 * blue);
    }
  }
  return out;
}

// ---- A PCM WAV file ---------------------------------------------------------------------

struct wave {
  std::string error;
  int channels = 0, rate = 0, bits = 0;
  double seconds = 0;
  double peak = 0;  // loudest sample, 0..1
  std::string data;
};

// Walks the RIFF chunks, reads the format chunk and decodes the first data chunk after it.
wave decode_wav(const std::string& b) {
  wave out;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return out.error = "no RIFF WAVE header", out;
  // The RIFF size field counts every byte after the first 8.
  if (le(b, 4, 4) + 8 != b.size()) return out.error = "RIFF size field is wrong", out;
  bool have_format = false;
  // The walk stops when fewer than 8 bytes are left for a chunk header.
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    size_t size = le(b, at + 4, 4);
    if (at + 8 + size > b.size()) return out.error = "chunk " + id + " runs past the end", out;
    if (id == "fmt ") {
      if (size < 16) return out.error = "format chunk too short", out;
      // Format tag 1 is integer PCM; any other tag, such as 3 for floats, is refused.
      if (le(b, at + 8, 2) != 1) return out.error = "not PCM", out;
      out.channels = int(le(b, at + 10, 2));
      out.rate = int(le(b, at + 12, 4));
      out.bits = int(le(b, at + 22, 2));
      uint32_t align = le(b, at + 20, 2), byte_rate = le(b, at + 16, 4);
      // Only 1 or 2 channels of 8 or 16 bits at 8000 Hz or more; for example, mono 16-bit at 22050
      // Hz needs a block align of 2 and a byte rate of 44100.
      if (out.channels < 1 || out.channels > 2 || (out.bits != 8 && out.bits != 16) ||
          out.rate < 8000 || align != uint32_t(out.channels * out.bits / 8) ||
          byte_rate != uint32_t(out.rate) * align)
        return out.error = "inconsistent format", out;
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return out.error = "data before format", out;
      out.data = b.substr(at + 8, size);
      // One frame holds one sample for every channel; seconds is the frame count divided by the
      // rate.
      size_t frame = size_t(out.channels * out.bits / 8);
      if (size % frame != 0) return out.error = "partial sample frame", out;
      out.seconds = double(size / frame) / out.rate;
      for (size_t i = 0; i + out.bits / 8 <= size; i += size_t(out.bits / 8)) {
        // 16-bit samples are signed, 8-bit ones unsigned around 128; each is scaled into -1..1 and
        // the loudest magnitude becomes the peak.
        double s = out.bits == 16 ? int16_t(le(out.data, i, 2)) / 32768.0
                                  : (uint8_t(out.data[i]) - 128) / 128.0;
        out.peak = std::max(out.peak, std::fabs(s));
      }
      // Only the first data chunk counts; anything after it is never read.
      return out;
    }
    // A chunk of odd size is followed by one pad byte.
    at += 8 + size + (size & 1);
  }
  return out.error = "no data chunk", out;
}

// ---- What the game takes from a tileset folder -------------------------------------------

struct media_names {
  std::string error;
  std::vector<std::string> pictures, sounds;
};

// Element 2 of a description value, as a list of file names.
bool names_of(const crateroo::notation::read_result& r, std::vector<std::string>& names) {
  if (r.status != crateroo::notation::READ_OK || !r.object.is_list() || r.object.size() < 2)
    return false;
  const value& list = r.object[1];
  if (!list.is_list()) return false;
  for (const value& name : list.elements()) {
    if (!name.is_text() || name.size() == 0) return false;
    names.push_back(name.to_bytes());
  }
  return true;
}

// Gives the default names for a folder without a description; otherwise both lists come from its
// media_config.dat, or error is set.
media_names tileset_names(const fs::path& folder) {
  media_names out;
  fs::path description = folder / "media_config.dat";
  if (!fs::exists(description)) {
    out.pictures = kDefaultPictures, out.sounds = kDefaultSounds;
    return out;
  }
  // Read as the game reads it: opened in text mode, two values one after the other.
  int file = crateroo::rt::open(description.string(), "r");
  if (file < 0) return out.error = "cannot open " + description.string(), out;
  // Both values come from the same open file in turn, the picture list first and the sound list
  // second.
  bool pictures_ok = names_of(crateroo::notation::read_object_from_file(file), out.pictures);
  bool sounds_ok = names_of(crateroo::notation::read_object_from_file(file), out.sounds);
  crateroo::rt::close_file(file);
  // On failure, names read before the error stay in the lists; callers check error first.
  if (!pictures_ok || !sounds_ok) out.error = description.string() + " does not read as two lists";
  return out;
}

// Only entries whose name starts with "ts_" are themes; sorting gives the same order on every run.
std::vector<fs::path> theme_folders() {
  std::vector<fs::path> themes;
  for (const auto& entry : fs::directory_iterator(assets_dir()))
    if (entry.path().filename().string().rfind("ts_", 0) == 0) themes.push_back(entry.path());
  std::sort(themes.begin(), themes.end());
  return themes;
}

// The mean absolute difference per pixel on the 0..255 scale; both vectors are expected to be the
// same length.
double mean_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / double(a.size());
}

// ---- The decoders themselves must reject broken files, or the checks below prove nothing --

std::string small_bmp() {
  // The default theme's last picture stands as the known-good bitmap.
  std::string b = read_file(assets_dir() / "ts_default" / "tile7a.bmp");
  return b;
}

TEST(AssetDecodersTest, BrokenBitmapsAreRejected) {
  const std::string good = small_bmp();
  ASSERT_EQ(decode_bmp(good).error, "");
  struct damage {
    const char* what;
    size_t at;
    std::string bytes;
  };
  // Each case breaks one field: for example, the offset bytes FF FF 00 00 give 65535, which points
  // past the end of the pixel data.
  const damage cases[] = {{"magic", 0, "BX"},
                          {"file size", 2, std::string("\x10\0\0\0", 4)},
                          {"8 bits per pixel", 28, std::string("\x08\0", 2)},
                          {"run-length compression", 30, std::string("\x01\0\0\0", 4)},
                          {"pixel offset past the end", 10, std::string("\xFF\xFF\0\0", 4)}};
  for (const damage& d : cases) {
    std::string b = good;
    b.replace(d.at, d.bytes.size(), d.bytes);
    EXPECT_NE(decode_bmp(b).error, "") << d.what;
  }
  // Dropping the last 200 bytes leaves the header's file size larger than the file.
  EXPECT_NE(decode_bmp(good.substr(0, good.size() - 200)).error, "") << "truncated";
}

TEST(AssetDecodersTest, BrokenWavesAreRejected) {
  const std::string good = read_file(assets_dir() / "ts_default" / "bbap.wav");
  ASSERT_EQ(decode_wav(good).error, "");
  struct damage {
    const char* what;
    size_t at;
    std::string bytes;
  };
  // The offsets assume the format chunk right after the 12-byte header: its tag at 20, its block
  // align at 32, and the data size at 40, where bytes 00 00 10 00 give 1048576, far past the end.
  const damage cases[] = {{"RIFF", 0, "RIFX"},
                          {"format tag 3 (float)", 20, std::string("\x03\0", 2)},
                          {"block align", 32, std::string("\x07\0", 2)},
                          {"data size past the end", 40, std::string("\0\0\x10\0", 4)}};
  for (const damage& d : cases) {
    std::string b = good;
    b.replace(d.at, d.bytes.size(), d.bytes);
    EXPECT_NE(decode_wav(b).error, "") << d.what;
  }
}

// ---- The tilesets ----------------------------------------------------------------------

TEST(TilesetTest, EveryThemeHoldsSevenTilesAndFiveShortSounds) {
  std::vector<fs::path> themes = theme_folders();
  // The default theme and at least one described theme are expected.
  ASSERT_GE(themes.size(), 2u) << "the default theme and at least one more";
  for (const fs::path& theme : themes) {
    SCOPED_TRACE(theme.filename().string());
    media_names names = tileset_names(theme);
    ASSERT_EQ(names.error, "");
    ASSERT_EQ(names.pictures.size(), 7u);
    ASSERT_EQ(names.sounds.size(), 5u);
    for (const std::string& name : names.pictures) {
      bitmap tile = decode_bmp(read_file(theme / name));
      EXPECT_EQ(tile.error, "") << name;
      EXPECT_EQ(tile.width, 45) << name;
      EXPECT_EQ(tile.height, 36) << name;
    }
    // Raw sample data is compared, so the same sound stored under two names is caught.
    std::vector<std::string> seen;
    for (const std::string& name : names.sounds) {
      wave w = decode_wav(read_file(theme / name));
      EXPECT_EQ(w.error, "") << name;
      // Every sound must last more than 0.1 s and less than 2 s.
      EXPECT_GT(w.seconds, 0.1) << name;
      EXPECT_LT(w.seconds, 2.0) << name;
      EXPECT_GT(w.peak, 0.3) << name << " is nearly silent";
      EXPECT_EQ(std::count(seen.begin(), seen.end(), w.data), 0) << name << " repeats a sound";
      seen.push_back(w.data);
    }
  }
}

TEST(TilesetTest, DefaultThemeUsesTheDefaultNames) {
  const fs::path theme = assets_dir() / "ts_default";
  // The default theme has to be the one that goes by kDefaultPictures and kDefaultSounds.
  EXPECT_FALSE(fs::exists(theme / "media_config.dat"));
  for (const auto& name : kDefaultPictures) EXPECT_TRUE(fs::exists(theme / name)) << name;
  for (const auto& name : kDefaultSounds) EXPECT_TRUE(fs::exists(theme / name)) << name;
}

TEST(TilesetTest, DescribedThemesNameTheirOwnFiles) {
  int described = 0;
  for (const fs::path& theme : theme_folders()) {
    if (!fs::exists(theme / "media_config.dat")) continue;
    SCOPED_TRACE(theme.filename().string());
    ++described;
    media_names names = tileset_names(theme);
    ASSERT_EQ(names.error, "");
    // None of the default files is there, so the theme shows only if its description is read.
    for (const auto& name : kDefaultPictures) EXPECT_FALSE(fs::exists(theme / name)) << name;
    for (const auto& name : kDefaultSounds) EXPECT_FALSE(fs::exists(theme / name)) << name;
    for (const auto& name : names.pictures) EXPECT_TRUE(fs::exists(theme / name)) << name;
    for (const auto& name : names.sounds) EXPECT_TRUE(fs::exists(theme / name)) << name;
  }
  // At least one theme must have a description, or this test would check nothing.
  EXPECT_GE(described, 1);
}

// Crate kinds must stay apart for players who cannot tell their colours apart: compared in
// grey alone, every two kinds differ clearly (by their symbols), and the empty cell differs
// from every crate more still.
TEST(TilesetTest, CrateKindsDifferInGreyAlone) {
  for (const fs::path& theme : theme_folders()) {
    SCOPED_TRACE(theme.filename().string());
    media_names names = tileset_names(theme);
    ASSERT_EQ(names.error, "");
    ASSERT_EQ(names.pictures.size(), 7u);
    std::vector<bitmap> tiles;
    for (const auto& name : names.pictures) {
      tiles.push_back(decode_bmp(read_file(theme / name)));
      ASSERT_EQ(tiles.back().error, "") << name;
      ASSERT_EQ(tiles.back().luminance.size(), 45u * 36u) << name;
    }
    // Pictures 1 to 6 are the crate kinds and picture 7 is the empty cell.
    for (int a = 0; a < 6; ++a) {
      for (int b = a + 1; b < 6; ++b) {
        // The symbols differ in shape; even kinds of equal brightness differ this much.
        EXPECT_GT(mean_difference(tiles[a].luminance, tiles[b].luminance), 5.0)
            << "kinds " << a + 1 << " and " << b + 1;
      }
      // On the 0..255 grey scale the empty cell must differ by more than 15 on average, three
      // times the bar between two crate kinds.
      EXPECT_GT(mean_difference(tiles[a].luminance, tiles[6].luminance), 15.0)
          << "kind " << a + 1 << " and the empty cell";
    }
  }
}

// ---- Splash, tune and help page -----------------------------------------------------------

TEST(SplashTest, PictureAndTune) {
  // The splash picture must be 430 by 260 pixels.
  bitmap splash = decode_bmp(read_file(assets_dir() / "crsplash.bmp"));
  EXPECT_EQ(splash.error, "");
  EXPECT_EQ(splash.width, 430);
  EXPECT_EQ(splash.height, 260);
  wave tune = decode_wav(read_file(assets_dir() / "WAVE3.wav"));
  EXPECT_EQ(tune.error, "");
  EXPECT_GT(tune.seconds, 2.0);
  // The tune must be longer than 2 s and shorter than the splash's 7 seconds.
  EXPECT_LT(tune.seconds, 7.0) << "the splash closes after 7 seconds";
  EXPECT_GT(tune.peak, 0.3);
}

// The page must stand on its own in any viewer: well-formed, no scripts, internal links
// that lead somewhere.
TEST(HelpPageTest, IsWellFormedHtmlWithoutScripts) {
  const std::string page = read_file(assets_dir() / "crateroo.htm");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  // Void elements have no closing tag, so they are never pushed onto the open stack.
  static const char* const kVoid[] = {"meta", "br", "hr", "img", "link", "col", "wbr", "input"};
  std::vector<std::string> open;
  std::vector<std::string> ids, links;
  // Each '<' starts a tag, a comment or a declaration; open is a stack of element names still
  // waiting for their closing tags.
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    if (page.compare(at, 4, "<!--") == 0) {
      // The next search starts one byte after the start of "-->", which is still inside the
      // comment.
      at = page.find("-->", at);
      ASSERT_NE(at, std::string::npos) << "unclosed comment";
      continue;
    }
    // Other "<!" forms, such as the doctype, are skipped.
    if (page.compare(at, 2, "<!") == 0) continue;
    size_t end = page.find('>', at);
    ASSERT_NE(end, std::string::npos);
    std::string tag = page.substr(at + 1, end - at - 1);
    bool closing = !tag.empty() && tag[0] == '/';
    // The name runs to the first space, newline or '/' after any leading '/': "/p" gives "p",
    // "br/" gives "br", and "a href=\"#x\"" gives "a".
    std::string name =
        tag.substr(closing ? 1 : 0, tag.find_first_of(" \n/", closing ? 1 : 0) - (closing ? 1 : 0));
    // Collects each tag's id and each in-page link, without the leading '#'.
    for (const char* attribute : {"id=\"", "href=\"#"}) {
      size_t p = tag.find(attribute);
      if (p != std::string::npos) {
        size_t from = p + std::string(attribute).size();
        (attribute[0] == 'i' ? ids : links).push_back(tag.substr(from, tag.find('"', from) - from));
      }
    }
    if (std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid)) continue;
    if (!closing) {
      open.push_back(name);
    } else {
      ASSERT_FALSE(open.empty()) << "</" << name << "> closes nothing";
      // An element closed out of order is reported with the byte where its closing tag starts.
      ASSERT_EQ(open.back(), name) << "at byte " << at;
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty()) << open.size() << " elements left open";
  // Every in-page link must name an id found somewhere on the page.
  for (const std::string& link : links)
    EXPECT_NE(std::find(ids.begin(), ids.end(), link), ids.end()) << "#" << link;
}

TEST(HelpPageTest, CoversEveryCommandAndFile) {
  const std::string page = read_file(assets_dir() / "crateroo.htm");
  // Menu commands, options, file names and the sample crconfig.dat line must each appear on the
  // page.
  for (const char* word :
       {"New", "Save", "Load", "Quit", "Change Name", "Undo", "Magic Shuffle", "Get paycheck",
        "Select tileset theme", "3 tiles", "6 tiles", "Demo", "mute", "Documentation", "About",
        "crconfig.dat", "crstats.dat", "media_config.dat", "{12,12,5,\"\\\\ts_default\"}"})
    EXPECT_NE(page.find(word), std::string::npos) << word;
}

}  // namespace
