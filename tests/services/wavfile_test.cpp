// The wave header reader and the open-wave dialog's side panel: good PCM
// headers give their fields and duration; crafted headers (truncated, zero
// rate, zero block align, huge or wrapping sizes) are refused with a
// reason and never divide by zero.
#include "services/wavdlg.h"
#include "services/wavfile.h"

#include "gui/guiworld.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

// Lets a failed comparison print a QString as readable text. It stands outside the unnamed
// namespace because GoogleTest finds it through the namespace of QString, which is the global one.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// Describes a wave header field by field. The defaults make one second of mono 8-bit sound at 8000
// Hz, and a test changes just the fields it is about. The fields with -1 are signed and wider than
// what is written, so that zero and large unsigned values can still be forced.
struct THeader
{
    QByteArray Riff = "RIFF";
    qint64 RiffSize = -1;  // -1: 36 + data
    QByteArray Fmt = "fmt ";
    quint32 FmtSize = 16;
    quint16 Code = 1;
    quint16 Channels = 1;
    quint32 Rate = 8000;
    qint64 ByteRate = -1;    // -1: rate x align
    qint32 BlockAlign = -1;  // -1: channels x bytes
    quint16 Bits = 8;
    QByteArray Data = "data";
    quint32 DataSize = 8000;
    qint64 Padding = -1;  // bytes after the header; -1: DataSize
};

// Wave files store numbers with the low byte first, whatever the order of the machine running the
// test.
QByteArray Le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// Puts the fields together as the plain 44-byte header followed by zero samples. The 36 in the
// derived RIFF size is that header without its first 8 bytes.
QByteArray Build(const THeader& h)
{
    // Bits are rounded up to whole bytes for each channel: 24 bits in stereo give 2 x 3 = 6.
    const quint16 align = h.BlockAlign >= 0 ? quint16(h.BlockAlign) : quint16(h.Channels * ((h.Bits + 7) / 8));
    const quint32 byteRate = h.ByteRate >= 0 ? quint32(h.ByteRate) : h.Rate * align;
    QByteArray b = h.Riff + Le32(h.RiffSize >= 0 ? quint32(h.RiffSize) : 36 + h.DataSize) + "WAVE" + h.Fmt +
                   Le32(h.FmtSize) + Le16(h.Code) + Le16(h.Channels) + Le32(h.Rate) + Le32(byteRate) + Le16(align) +
                   Le16(h.Bits) + h.Data + Le32(h.DataSize);
    // The real length is separate from the claimed one, so a header can announce nearly 4 GB while
    // only 16 bytes follow.
    b.append(QByteArray(h.Padding >= 0 ? h.Padding : h.DataSize, '\0'));
    return b;
}

