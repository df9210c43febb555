// The program zirk.
#include "app/startup.h"
#include "core/zirkoptions.h"

#include <QApplication>
#include <QFontDatabase>
#include <QList>
#include <QMessageLogContext>
#include <QString>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace {

// While the application object is made, Qt's messages are held back: when
// no display can be opened Qt gives up with a fatal message (and an abort);
// the user gets one line of ours and exit status 1 instead.
struct THeldMessage
{
    QtMsgType Type;
    QString File, Function, Category;
    int Line;
    QString Text;
};

QList<THeldMessage>* HeldMessages = nullptr;
QtMessageHandler QtHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs("zirk: no display could be opened\n", stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages->append({type, QString::fromUtf8(context.file), QString::fromUtf8(context.function),
                          QString::fromUtf8(context.category), context.line, text});
}

// Hands the held messages to Qt's handler, as if they came now.
void ReleaseMessages()
{
    qInstallMessageHandler(QtHandler);
    const QList<THeldMessage> held = std::exchange(*HeldMessages, {});
    for (const THeldMessage& m : held) {
        const QByteArray file = m.File.toUtf8(), function = m.Function.toUtf8(),
                         category = m.Category.toUtf8();
        const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), m.Line,
                                         function.isEmpty() ? nullptr : function.constData(),
                                         category.isEmpty() ? nullptr : category.constData());
        QtHandler(m.Type, context, m.Text);
    }
}

// Reading the system's font configuration and the toolkit's list of fonts
// takes a few milliseconds. It is done on a thread of its own beside the
// rest of the start, so that it is there when the first window lays out its
// first text. The list needs the application object: the thread waits for
// it, or for the word that there will be none.
class TFontListReader
{
public:
    TFontListReader()
        : m_thread([made = m_applicationMade.get_future()]() mutable {
              FcInit();
              if (made.get())
                  QFontDatabase::families();
          })
    {
    }
    ~TFontListReader() { Wait(); }
    void ApplicationMade() { Tell(true); }
    void Wait()
    {
        Tell(false);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Tell(bool made)
    {
        if (!m_told) {
            m_told = true;
            m_applicationMade.set_value(made);
        }
    }

    std::promise<bool> m_applicationMade;
    bool m_told = false;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    TFontListReader fonts;
    QList<THeldMessage> held;
    HeldMessages = &held;
    QtHandler = qInstallMessageHandler(HoldMessage);
    QApplication app(argc, argv);
    fonts.ApplicationMade();
    // Done before the application object goes, on every way out.
    const struct TWaitForFonts
    {
        TFontListReader& Reader;
        ~TWaitForFonts() { Reader.Wait(); }
    } waitForFonts{fonts};
    ReleaseMessages();
    QApplication::setApplicationName(QStringLiteral("ZIRK"));
    int exitCode = 0;
    if (!StartZirk(SystemStartupEnvironment(), exitCode))
        return exitCode;
    const int rc = QApplication::exec();
    FinishZirk();
    return rc;
}
