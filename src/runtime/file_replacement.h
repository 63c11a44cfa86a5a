// Replacing a file whole. The new contents are written into a scratch folder of their own
// beside the file and take its name only once they are complete and on the disk, so that
// a crash, a full disk or a failed write leaves the old file or the new one, never a part
// of either:
//
//   rt::file_replacement r(target);
//   if (!r.ready()) ...;                // the folder could not be made
//   write the new contents to r.scratch_file();
//   switch (r.commit()) ...;            // kept, stored, or stored but not confirmed
//
// A target that is a symbolic link is written through it: the file the link leads to
// takes the new contents and the link stays as it is. The new file gives the same access
// as the one it replaces: its owner and group where the process may set them (a group
// that cannot be kept gets nothing), its permission bits, its access list and its
// extended attributes; a file that is new follows the umask. A file is replaced only
// where the process could have written it in place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace crateroo::rt {

class file_replacement {
 public:
  explicit file_replacement(std::string_view target);
  // Removes the scratch folder and the scratch file in it, when commit did not take it.
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // True when the scratch folder was made and scratch_file can be written.
  bool ready() const { return folder_fd_ >= 0; }
  // The path to write the new contents to. It holds a "." in its folder's name.
  const std::string& scratch_file() const { return scratch_file_; }
  // The file that the new contents replace: the target, through any links.
  const std::string& replaced() const { return replaced_; }

  enum class result {
    // Nothing was replaced: the file is as it was (or still absent).
    kept,
    // The file holds the new contents, and they and its name are on the disk.
    stored,
    // The file holds the new contents and the old ones are gone, but the disk did not
    // confirm that the new name is stored.
    unconfirmed,
  };

  // The scratch file to the disk, then under the replaced file's name, then that name to
  // the disk; then what earlier replacements of the file left behind is cleared away. A
  // replaced file that is no regular file, that the process could not write in place, or
  // whose access list or own ("user.") attributes the new file cannot take, is kept.
  result commit();

 private:
  std::string replaced_;
  std::string folder_;
  std::string name_;
  std::string scratch_folder_;
  std::string scratch_file_;
  int folder_fd_ = -1;
};

// Tests see the steps that put a replacement on the disk, in their order: "sync file" (the
// scratch file), "rename" (the scratch file to the replaced file's name), "sync folder"
// (the replaced file's folder), each with the path it acts on. Empty: nobody watches.
using replacement_step_observer =
    std::function<void(std::string_view step, const std::string& path)>;
void set_replacement_step_observer(replacement_step_observer observer);

}  // namespace crateroo::rt
