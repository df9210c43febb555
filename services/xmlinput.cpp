/*
 * Shows protocol traffic as it arrives and sends what is typed below it. The constructor
 * subscribes to the feed, whose entries AddTraffic queues in m_pending; one posted call per batch
 * then has FlushTraffic write them to the log. Text goes the other way from Memo through
 * SendButtonClick to m_session, started by the button or by Ctrl+Enter, which the event filter
 * catches. MemoChange keeps the Send button in step with the online state and the editor.
 */
#include "services/xmlinput.h"

#include "account/account.h"
#include "core/xmlconsolefeed.h"
#include "core/zisession.h"
#include "gui/guiutils.h"
#include "gui/rowbutton.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "services/comments.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 86;
constexpr int LockPicture = 157;

// The buttons of the window's row, all of one size.
const TRowButtonSize RowButton{QSize(80, 26)};

}  // namespace

TXMLInputForm::TXMLInputForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    // The window frees itself on closing, so a pointer from ShowXmlConsole must not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    resize(560, 420);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    auto* column = new QVBoxLayout(this);
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Log = new QTextEdit(Splitter);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setReadOnly(true);
    Log->setLineWrapMode(QTextEdit::NoWrap);
    // A log keeps no undo steps.
    Log->setUndoRedoEnabled(false);
    InputPanel = new QWidget(Splitter);
    InputPanel->setObjectName(QStringLiteral("InputPanel"));
    auto* input = new QVBoxLayout(InputPanel);
    input->setContentsMargins(0, 0, 0, 0);
    Memo = new QTextEdit(InputPanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setAcceptRichText(false);
    Memo->installEventFilter(this);
    connect(Memo, &QTextEdit::textChanged, this, [this] { MemoChange(); });
    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    FillPlainEditorMenu(EditorMenu, Memo, true);
    input->addWidget(Memo);
    auto* buttons = new QHBoxLayout();
    LockButton = MakeRowButton(InputPanel, "LockButton", QString(), RowButton);
    LockButton->SetIsSwitch(true);
    LockButton->setFixedSize(26, 26);
    if (ResModule) {
        LockButton->SetImages(ResModule->Images);
        LockButton->SetImageIndex(LockPicture);
    }
    SendButton = MakeRowButton(InputPanel, "SendButton", QStringLiteral("Send"), RowButton);
    SendButton->OnClick = [this] { SendButtonClick(); };
    CloseButton = MakeRowButton(InputPanel, "CloseButton", QStringLiteral("Close"), RowButton);
    CloseButton->SetCancel(true);
    CloseButton->OnClick = [this] { CloseButtonClick(); };
    buttons->addWidget(LockButton);
    buttons->addStretch(1);
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    input->addLayout(buttons);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    column->addWidget(Splitter);
    SetCaption(QStringLiteral("Direct XML"));
    DoCreate();
    SetIconIndex(FormIcon);

    if (!session) {
        session = Account().ProtocolSession();
        // Remembered so that SendButtonClick can check that the account still has this very
        // session before using the pointer.
        m_mainSession = true;
    }
    m_session = session;
    // The callback captures this, so the destructor has to remove it by the kept number, or the
    // feed could call a destroyed window.
    m_feed = XmlConsoleFeed().Add([this](const QString& entry, unsigned colour) { AddTraffic(entry, colour); });
    // No textChanged has come yet, so the button's first state is set by hand.
    MemoChange();
}

TXMLInputForm::~TXMLInputForm()
{
    XmlConsoleFeed().Remove(m_feed);
}

void TXMLInputForm::AddTraffic(const QString& text, unsigned colour)
{
    m_pending.emplace_back(text, colour);
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // Posted events run in order: this one after the rest of the turn.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushQueued = false;
            FlushTraffic();
        },
        Qt::QueuedConnection);
}

void TXMLInputForm::FlushTraffic()
{
    // A direct call may have emptied the queue while the posted one was still on its way.
    if (m_pending.empty())
        return;
    QScrollBar* bar = Log->verticalScrollBar();
    // Read before the insertion, which changes the range and may move the bar.
    const int kept = bar->value();
    // A cursor of its own leaves the user's selection in Log alone.
    QTextCursor cursor(Log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // The first entry of an empty log fills the paragraph an empty document already has; each
    // later one opens its own. Two one-line entries thus give two paragraphs, with no blank one on
    // top.
    bool first = Log->document()->isEmpty();
    for (const auto& [text, colour] : m_pending) {
        if (!first)
            cursor.insertBlock();
        first = false;
        QTextCharFormat format;
        // This QColor constructor ignores the top byte and gives an opaque colour, so a plain
        // 0xRRGGBB works.
        format.setForeground(QColor(QRgb(colour)));
        // The entry ends with a line break; it starts no empty paragraph.
        QString body = text;
        // Only one trailing break goes, and inner ones become paragraph breaks: "a\r\nb\r\n" is
        // written as a and b on two lines.
        if (body.endsWith(QLatin1String("\r\n")))
            body.chop(2);
        body.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
        cursor.insertText(body, format);
    }
    cursor.endEditBlock();
    m_pending.clear();
    if (LockButton->Down())
        bar->setValue(kept);
    else
        bar->setValue(bar->maximum());
}

void TXMLInputForm::MemoChange()
{
    const bool online = Account().Online();
    SendButton->setEnabled(online && !Memo->document()->isEmpty());
}

void TXMLInputForm::OwnStatusChanged()
{
    TXForm::OwnStatusChanged();
    // Going online or offline raises no textChanged, so the button is refreshed from here.
    MemoChange();
}

void TXMLInputForm::SendButtonClick()
{
    // Sent as typed: neither parsed nor checked. The editor keeps it.
    // The account's session only while it is still the account's.
    if (m_session && (!m_mainSession || Account().ProtocolSession() == m_session))
        m_session->SendText(Memo->toPlainText());
}

bool TXMLInputForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Memo && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        // Keypad Enter carries KeypadModifier, which is masked out so that both Enter keys work;
        // Ctrl+Shift+Enter does not match. A disabled Send button blocks the shortcut too.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && SendButton->isEnabled())
            SendButtonClick();
    }
    return TXForm::eventFilter(watched, event);
}

TXMLInputForm* ShowXmlConsole(IZISession* session)
{
    // An open console is returned as it is: the session argument is then ignored, and the window
    // keeps the one it was made with.
    for (TXForm* form : TXForm::Forms()) {
        if (auto* open = qobject_cast<TXMLInputForm*>(form)) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* form = new TXMLInputForm(session);
    form->show();
    return form;
}
