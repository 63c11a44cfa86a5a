// Tileset themes: loading a tileset folder's pictures and sound paths, the theme
// popup, and switching to the theme picked there.
#include <cstdio>
#include <string>
#include <vector>

#include "game/game.h"
#include "notation/reader.h"
#include "runtime/runtime.h"

namespace crateroo::game {

namespace {

const std::vector<std::string>& default_pictures() {
  static const std::vector<std::string> names{"tile1a.bmp", "tile2a.bmp", "tile3a.bmp",
                                              "tile4a.bmp", "tile5a.bmp", "tile6a.bmp",
                                              "tile7a.bmp"};
  return names;
}

const std::vector<std::string>& default_sounds() {
  static const std::vector<std::string> names{"bbap.wav", "nah.wav", "undo.wav", "zang.wav",
                                              "ringin.wav"};
  return names;
}

// Element 2 of one value of a description: the list of file names, when the value
// has that shape.
bool names_of(const notation::read_result& r, std::vector<std::string>& out) {
  if (r.status != notation::READ_OK || !r.object.is_list() || r.object.size() < 2) return false;
  const value& names = r.object[1];
  if (!names.is_list()) return false;
  out.clear();
  for (const value& name : names.elements()) {
    if (!name.is_list() || !name.is_text()) return false;
    out.push_back(name.to_bytes());
  }
  return true;
}

// The game shows kinds 1 to 7 and plays sounds 1 to 5, so a short list is completed
// with the default names of the missing entries.
void complete_with_defaults(std::vector<std::string>& names,
                            const std::vector<std::string>& defaults) {
  for (size_t i = names.size(); i < defaults.size(); ++i) names.push_back(defaults[i]);
}

}  // namespace

void Game::load_media() {
  const std::string description = s_.Tileset + "\\media_config.dat";
  std::vector<std::string> pictures = default_pictures();
  std::vector<std::string> sounds = default_sounds();

  if (rt::dir(description).is_list()) {
    s_.data_file_number = rt::open(description, "r");
    if (s_.data_file_number == -1) {
      std::fprintf(stderr, "%s: cannot be opened; the default file names are used\n",
                   description.c_str());
    } else {
      std::vector<std::string> listed_pictures, listed_sounds;
      notation::read_result first = notation::read_object_from_file(s_.data_file_number);
      notation::read_result second = notation::read_object_from_file(s_.data_file_number);
      rt::close_file(s_.data_file_number);
      s_.data_file_number = -1;
      if (names_of(first, listed_pictures) && names_of(second, listed_sounds)) {
        pictures = std::move(listed_pictures);
        sounds = std::move(listed_sounds);
        complete_with_defaults(pictures, default_pictures());
        complete_with_defaults(sounds, default_sounds());
      } else {
        std::fprintf(stderr,
                     "%s: expected two lists, each with a list of file names as element 2; "
                     "the default file names are used\n",
                     description.c_str());
      }
    }
  }

  // Every picture named is loaded, however many; a failed one stays 0.
  std::vector<int> bitmaps;
  for (const std::string& name : pictures) {
    bitmaps.push_back(tk_.loadBitmapFromFile(s_.Tileset + "\\" + name));
  }
  s_.tile_bitmaps = std::move(bitmaps);
  s_.sound_files.clear();
  for (const std::string& name : sounds) s_.sound_files.push_back(s_.Tileset + "\\" + name);
}

void Game::select_media(id, tk::event, const tk::params&) { tk_.openWindow(s_.theme_window, 0); }

void Game::change_tileset(id, tk::event, const tk::params&) {
  // The folder is looked up from where the program stands now, not where it started.
  s_.Tileset = tk_.queryCurrentDirectory() + "\\" + tk_.getItem(s_.theme_list, 0);
  load_media();
  tk_.sendCloseRequest(s_.theme_window);
  redraw(0, tk::event::Paint, {});
}

}  // namespace crateroo::game
