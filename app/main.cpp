// The program zirk.
#include "app/startfonts.h"
#include "app/startup.h"
#include "core/zirkoptions.h"

#include <QApplication>
#include <QList>
#include <QMessageLogContext>
#include <QString>

#include <cstdio>
#include <cstdlib>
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

} // namespace

int main(int argc, char** argv)
{
    // The font configuration is read first, on this thread: the first window
    // needs it before it lays out text. Read on a thread beside the start,
    // the window came no sooner and the second thread cost the start more
    // processor time than the reading itself.
    StartFonts::ReadConfiguration();
    QList<THeldMessage> held;
    HeldMessages = &held;
    QtHandler = qInstallMessageHandler(HoldMessage);
    QApplication app(argc, argv);
    ReleaseMessages();
    QApplication::setApplicationName(QStringLiteral("ZIRK"));
    int exitCode = 0;
    if (!StartZirk(SystemStartupEnvironment(), exitCode))
        return exitCode;
    const int rc = RunZirkLoop();
    FinishZirk();
    return rc;
}
