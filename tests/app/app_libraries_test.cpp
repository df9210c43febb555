// What the program has loaded when its first window is on screen: the
// libraries of features used later (TLS, printing, JPEG, hashes, sound, the
// keyring, spelling, downloads, OpenPGP) come in modules loaded on first
// use, not at start.
#include "tests/support/programhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The file names of the objects loaded by the time an empty home's first
// window shows.
QStringList LoadedAtFirstWindow()
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QString report = root + QStringLiteral("/objects");
    QProcessEnvironment env = zirk::test::ProgramHome(root);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZIRK_LOADED_OBJECTS_LIBRARY));
    env.insert(QStringLiteral("LOADED_OBJECTS_REPORT"), report);
    QProcess zirk;
    zirk.setProcessEnvironment(env);
    zirk.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
    zirk.start();
    EXPECT_TRUE(zirk.waitForFinished(60000));
    EXPECT_EQ(zirk.exitCode(), 0) << zirk.readAllStandardError().toStdString();
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            names << QFileInfo(QFile::decodeName(line)).fileName();
    return names;
}

TEST(StartupLibraries, NoOptionalLibraryIsLoadedAtTheFirstWindow)
{
    const QStringList loaded = LoadedAtFirstWindow();
    // The report works: the toolkit is there.
    ASSERT_EQ(loaded.filter(QStringLiteral("libQt6Widgets.so")).size(), 1) << loaded.join(u' ').toStdString();
    const char* const later[] = {
        "libzirktls.so",   "libssl.so",       "libcrypto.so",          // TLS
        "libzirkprint.so", "libQt6PrintSupport.so",                    // printing
        "libzirkjpeg.so",  "libjpeg.so",                               // JPEG pictures
        "libzirkcrypto.so", "libcrypto++.so",                          // hashes, Blowfish
        "libzirksound.so", "libQt6Multimedia.so",                      // sound
        "libzirkkeychain.so", "libqt6keychain.so",                     // the keyring
        "libaspell.so",    "libcurl.so",      "libgpgme.so",           // spelling, downloads, OpenPGP
    };
    for (const char* name : later) {
        const bool found = std::any_of(loaded.begin(), loaded.end(),
                                       [&](const QString& file) { return file.startsWith(QLatin1String(name)); });
        EXPECT_FALSE(found) << name << " is loaded at start";
    }
}

}  // namespace
