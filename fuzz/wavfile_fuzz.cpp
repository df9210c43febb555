// Fuzz entry of the wave header reader: the input is a whole file. The
// reader never fails; a header it takes gives sane fields and a finite,
// non-negative duration, and claims no more than the file holds.

#include "fuzz/fuzzsupport.h"
#include "services/wavfile.h"

#include <cmath>

using zirk::fuzz::Bytes;
using zirk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = Bytes(data, size);
    TWAVFile wav;
    const bool read = wav.LoadHeaderBytes(file.left(TWAVFile::HeaderSize), file.size());
    Require(read == (file.size() >= TWAVFile::HeaderSize));
    Require(wav.Valid == (wav.Error == TWAVFile::TError::None && read));
    const double duration = wav.DurationSeconds();
    Require(std::isfinite(duration) && duration >= 0);
    if (wav.Valid) {
        Require(wav.Channels == 1 || wav.Channels == 2);
        Require(wav.SampleRate > 0 && wav.BitsPerSample > 0 && wav.BitsPerSample <= 32);
        Require(wav.FileSize >= TWAVFile::HeaderSize && qint64(wav.FileSize) <= file.size());
        Require(wav.DataSize <= wav.FileSize - TWAVFile::HeaderSize);
    } else {
        Require(wav.Channels == 0 && wav.SampleRate == 0 && wav.FileSize == 0 && duration == 0);
        Require(!TWAVFile::ErrorKey(wav.Error).isEmpty());
    }
    return 0;
}
