#pragma once
// Event sounds: short wave files played without blocking the caller. One
// sound plays at a time; a new one replaces one still playing. Where no
// audio device exists nothing is played and nothing is reported.
//
// The program's output plays through Qt Multimedia (QSoundEffect), in the
// module libzirksound.so loaded on the first sound; without it sounds are
// off and a warning says why. Tests put an output of their own in place.
// GUI thread only.
#include <QString>

#include <memory>

namespace zirk::platform {

// Largest wave file played; a larger one is treated as unreadable.
inline constexpr qint64 MaxSoundFileSize = 16 * 1024 * 1024;

// Where sounds go.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;
    // Whether an audio device is there to play on.
    virtual bool HasDevice() = 0;
    // Starts playing the file, replacing whatever still plays; returns at
    // once.
    virtual void Start(const QString& file) = 0;
    virtual void Stop() = 0;
};

// The output on Qt Multimedia; a silent one (no device) with a warning when
// the module cannot be loaded.
std::unique_ptr<SoundOutput> NewMultimediaSoundOutput();

// The output in use, made on first use.
SoundOutput& CurrentSoundOutput();
// Puts another output in place; null goes back to the program's own.
void SetSoundOutput(std::unique_ptr<SoundOutput> output);

// Whether the file can be played: a readable regular file of at most
// MaxSoundFileSize bytes that begins like a wave file ("RIFF", the size,
// "WAVE").
bool IsPlayableSoundFile(const QString& file);

// Starts playing the file. False when nothing was started: no audio
// device, or a file that is missing or not a wave file.
bool PlaySound(const QString& file);
// Stops the sound that plays, if any.
void StopSound();

}  // namespace zirk::platform
