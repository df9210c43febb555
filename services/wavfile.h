#pragma once
// The header of a plain PCM wave file: the first 44 bytes, "RIFF" size
// "WAVE", a 16-byte "fmt " chunk and the "data" chunk right after it. Every
// field is checked before it is used, so a crafted header is refused with
// the reason instead of giving nonsense or dividing by zero. QtCore only.
#include <QByteArray>
#include <QString>

class TWAVFile
{
public:
    // Why the last header was refused.
    enum class TError {
        None,
        Unreadable,      // cannot be opened or read
        Truncated,       // shorter than a header
        NotWave,         // "RIFF", "WAVE", "fmt " or "data" missing
        NotPcm,          // format chunk size or format code
        BadChannels,     // not 1 or 2
        BadSampleRate,   // 0
        BadBits,         // 0, or more than 32
        BadBlockAlign,   // not channels x bytes per sample
        BadByteRate,     // not rate x block align
        BadSize,         // sizes that do not fit each other or the file
    };

    // The header is 44 bytes.
    static constexpr int HeaderSize = 44;

    TWAVFile() { Clear(); }

    // Every field 0 / false.
    void Clear();
    // Clears, then reads the header. True when 44 bytes could be read;
    // Valid (and the fields) only when every check passes.
    bool LoadHeader(const QString& fileName);
    // The same checks on header bytes; fileSize is the size of the file
    // they come from.
    bool LoadHeaderBytes(const QByteArray& header, qint64 fileSize);

    bool Valid = false;
    quint8 Channels = 0;
    quint32 SampleRate = 0;
    quint8 BitsPerSample = 0;
    // The size the header claims (RIFF size + 8).
    quint32 FileSize = 0;
    // The size of the samples ("data" chunk).
    quint32 DataSize = 0;
    TError Error = TError::None;

    // 0 "Unknown", 1 "Mono", 2 "Stereo".
    QString ChannelModeText() const;
    // The length of the sound in seconds; 0 when not valid.
    double DurationSeconds() const;

    // The "messages" key of the language file that tells why a header was
    // refused; empty for TError::None.
    static QByteArray ErrorKey(TError error);
};
