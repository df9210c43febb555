// Test entry point of the window tests: a widget application on the
// offscreen platform, so windows can be built, shown and activated without a
// display.
//
// A modal window that opens while a received stanza is being handled fails
// the running test (stanza handling never waits on the user) and is closed,
// so that the test goes on.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

// The program's mark of stanza handling; absent from test programs
// without the protocol core.
extern "C" int ZirkStanzaDispatchDepth() __attribute__((weak));

namespace {

class TModalInDispatchCheck : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow() || (!w->isModal() && w->windowModality() == Qt::NonModal))
            return false;
        if (!ZirkStanzaDispatchDepth || ZirkStanzaDispatchDepth() == 0)
            return false;
        QString text = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            text = box->text();
        ADD_FAILURE() << "a modal " << w->metaObject()->className() << " opened while a stanza was handled: "
                      << text.toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(w))
            QTimer::singleShot(0, dialog, [d = QPointer<QDialog>(dialog)] {
                if (d)
                    d->done(0);
            });
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TModalInDispatchCheck check;
    app.installEventFilter(&check);
    return RUN_ALL_TESTS();
}
