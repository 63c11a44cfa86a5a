// What the sound checks and the sound benchmark share: a PulseAudio server of their own
// whose output is recorded, and the recording held against the sound files and the
// moments of the calls that played them, as a player would hear them.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt::sound_testing {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The theme sounds are 16-bit mono at this rate.
constexpr int kRate = 22050;

// The samples of a 16-bit mono PCM WAV file, read on their own here so that the check
// does not lean on the player's reader.
std::vector<int16_t> samples_of(const std::string& path);

// The sink the server mixes into.
enum class sink_format {
  // The theme sounds' own format, without rewinds: what the sink mixes is the files' own
  // samples, at the moment they were mixed.
  files,
  // A desktop server's default: 44.1 kHz stereo, rewinds allowed. The server converts each
  // sound, repeating every sample (its trivial method), so what it plays still holds the
  // files' samples exactly; but see record_one.
  desktop,
};

// A PulseAudio server of our own: a fresh runtime folder, a null sink, and an anonymous
// socket in that folder. The user's own server is never asked anything.
class SoundServer {
 public:
  explicit SoundServer(sink_format format = sink_format::files) : format_(format) {}
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool start(std::string& why);
  // What the clients of this server need: the game's toolkit and the recorder, in this
  // process and in the processes it starts.
  void point_clients_here() const;
  // The variables that point a client at this server.
  QProcessEnvironment client_environment(QProcessEnvironment env) const;

  // Records the sink's monitor until stop_recording, which returns its first channel.
  bool start_recording();
  std::vector<int16_t> stop_recording();
  // Samples of the recording per sample of a sound file.
  int samples_per_file_sample() const;

  // Stops the server where it is (it answers nothing), or lets it go on. Only a server
  // that runs is signalled.
  void pause(bool paused);
  QString socket() const { return socket_; }
  // How many streams the server has been asked to play since it started.
  int streams_played();

  // Ends the server, and the recording with it.
  void stop();

 private:
  sink_format format_;
  QTemporaryDir dir_;
  QString socket_;
  QString recording_;
  QString log_;
  QProcess server_;
  QProcess recorder_;
};

// One sound as it was asked for: which file, when it was started, and when it was
// stopped (or the next one started over it); both measured as the calls returned.
struct played {
  std::vector<int16_t> file;
  clock_type::time_point started;
  std::optional<clock_type::time_point> stopped;
  std::string name;
};

// What the recording shows of one sound.
struct heard {
  long start = -1;            // sample of the recording where the file's first sample is heard
  long samples = 0;           // how many of the file's samples follow it unchanged
  long end = 0;               // sample of the recording after the last one heard
  int dropouts = 0;           // gaps of silence put in when the output ran dry
  double start_error_ms = 0;  // against the moment of the call, after aligning the first
  double end_error_ms = 0;    // end of what is heard against the stop call
};

// The file without the zeros at its end, which silence cannot be told from.
long audible_length(const std::vector<int16_t>& file);
// Samples of a sound file in milliseconds.
double ms(long samples);

// How often a thread of this process has gone to sleep or been put aside, by its name.
long context_switches(const std::string& thread);

// Plays sounds through a toolkit into the server while it records, as the game does,
// and holds the recording against them: each sound is looked for from its first
// sample, within `leeway` of where its call puts it; what follows is the file, through
// any gap where the output ran dry, up to its stop or its end; silence is around it.
class SoundSession {
 public:
  SoundSession(SoundServer& server, QtToolkit& tk, std::function<std::string(std::string)> path)
      : server_(server), tk_(tk), path_(std::move(path)) {}

  struct result {
    std::vector<heard> sounds;        // one for each sound played, in order
    std::vector<std::string> faults;  // what the recording shows that should not be
  };

  // Records the calls, then holds the recording against them.
  result record(const std::function<void()>& calls, milliseconds leeway);

  // What a recording holds of the one sound that the calls play, on a sink that rewinds:
  // its monitor may miss a sound's first milliseconds, where the sink rewinds under it,
  // and may skip the silence between sounds, so the recording is not held against the
  // moments of the calls. How many of the file's first samples the recording lacks (-1:
  // it holds none of its opening), and how many follow unchanged, through any dropout.
  struct whole {
    long missed = -1;
    long samples = 0;
    int dropouts = 0;
  };
  whole record_one(const std::function<void()>& calls);

  void play(const std::string& name);
  // The toolkit's stop, or a file that is no sound, which ends the sound playing too.
  void stop(const std::string& not_a_sound = "");
  // The game's own pause: the thread blocks, no event is handled.
  static void block(int milliseconds);
  // The game back in its event loop between moves.
  static void handle_events(int milliseconds);

  // The sounds of a game's moves, as the game plays and stops them; the player holds
  // each button `hold` milliseconds beyond the game's pause.
  void play_removals(int hold);

  const std::vector<played>& sounds() const { return sounds_; }

 private:
  result listen(milliseconds leeway);

  SoundServer& server_;
  QtToolkit& tk_;
  std::function<std::string(std::string)> path_;
  std::vector<played> sounds_;
};

}  // namespace crateroo::tk::qt::sound_testing
