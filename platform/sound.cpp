// Event sounds on Qt Multimedia.
#include "platform/sound.h"

#include "platform/modules.h"

#include <QFile>
#include <QFileInfo>

namespace zirk::platform {

namespace {

// In place of the Multimedia output when its module cannot be loaded.
class SilentOutput final : public SoundOutput
{
public:
    // Reporting no device makes PlaySound return false before it gets to Start.
    bool HasDevice() override { return false; }
    void Start(const QString&) override {}
    void Stop() override {}
};

std::unique_ptr<SoundOutput>& Output()
{
    static std::unique_ptr<SoundOutput> output;
    return output;
}

}  // namespace

std::unique_ptr<SoundOutput> NewMultimediaSoundOutput()
{
    QString error;
    using TNew = SoundOutput* (*)();
    if (auto make = reinterpret_cast<TNew>(LoadModuleEntry(SoundModule, "ZirkNewSoundOutput", error)))
        return std::unique_ptr<SoundOutput>(make());
    qWarning("Sounds are off: %s", qPrintable(error));
    return std::make_unique<SilentOutput>();
}

SoundOutput& CurrentSoundOutput()
{
    std::unique_ptr<SoundOutput>& output = Output();
    // The module is loaded on first need. A SilentOutput fallback is kept as well, so a failed
    // load is not retried on each sound.
    if (!output)
        output = NewMultimediaSoundOutput();
    return *output;
}

void SetSoundOutput(std::unique_ptr<SoundOutput> output)
{
    // The old output is stopped before the assignment destroys it. Passing null is allowed: the
    // next CurrentSoundOutput call then creates the Multimedia output again.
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
    // Bytes 0-3 must be RIFF and 8-11 WAVE; bytes 4-7 hold a length and are not checked. A file
    // under 12 bytes fails.
    const QByteArray head = f.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

bool PlaySound(const QString& file)
{
    // Checked first, so an unusable file never causes the module to load.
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
    // Asks Output() rather than CurrentSoundOutput(), which would load the module just to stop
    // nothing.
    if (Output())
        Output()->Stop();
}

}  // namespace zirk::platform
