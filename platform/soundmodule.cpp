// The module libzirksound.so: the sound output on Qt Multimedia, loaded on
// the first sound (see sound.h).
#include "platform/modules.h"
#include "platform/sound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace {

class MultimediaSoundOutput final : public zirk::platform::SoundOutput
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

}  // namespace

ZIRK_MODULE_EXPORT zirk::platform::SoundOutput* ZirkNewSoundOutput()
{
    return new MultimediaSoundOutput();
}
