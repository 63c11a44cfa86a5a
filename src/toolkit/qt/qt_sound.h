// The sound player of the Qt toolkit. A sound starts at once and plays on while the
// GUI thread blocks in a pause: each file is decoded once, on the call that first plays
// it, and the samples are fed to the sound server by a thread of the player's own, which
// also silences a stopped sound at once and lets one that nothing stops play to its end.
#pragma once

#include <QDateTime>
#include <QString>
#include <QThread>
#include <map>
#include <memory>
#include <optional>

#include "toolkit/qt/wav_decoding.h"

namespace crateroo::tk::qt {

class SoundOutput;

class SoundPlayer {
 public:
  SoundPlayer();
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Ends the sound that is playing and starts the file's. A file that cannot be read
  // as a sound plays nothing. Returns at once: the output, and every wait for the sound
  // server, is on the player's thread.
  void play(const QString& path);
  void stop();

 private:
  std::shared_ptr<const sound_clip> clip(const QString& path);
  void check_server();
  // Ends the sound and the thread that plays it; nothing plays after it. False when the
  // thread did not end in time.
  bool end_output();

  // Keyed by absolute path; a file changed on disk since it was read is read again.
  struct decoded {
    qint64 size = -1;
    QDateTime modified;
    std::shared_ptr<const sound_clip> clip;  // nullptr: not a sound we can play
  };
  std::map<QString, decoded> clips_;
  std::unique_ptr<QThread> thread_;
  SoundOutput* output_ = nullptr;  // lives on thread_
  int end_step_ = 0;               // the process's step that ends the thread
};

}  // namespace crateroo::tk::qt
