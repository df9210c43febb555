// Event sounds on Qt Multimedia.
#include "platform/sound.h"

#include <QFile>
#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace zirk::platform {

namespace {

class MultimediaSoundOutput final : public SoundOutput
{
public:
    bool HasDevice() override { return !QMediaDevices::audioOutputs().isEmpty(); }

    void Start(const QString& file) override
    {
        // A fresh effect for every sound: the old one stops and goes, so
        // a sound still loading can never start after its successor.
        m_effect.reset();
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(QUrl::fromLocalFile(file));
        m_effect->play();
    }

    void Stop() override
    {
        if (m_effect)
            m_effect->stop();
        m_effect.reset();
    }

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

std::unique_ptr<SoundOutput>& Output()
{
    static std::unique_ptr<SoundOutput> output;
    return output;
}

}  // namespace

std::unique_ptr<SoundOutput> NewMultimediaSoundOutput()
{
    return std::make_unique<MultimediaSoundOutput>();
}

SoundOutput& CurrentSoundOutput()
{
    std::unique_ptr<SoundOutput>& output = Output();
    if (!output)
        output = NewMultimediaSoundOutput();
    return *output;
}

void SetSoundOutput(std::unique_ptr<SoundOutput> output)
{
    if (Output())
        Output()->Stop();
    Output() = std::move(output);
}

bool IsPlayableSoundFile(const QString& file)
{
    if (file.isEmpty())
        return false;
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable() || info.size() > MaxSoundFileSize)
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

bool PlaySound(const QString& file)
{
    if (!IsPlayableSoundFile(file))
        return false;
    SoundOutput& output = CurrentSoundOutput();
    if (!output.HasDevice())
        return false;
    output.Start(file);
    return true;
}

void StopSound()
{
    if (Output())
        Output()->Stop();
}

}  // namespace zirk::platform
