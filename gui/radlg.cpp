/*
 * Runs a long job of the GUI thread inside a small modal window. Execute builds the window,
 * FormShow posts the start message, and WMStartJob calls OnShow from the event queue and then sets
 * the modal result that ends the dialog. Owner and window refer to each other through QPointers,
 * because events handled in between may destroy one of them. Cancelling is only a request: the
 * button and an attempt to close the window set Cancelled, and the job has to look at it and
 * return.
 */
#include "gui/radlg.h"

#include "core/language.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <exception>

TRAProgressFormForm::TRAProgressFormForm(TRAProgressForm* owner, QWidget* parent)
    : TXForm(parent), m_owner(owner)
{
    // No border icons and a fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

void TRAProgressFormForm::FormShow()
{
    // Posted rather than called, so that FormShow has returned before the job begins.
    QMetaObject::invokeMethod(this, "WMStartJob", Qt::QueuedConnection);
}

void TRAProgressFormForm::WMStartJob()
{
    QPointer<TRAProgressFormForm> self(this);
    QCoreApplication::processEvents();
    update();
    if (m_owner && m_owner->OnShow) {
        m_jobRunning = true;
        try {
            m_owner->OnShow(this);
        } catch (const std::exception& e) {
            ThemedMessageBox(QString::fromLocal8Bit(e.what()), TMsgDlgType::mtError, mbOK);
        } catch (...) {
            ThemedMessageBox(QStringLiteral("Unknown error"), TMsgDlgType::mtError, mbOK);
        }
        // The job may process events in which the window is deleted; its members may be touched
        // only while self still points to it.
        if (!self)
            return;
        m_jobRunning = false;
    }
    SetModalResult(mrOk);
}

void TRAProgressFormForm::closeEvent(QCloseEvent* e)
{
    // Closing while the job runs asks it to stop; the window goes when it
    // has returned.
    if (m_jobRunning) {
        if (m_owner)
            m_owner->Cancelled = true;
        // m_jobRunning stays true until OnShow returns, so further attempts to close are ignored
        // as well.
        e->ignore();
        return;
    }
    TXForm::closeEvent(e);
}

TRAProgressForm::TRAProgressForm(QObject* parent) : QObject(parent) {}

TRAProgressForm::~TRAProgressForm()
{
    delete m_form.data();
}

void TRAProgressForm::SetCaption(const QString& value)
{
    m_caption = value;
    if (m_form)
        m_form->SetCaption(value);
}

void TRAProgressForm::SetInfoLabel(const QString& value)
{
    m_infoLabel = value;
    if (m_label)
        m_label->setText(value);
}

void TRAProgressForm::SetProgressValue(int index, int value)
{
    switch (index) {
    case ProgressMinIndex:
        m_min = value;
        break;
    case ProgressMaxIndex:
        m_max = value;
        break;
    case ProgressPositionIndex:
        m_position = value;
        break;
    default:
        return;
    }
    // All three values are applied again because a new limit can make a stored position valid:
    // with the range 0 to 100 a position of 150 is held back, and it reaches the bar once the
    // maximum becomes 200.
    ApplyProgress();
}

void TRAProgressForm::ApplyProgress()
{
    if (!m_bar)
        return;
    // The bar keeps its values when the range is reversed or the position
    // lies outside it.
    if (m_min > m_max)
        return;
    m_bar->setRange(m_min, m_max);
    if (m_position >= m_min && m_position <= m_max)
        m_bar->setValue(m_position);
}

void TRAProgressForm::Execute()
{
    // 1.-2.
    auto* form = new TRAProgressFormForm(this);
    m_form = form;
    form->SetCaption(m_caption);
    // 3.
    for (int i = 0; i < 11; ++i)
        QCoreApplication::processEvents();
    // The events handled above may have destroyed the window; m_form is then null and form must
    // not be used.
    if (!m_form)
        return;
    // 4.
    form->setFixedSize(307, 98);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - QPoint(form->width() / 2, form->height() / 2));
    // 5.
    auto* bar = new QProgressBar(form);
    bar->setObjectName(QStringLiteral("ProgressBar"));
    bar->setGeometry(8, 38, 292, 18);
    bar->setTextVisible(false);
    m_bar = bar;
    // 6.
    auto* label = new QLabel(form);
    label->setObjectName(QStringLiteral("InfoLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(8, 8, 293, 13);
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    label->setPalette(pal);
    m_label = label;
    // 7.
    auto* cancel = new TTeSpeedButtonX(form);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->SetCaption(Msg("radlg_Cancel"));
    cancel->SetFlat(false);
    cancel->setGeometry(116, 67, 75, 23);
    cancel->OnClick = [this] { Cancelled = true; };
    m_cancel = cancel;
    // Brings the values set before the bar existed to the new bar.
    ApplyProgress();
    // 9.
    Cancelled = false;
    if (OnShow) {
        // 8. (FormShow posts the start message) and 10.
        form->ShowModal();
    }
    // The window has no parent, so it is deleted here, with or without a job. Its child controls
    // go with it and their QPointers become null.
    delete m_form.data();
}
