// The sound files the game plays, read into samples that the sound server takes as they
// are.
#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <optional>

namespace crateroo::tk::qt {

// Samples ready for the sound server: whole frames in a format it takes as they are.
struct sound_clip {
  QAudioFormat format;
  QByteArray frames;
};

// Reads a RIFF WAVE file of linear PCM (8, 16, 24 or 32 bits) or of floating-point
// samples, plain or in the extensible layout; nothing for any other file. A data chunk
// cut short by the end of the file keeps the whole frames that are there.
std::optional<sound_clip> decode_wav(const QByteArray& file);

}  // namespace crateroo::tk::qt
