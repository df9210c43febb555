// The sound layer: which files it plays, that it stays silent without an
// audio device, and that the real output takes and drops sounds without
// blocking.
#include "platform/sound.h"

#include "platform/modules.h"
#include "support/warninglog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace zirk::platform;

namespace {

// A short mono 8 kHz 16-bit wave file of silence.
QByteArray WaveBytes(int samples = 800)
{
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        b[0] = char(v & 0xFF);
        b[1] = char(v >> 8);
        return b;
    };
    const quint32 dataSize = quint32(samples) * 2;
    QByteArray w = "RIFF" + le32(36 + dataSize) + "WAVE";
    w += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    w += "data" + le32(dataSize) + QByteArray(int(dataSize), '\0');
    return w;
}

class RecordingOutput : public SoundOutput
{
public:
    struct Log
    {
        bool device = true;
        QStringList started;
        int stops = 0;
    };
    explicit RecordingOutput(Log* log) : m_log(log) {}
    bool HasDevice() override { return m_log->device; }
    void Start(const QString& file) override { m_log->started.append(file); }
    void Stop() override { ++m_log->stops; }

private:
    Log* m_log;
};

class SoundTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { SetSoundOutput(nullptr); }

    QString Write(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(SoundTest, OnlyReadableWaveFilesArePlayable)
{
    QByteArray notWave = WaveBytes();
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    const QString big = m_dir.filePath(QStringLiteral("big.wav"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(WaveBytes(16));
        ASSERT_TRUE(f.resize(MaxSoundFileSize + 1));
    }
    const QString unreadable = Write(QStringLiteral("locked.wav"), WaveBytes());
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    const bool rootReads = QFile(unreadable).open(QIODevice::ReadOnly);

    struct Case
    {
        const char* what;
        QString file;
        bool playable;
    };
    const Case cases[] = {
        {"wave", Write(QStringLiteral("ok.wav"), WaveBytes()), true},
        {"empty name", QString(), false},
        {"missing", m_dir.filePath(QStringLiteral("none.wav")), false},
        {"folder", m_dir.path(), false},
        {"empty file", Write(QStringLiteral("empty.wav"), QByteArray()), false},
        {"short header", Write(QStringLiteral("short.wav"), "RIFF\0\0\0\0WAV"), false},
        {"other RIFF", Write(QStringLiteral("avi.wav"), notWave), false},
        {"text", Write(QStringLiteral("text.wav"), "just some text, not a sound"), false},
        {"too large", big, false},
        {"unreadable", unreadable, rootReads},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlayableSoundFile(c.file), c.playable) << c.what;
}

TEST_F(SoundTest, PlaysThroughTheOutputOnlyWithDeviceAndPlayableFile)
{
    RecordingOutput::Log log;
    SetSoundOutput(std::make_unique<RecordingOutput>(&log));
    const QString wave = Write(QStringLiteral("a.wav"), WaveBytes());
    const QString text = Write(QStringLiteral("b.wav"), "text");

    EXPECT_TRUE(PlaySound(wave));
    EXPECT_FALSE(PlaySound(text));
    EXPECT_FALSE(PlaySound(m_dir.filePath(QStringLiteral("missing.wav"))));
    log.device = false;
    EXPECT_FALSE(PlaySound(wave));
    EXPECT_EQ(log.started, QStringList{wave});

    StopSound();
    EXPECT_EQ(log.stops, 1);
}

TEST_F(SoundTest, ReplacingTheOutputStopsTheOldOne)
{
    RecordingOutput::Log first;
    RecordingOutput::Log second;
    SetSoundOutput(std::make_unique<RecordingOutput>(&first));
    SetSoundOutput(std::make_unique<RecordingOutput>(&second));
    EXPECT_EQ(first.stops, 1);
    EXPECT_TRUE(PlaySound(Write(QStringLiteral("a.wav"), WaveBytes())));
    EXPECT_TRUE(first.started.isEmpty());
    EXPECT_EQ(second.started.size(), 1);
}

// The real output: with a device it takes sound after sound, each one
// replacing the last; without one the layer plays nothing.
TEST_F(SoundTest, MultimediaOutputReplacesSoundsOrStaysSilent)
{
    const QString a = Write(QStringLiteral("a.wav"), WaveBytes(8000));
    const QString b = Write(QStringLiteral("b.wav"), WaveBytes(8000));
    SetSoundOutput(NewMultimediaSoundOutput());
    const bool device = CurrentSoundOutput().HasDevice();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(PlaySound(i % 2 ? a : b), device);
        QCoreApplication::processEvents();
    }
    StopSound();
    StopSound();
    QCoreApplication::processEvents();
}

}  // namespace

namespace {

// The Multimedia output is a module loaded on first use: from the program's
// folder it loads; from a folder without it sounds are off and a warning
// names the missing file.
TEST_F(SoundTest, OutputModuleLoadsOrSoundsAreOffWithTheReason)
{
    QString error;
    EXPECT_NE(LoadModuleEntry(SoundModule, "ZirkNewSoundOutput", error), nullptr) << qPrintable(error);

    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    SetModuleFolder(empty.path());
    std::unique_ptr<SoundOutput> output;
    zirk::test::WarningLog log;
    output = NewMultimediaSoundOutput();
    SetModuleFolder(QString());
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->HasDevice());
    ASSERT_EQ(log.Warnings.size(), 1);
    EXPECT_TRUE(log.Warnings[0].startsWith(QStringLiteral("Sounds are off"))) << qPrintable(log.Warnings[0]);
    EXPECT_TRUE(log.Warnings[0].contains(QStringLiteral("libzirksound.so"))) << qPrintable(log.Warnings[0]);
    SetSoundOutput(std::move(output));
    EXPECT_FALSE(PlaySound(Write(QStringLiteral("a.wav"), WaveBytes())));
}

}  // namespace