TEST(WavFileTest, PlainPcmHeadersGiveTheirFields)
{
    const struct
    {
        const char* name;
        THeader header;
        int channels;
        quint32 rate;
        int bits;
        double seconds;
    } cases[] = {
        {"stereo 16-bit 44100 Hz, one second", {.Channels = 2, .Rate = 44100, .Bits = 16, .DataSize = 176400}, 2, 44100,
         16, 1.0},
        {"mono 8-bit 8000 Hz, one second", {}, 1, 8000, 8, 1.0},
        // The full rate is kept (no 16-bit wrap to 30464).
        {"96000 Hz", {.Channels = 2, .Rate = 96000, .Bits = 24, .DataSize = 576000}, 2, 96000, 24, 1.0},
        {"trailing chunk after the samples", {.DataSize = 4000, .Padding = 4100}, 1, 8000, 8, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = Build(c.header);
        TWAVFile wav;
        // The reader gets the first 44 bytes and the size of the whole file separately, so it can
        // hold the claimed sizes against the real one.
        ASSERT_TRUE(wav.LoadHeaderBytes(file.left(44), file.size()));
        ASSERT_TRUE(wav.Valid);
        EXPECT_EQ(wav.Error, TWAVFile::TError::None);
        EXPECT_EQ(wav.Channels, c.channels);
        EXPECT_EQ(wav.SampleRate, c.rate);
        EXPECT_EQ(wav.BitsPerSample, c.bits);
        // The reported size is the RIFF size plus 8, not the length on disk: the row with a
        // trailing chunk gives 4044 although the file has 4144 bytes.
        EXPECT_EQ(wav.FileSize, quint32(36 + c.header.DataSize + 8));
        // Only the sample data counts, so 4000 bytes at 8000 bytes a second last 0.5 seconds
        // despite the extra 100 bytes.
        EXPECT_NEAR(wav.DurationSeconds(), c.seconds, 0.001);
    }
}

TEST(WavFileTest, CraftedHeadersAreRefusedWithTheirReason)
{
    using E = TWAVFile::TError;
    // Each row is kept from failing for another reason where that matters. With zero bits the
    // derived block align would be zero too, so it is set to 1. A RIFF size of 0xFFFFFFFC plus 8
    // wraps to 4 in 32 bits and must not pass as small.
    const struct
    {
        const char* name;
        THeader header;
        qint64 cut;  // bytes kept; -1 all
        E error;
    } cases[] = {
        {"truncated header", {}, 30, E::Truncated},
        {"empty file", {}, 0, E::Truncated},
        {"not RIFF", {.Riff = "RIFX"}, -1, E::NotWave},
        {"LIST chunk before data", {.Data = "LIST"}, -1, E::NotWave},
        {"format chunk of 18 bytes", {.FmtSize = 18}, -1, E::NotPcm},
        {"floating-point samples", {.Code = 3}, -1, E::NotPcm},
        {"no channels", {.Channels = 0}, -1, E::BadChannels},
        {"three channels", {.Channels = 3}, -1, E::BadChannels},
        {"zero rate", {.Rate = 0, .ByteRate = 0}, -1, E::BadSampleRate},
        {"zero bits", {.BlockAlign = 1, .Bits = 0}, -1, E::BadBits},
        {"256 bits (low byte zero)", {.BlockAlign = 32, .Bits = 256}, -1, E::BadBits},
        {"zero block align", {.BlockAlign = 0}, -1, E::BadBlockAlign},
        {"wrong byte rate", {.ByteRate = 1}, -1, E::BadByteRate},
        {"huge RIFF size", {.RiffSize = 0x7FFFFFF0}, -1, E::BadSize},
        {"RIFF size that wraps when 8 is added", {.RiffSize = 0xFFFFFFFC}, -1, E::BadSize},
        {"RIFF size below the header", {.RiffSize = 4}, -1, E::BadSize},
        {"huge data size", {.RiffSize = 52, .DataSize = 0xFFFFFFF0, .Padding = 16}, -1, E::BadSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = Build(c.header);
        if (c.cut >= 0)
            file.truncate(c.cut);
        TWAVFile wav;
        // The result only tells whether a full header was there to read. Whether it is acceptable
        // is told by Valid and Error.
        EXPECT_EQ(wav.LoadHeaderBytes(file.left(44), file.size()), file.size() >= 44);
        EXPECT_FALSE(wav.Valid);
        EXPECT_EQ(wav.Error, c.error);
        // A refused header leaves no half-read values behind, and the duration is zero instead of
        // a division by a zero rate.
        EXPECT_EQ(wav.SampleRate, 0u);
        EXPECT_EQ(wav.FileSize, 0u);
        EXPECT_EQ(wav.DurationSeconds(), 0.0);
        EXPECT_FALSE(TWAVFile::ErrorKey(wav.Error).isEmpty());
    }
}

// Gives the dialog test the widget set-up of GuiWorld under a suite name of its own.
class WavDialogTest : public GuiWorld
{
};

TEST_F(WavDialogTest, PanelDescribesOrExplains)
{
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nwavdlg_Channel_mode=Mode:\nwavdlg_Sample_rate=Rate:\n"
                     "wavdlg_Bits_per_sample=Bits:\nwavdlg_File_size=Size:\nwavdlg_Duration=Length:\n"
                     "wavdlg_Bad_sample_rate=No sample rate\n");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when the lambda returns, before the dialog reads it. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.path() + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString good = write(QStringLiteral("good.wav"), Build({.Channels = 2, .Rate = 44100, .Bits = 16,
                                                                  .DataSize = 176400}));
    const QString bad = write(QStringLiteral("bad.wav"), Build({.Rate = 0, .ByteRate = 0}));

    TOpenWavDialog dialog;
    // Called directly in place of a click in the file list, so the dialog need not be shown.
    dialog.DoSelectionChange(good);
    EXPECT_TRUE(dialog.WavePlayButton->isEnabled());
    // The size is 36 + 176400 + 8 = 176444, and 176400 bytes at 44100 x 4 bytes a second last one
    // second.
    EXPECT_EQ(dialog.WaveInfoLabel->text(), QStringLiteral("Mode: Stereo\r\nRate: 44100 (hz)\r\nBits: 16\r\n"
                                                           "Size: 176444\r\nLength: 1.000 (sec)"));
    dialog.DoSelectionChange(bad);
    EXPECT_FALSE(dialog.WavePlayButton->isEnabled());
    EXPECT_EQ(dialog.WaveInfoLabel->text(), QStringLiteral("No sample rate"));
    dialog.DoSelectionChange(dir.path() + QStringLiteral("/missing.wav"));
    EXPECT_FALSE(dialog.WavePlayButton->isEnabled());
    // A file that cannot be read gets no reason, and the text left from the refused file before it
    // has to go.
    EXPECT_TRUE(dialog.WaveInfoLabel->text().isEmpty());
}

}  // namespace
