/*
 * Decides from the first 44 bytes whether a wave file has the one layout accepted here, and takes
 * its format from them. LoadHeader reads the bytes and hands them to LoadHeaderBytes, which tests
 * them in a fixed order and stops at the first failure, leaving the reason in Error. The format
 * fields are filled only after the last test, so a refused header leaves them at zero.
 * ChannelModeText, DurationSeconds and ErrorKey turn that state into something to show.
 */
#include "services/wavfile.h"

#include <QFile>
#include <QFileInfo>

namespace {

quint32 U32(const QByteArray& b, int at)
{
    // Least significant byte first; the casts to quint8 keep bytes above 0x7F from being
    // sign-extended. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

quint16 U16(const QByteArray& b, int at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

bool Tag(const QByteArray& b, int at, const char* tag)
{
    return b.mid(at, 4) == QByteArray(tag, 4);
}

}  // namespace

void TWAVFile::Clear()
{
    Valid = false;
    Channels = 0;
    SampleRate = 0;
    BitsPerSample = 0;
    FileSize = 0;
    DataSize = 0;
    Error = TError::None;
}

bool TWAVFile::LoadHeader(const QString& fileName)
{
    // Done before the file is tried, so an unreadable one does not keep the previous file's
    // values.
    Clear();
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        Error = TError::Unreadable;
        return false;
    }
    const QByteArray header = file.read(HeaderSize);
    return LoadHeaderBytes(header, file.size());
}

bool TWAVFile::LoadHeaderBytes(const QByteArray& header, qint64 fileSize)
{
    Clear();
    if (header.size() < HeaderSize || fileSize < HeaderSize) {
        Error = TError::Truncated;
        return false;
    }
    // A refused header still counts as read, hence true; callers must look at Valid.
    const auto refuse = [this](TError error) {
        Error = error;
        return true;
    };
    if (!Tag(header, 0, "RIFF") || !Tag(header, 8, "WAVE") || !Tag(header, 12, "fmt ") || !Tag(header, 36, "data"))
        return refuse(TError::NotWave);
    if (U32(header, 16) != 16 || U16(header, 20) != 1)
        return refuse(TError::NotPcm);
    const quint16 channels = U16(header, 22);
    if (channels != 1 && channels != 2)
        return refuse(TError::BadChannels);
    const quint32 rate = U32(header, 24);
    if (rate == 0)
        return refuse(TError::BadSampleRate);
    const quint16 bits = U16(header, 34);
    if (bits == 0 || bits > 32)
        return refuse(TError::BadBits);
    const quint16 blockAlign = U16(header, 32);
    // Bits are rounded up to whole bytes: 12-bit stereo needs 2 * ((12 + 7) / 8) = 4.
    if (blockAlign != channels * ((bits + 7) / 8))
        return refuse(TError::BadBlockAlign);
    // Multiplied in 64 bits, since a large rate times the block size could wrap in 32 bits and
    // match by accident.
    if (quint64(U32(header, 28)) != quint64(rate) * blockAlign)
        return refuse(TError::BadByteRate);
    // The sizes in 64 bits: the claimed file must begin with the whole
    // header, lie within the real file, and hold the samples.
    const quint64 claimed = quint64(U32(header, 4)) + 8;
    const quint64 data = U32(header, 40);
    // The order matters: claimed is known to be at least 44 before 44 is subtracted, so the
    // unsigned difference cannot wrap.
    if (claimed < quint64(HeaderSize) || claimed > quint64(fileSize) || data > claimed - HeaderSize)
        return refuse(TError::BadSize);
    Valid = true;
    Channels = quint8(channels);
    SampleRate = rate;
    BitsPerSample = quint8(bits);
    FileSize = quint32(claimed);
    DataSize = quint32(data);
    return true;
}

QString TWAVFile::ChannelModeText() const
{
    switch (Channels) {
    case 1:
        return QStringLiteral("Mono");
    case 2:
        return QStringLiteral("Stereo");
    default:
        return QStringLiteral("Unknown");
    }
}

double TWAVFile::DurationSeconds() const
{
    // Every divisor was checked to be non-zero when the header was taken.
    if (!Valid || SampleRate == 0 || BitsPerSample == 0 || Channels == 0)
        return 0;
    // Worked from FileSize, not DataSize: 176444 claimed bytes leave 176400, or 1411200 bits,
    // which at 44100 Hz, 16 bits and 2 channels last 1.0 second.
    const double bits = double(quint64(FileSize) - HeaderSize) * 8.0;
    return bits / SampleRate / BitsPerSample / Channels;
}

QByteArray TWAVFile::ErrorKey(TError error)
{
    switch (error) {
    case TError::None:
        return QByteArray();
    case TError::Unreadable:
        return "wavdlg_Unreadable";
    case TError::Truncated:
        return "wavdlg_Truncated";
    case TError::NotWave:
        return "wavdlg_Not_a_wave_file";
    case TError::NotPcm:
        return "wavdlg_Not_PCM";
    case TError::BadChannels:
        return "wavdlg_Bad_channels";
    case TError::BadSampleRate:
        return "wavdlg_Bad_sample_rate";
    case TError::BadBits:
        return "wavdlg_Bad_bits";
    case TError::BadBlockAlign:
        return "wavdlg_Bad_block_align";
    case TError::BadByteRate:
        return "wavdlg_Bad_byte_rate";
    case TError::BadSize:
        return "wavdlg_Bad_size";
    }
    return QByteArray();
}
