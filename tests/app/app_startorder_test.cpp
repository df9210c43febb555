// What an empty home's start does before its first window is on screen and
// what waits for the turns after it: the program runs no thread of its own
// beside the start, reads the font configuration once, and the icon packs,
// which only the main window shows, are read once the log-in options are on
// screen.
#include "tests/support/programhome.h"
#include "tests/support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using zirk::test::WaitUntil;

namespace {

// Starts the program on an empty home with the start watch preloaded,
// watching the files opened under folder, until the watch's report
// satisfies done (at most 30 s); ends the program and returns the report,
// one entry a line. extra is added to the program's environment.
QStringList WatchStart(const QString& folder, const std::function<bool(const QStringList&)>& done,
                       const QProcessEnvironment& extra = {})
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString report = dir.path() + QStringLiteral("/watch");
    QProcessEnvironment env = zirk::test::ProgramHome(dir.path());
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZIRK_START_WATCH_LIBRARY));
    env.insert(QStringLiteral("START_WATCH_REPORT"), report);
    env.insert(QStringLiteral("START_WATCH_FOLDER"), folder);
    env.insert(extra);
    QProcess zirk;
    zirk.setProcessEnvironment(env);
    zirk.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
    zirk.start();
    EXPECT_TRUE(zirk.waitForStarted(10000));
    const auto lines = [&report] {
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList read = QString::fromUtf8(file.readAll()).split(u'\n');
        read.removeAll(QString());
        return read;
    };
    WaitUntil([&] { return done(lines()) || zirk.state() == QProcess::NotRunning; }, 30000);
    EXPECT_EQ(zirk.state(), QProcess::Running) << zirk.readAllStandardError().toStdString();
    zirk.kill();
    zirk.waitForFinished(10000);
    return lines();
}

// True when the watch saw all it watches for (not so in a build whose
// program intercepts those calls itself, as the sanitizers do).
bool Watched(const QStringList& report)
{
    return report.filter(QRegularExpression(QStringLiteral("^unwatched "))).isEmpty();
}

// The folder the program reads its icon packs from, as it names it.
QString IconFolder()
{
    return QFileInfo(QStringLiteral(ZIRK_BINARY_DIR "/zirk")).canonicalPath() + QStringLiteral("/icons/");
}

TEST(StartupOrder, NoThreadOfTheProgramBeforeTheFirstWindow)
{
    const QStringList report =
        WatchStart(IconFolder(), [](const QStringList& lines) { return lines.contains(QStringLiteral("window")); });
    if (!Watched(report))
        GTEST_SKIP() << "the program intercepts the calls watched: " << report.join(u' ').toStdString();
    const qsizetype window = report.indexOf(QStringLiteral("window"));
    ASSERT_GE(window, 0) << report.join(u'\n').toStdString();
    for (qsizetype i = 0; i < window; ++i) {
        if (!report[i].startsWith(QStringLiteral("thread ")))
            continue;
        // The program's own threads run its code or the C++ library's
        // (std::thread); the toolkit's threads are its own business.
        const QString object = QFileInfo(report[i].mid(7)).fileName();
        EXPECT_NE(object, QStringLiteral("zirk")) << report[i].toStdString();
        EXPECT_FALSE(object.startsWith(QStringLiteral("libstdc++"))) << report[i].toStdString();
    }
}

TEST(StartupOrder, IconPacksAreReadAfterTheFirstWindowWithTheMainWindow)
{
    const QString folder = IconFolder();
    ASSERT_FALSE(QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty()) << "no icon pack in "
                                                                                            << folder.toStdString();
    const QRegularExpression packRead(QStringLiteral("^open .*\\.zip$"));
    const QStringList report = WatchStart(folder, [&packRead](const QStringList& lines) {
        return lines.contains(QStringLiteral("window")) && lines.indexOf(packRead) >= 0;
    });
    if (!Watched(report))
        GTEST_SKIP() << "the program intercepts the calls watched: " << report.join(u' ').toStdString();
    const qsizetype window = report.indexOf(QStringLiteral("window"));
    const qsizetype pack = report.indexOf(packRead);
    ASSERT_GE(window, 0) << report.join(u'\n').toStdString();
    ASSERT_GE(pack, 0) << "the icon packs are never read: " << report.join(u'\n').toStdString();
    EXPECT_GT(pack, window) << report.join(u'\n').toStdString();
}

// The configuration the start reads is the one the toolkit lays text out
// with: read once before the first window, never a second time.
TEST(StartupOrder, TheFontConfigurationIsReadOnceBeforeTheFirstWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The system's configuration through a file of our own, whose opening
    // the watch sees.
    const QString conf = dir.path() + QStringLiteral("/fonts.conf");
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include></fontconfig>\n");
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
    const QString opened = QStringLiteral("open ") + conf;
    const QStringList report = WatchStart(
        dir.path() + u'/', [](const QStringList& lines) { return lines.contains(QStringLiteral("window")); }, extra);
    if (!Watched(report))
        GTEST_SKIP() << "the program intercepts the calls watched: " << report.join(u' ').toStdString();
    const qsizetype window = report.indexOf(QStringLiteral("window"));
    ASSERT_GE(window, 0) << report.join(u'\n').toStdString();
    EXPECT_EQ(report.indexOf(opened), report.lastIndexOf(opened)) << report.join(u'\n').toStdString();
    EXPECT_GE(report.indexOf(opened), 0) << report.join(u'\n').toStdString();
    EXPECT_LT(report.indexOf(opened), window) << report.join(u'\n').toStdString();
}

}  // namespace
