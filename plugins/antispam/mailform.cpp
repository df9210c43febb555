/*
 * Builds the mail composer window and turns what the user enters into one sendmsg request. The
 * constructor fills the form from the host's store, the first show adds the signature, and a close
 * writes placement and histories back. Send() takes one of three routes: a redirect that only
 * names a stored message, a mail inside the request, or a mail written to a temporary file that
 * ServeFileOnce offers for fetching. FModified connects the parts: edits of the text set it, the
 * first show and a successful Send() clear it, and closeEvent asks about the unsent mail while it
 * is set.
 */
#include "plugins/antispam/mailform.h"

#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/mailtext.h"
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/textutil.h"
#include "plugins/zirki/frameplacement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace antispam {

namespace {

// Limits the rows the drop-down shows at once; the history itself may be longer and then scrolls.
constexpr int HistoryRows = 12;
// Longest signature file read.
constexpr qint64 MaxSignature = 1 << 20;

// Hands back the pointer it was given with its own type, so an object can be made, named and
// assigned in one expression.
template <class T> T* Named(T* o, const char* name)
{
    o->setObjectName(QLatin1String(name));
    return o;
}

} // namespace

TMailForm::TMailForm(IMailFormHost& host) : FHost(host)
{
    setObjectName(QStringLiteral("MailForm"));
    // Qt deletes the composer after an accepted close, so it has to be made with new, and a
    // pointer to it must not be used once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(743, 476);

    SendMessage = Named(new QAction(QStringLiteral("&Send Message"), this), "SendMessage");
    SendMessage->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    AttachmentAction = Named(new QAction(QStringLiteral("&Attachment..."), this), "AttachmentAction");
    AttachmentAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ExitItem = Named(new QAction(QStringLiteral("E&xit"), this), "ExitItem");
    ExitItem->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    SendXML = Named(new QAction(QStringLiteral("Send message with attachments as XML"), this), "SendXML");
    SendXML->setCheckable(true);

    QMenu* file = Named(menuBar()->addMenu(QStringLiteral("&File")), "FileMenu");
    file->addAction(SendMessage);
    file->addSeparator();
    file->addAction(ExitItem);
    QMenu* insert = Named(menuBar()->addMenu(QStringLiteral("&Insert")), "InsertMenu");
    insert->addAction(AttachmentAction);
    QMenu* options = Named(menuBar()->addMenu(QStringLiteral("&Options")), "OptionsMenu");
    options->addAction(SendXML);

    PopupMenu = Named(new QMenu(this), "PopupMenu");
    DeleteItem = Named(PopupMenu->addAction(QStringLiteral("&Remove Item")), "DeleteItem");

    // The widgets below are made without a parent; the layouts and setCentralWidget take them
    // over, and from then on the window owns them.
    auto* central = new QWidget;
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    ToolPanel = Named(new QWidget, "ToolPanel");
    auto* tools = new QHBoxLayout(ToolPanel);
    // Flat buttons, their glyphs above their captions.
    const auto toolButton = [](const char* name, const QString& caption, const QString& hint,
                               QStyle::StandardPixmap glyph) {
        auto* b = Named(new QToolButton, name);
        b->setText(caption);
        b->setToolTip(hint);
        b->setIcon(QApplication::style()->standardIcon(glyph));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        return b;
    };
    SendMailButton = toolButton("SendMailButton", QStringLiteral("Send"), QStringLiteral("Send message"),
                                QStyle::SP_CommandLink);
    Attachbutton = toolButton("Attachbutton", QStringLiteral("Attach"), QStringLiteral("Insert attachment"),
                              QStyle::SP_DialogOpenButton);
    tools->addWidget(SendMailButton);
    tools->addWidget(Attachbutton);
    tools->addStretch();
    top->addWidget(ToolPanel);

    HeaderPanel = Named(new QWidget, "HeaderPanel");
    auto* grid = new QGridLayout(HeaderPanel);
    ToLabel = Named(new QLabel(QStringLiteral("To:")), "ToLabel");
    CcLabel = Named(new QLabel(QStringLiteral("Cc:")), "CcLabel");
    SubjectLabel = Named(new QLabel(QStringLiteral("Subject:")), "SubjectLabel");
    AttachL = Named(new QLabel(QStringLiteral("Attach:")), "AttachL");
    ToEdit = Named(new QComboBox, "ToEdit");
    CcEdit = Named(new QComboBox, "CcEdit");
    // With NoInsert, pressing Enter in a box adds nothing to its list. Items come in only through
    // SetHistory and, on sending, PutFirst.
    for (QComboBox* box : {ToEdit, CcEdit}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMaxVisibleItems(HistoryRows);
    }
    SubjectEdit = Named(new QLineEdit, "SubjectEdit");
    AttachPanel = Named(new QWidget, "AttachPanel");
    auto* row = new QHBoxLayout(AttachPanel);
    row->setContentsMargins(0, 0, 0, 0);
    // This stretch stays the last item of the row; AddAttachment relies on that when it works out
    // where a new panel goes.
    row->addStretch();
    grid->addWidget(ToLabel, 0, 0);
    grid->addWidget(ToEdit, 0, 1);
    grid->addWidget(CcLabel, 1, 0);
    grid->addWidget(CcEdit, 1, 1);
    grid->addWidget(SubjectLabel, 2, 0);
    grid->addWidget(SubjectEdit, 2, 1);
    grid->addWidget(AttachL, 3, 0);
    grid->addWidget(AttachPanel, 3, 1);
    // The attachment row stays hidden until the first attachment.
    AttachL->hide();
    AttachPanel->hide();
    top->addWidget(HeaderPanel);

    MessageEdit = Named(new QPlainTextEdit, "MessageEdit");
    MessageEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    top->addWidget(MessageEdit, 1);
    setCentralWidget(central);

    connect(SendMessage, &QAction::triggered, this, [this] { SendMailButtonClick(); });
    connect(SendMailButton, &QToolButton::clicked, this, [this] { SendMailButtonClick(); });
    connect(AttachmentAction, &QAction::triggered, this, [this] { AttachmentItemClick(); });
    // The button goes through the action, so disabling the action, as SetRedirect does, stops this
    // path too.
    connect(Attachbutton, &QToolButton::clicked, AttachmentAction, &QAction::trigger);
    connect(ExitItem, &QAction::triggered, this, &QWidget::close);
    connect(SendXML, &QAction::triggered, this, [this] { SendXMLClick(); });
    connect(DeleteItem, &QAction::triggered, this, [this] { DeleteItemClick(); });
    connect(SubjectEdit, &QLineEdit::textChanged, this, [this] { SubjectEditChange(); });
    // Changes made by code arrive here as well, which is why FormShow clears the flag after it has
    // added the signature.
    connect(MessageEdit, &QPlainTextEdit::textChanged, this, [this] { FModified = true; });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Placement, histories and the XML choice from the settings.
    const TAntiSpamStore& store = FHost.Store();
    const TAntiSpamSettings& s = store.Settings;
    // A width of 0 stands for "nothing saved"; FormClose stores the real width, so later composers
    // take the first branch.
    if (s.ComposerWidth != 0) {
        if (s.ComposerMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        else
            setGeometry(s.ComposerLeft, s.ComposerTop, s.ComposerWidth, s.ComposerHeight);
    } else {
        // No composer was closed yet: it opens in the middle of the screen.
        zirki::OpenCentred(this);
    }
    SetHistory(ToEdit, store.ToHistory);
    SetHistory(CcEdit, store.CcHistory);
    // Adding the first item to an empty box makes it current and copies it into the edit field.
    // Clearing both fields keeps an old recipient from being preset in a new mail.
    ToEdit->setEditText(QString());
    CcEdit->setEditText(QString());
    // setChecked does not emit triggered, so SendXMLClick does not run and the setting is not
    // written back here.
    SendXML->setChecked(s.SendXML);
    ReplyTo = s.ReplyTo;
}

// Takes one entry per CR LF line in the local 8-bit encoding and skips empty lines: "a\r\n\r\nb"
// gives the two items "a" and "b". History() is the way back.
void TMailForm::SetHistory(QComboBox* box, const QByteArray& history)
{
    box->clear();
    const QString text = QString::fromLocal8Bit(history);
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        box->addItem(line);
}

// Joins the items in list order without a trailing CR LF; an empty box gives an empty array. The
// text in the edit field is not included unless PutFirst has put it into the list.
QByteArray TMailForm::History(const QComboBox* box)
{
    QStringList lines;
    for (int i = 0; i < box->count(); ++i)
        lines << box->itemText(i);
    return lines.join(QStringLiteral("\r\n")).toLocal8Bit();
}

// Call this before the first show: FormShow leaves out the signature only if the text is already
// read-only. The stored values are not used until Send(), which then skips BuildMessage
// altogether.
void TMailForm::SetRedirect(bool fromInbox, const QByteArray& messageId, const QByteArray& sourceFolder)
{
    Redirect = true;
    FromInbox = fromInbox;
    MessageId = messageId;
    SourceFolder = sourceFolder;
    MessageEdit->setReadOnly(true);
    QPalette p = MessageEdit->palette();
    // The button colour as background shows the user that the text cannot be edited.
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    MessageEdit->setPalette(p);
    AttachmentAction->setEnabled(false);
    Attachbutton->setEnabled(false);
}

// show() comes first because it may run FormShow, which replaces the whole text when it adds a
// signature; the cursor and scroll position are set only after that. The selected recipient text
// is replaced by the first key typed.
void TMailForm::ShowAtAddress()
{
    show();
    raise();
    activateWindow();
    ToEdit->lineEdit()->selectAll();
    ToEdit->setFocus(Qt::OtherFocusReason);
    QTextCursor c = MessageEdit->textCursor();
    c.setPosition(0);
    MessageEdit->setTextCursor(c);
    MessageEdit->verticalScrollBar()->setValue(0);
}

// Works as ShowAtAddress does, in the same order, but puts the focus in the text so that the user
// can write above whatever is already there.
void TMailForm::ShowAtText()
{
    show();
    raise();
    activateWindow();
    MessageEdit->setFocus(Qt::OtherFocusReason);
    QTextCursor c = MessageEdit->textCursor();
    c.setPosition(0);
    MessageEdit->setTextCursor(c);
    MessageEdit->verticalScrollBar()->setValue(0);
}

void TMailForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Show events can come more than once in a window's life, for instance after hiding. Without
    // FShown each would append another signature and clear FModified, losing the question about
    // unsent text.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// Runs once, on the first show, so the text and subject preset by the caller are already in place.
// A signature file that cannot be opened is passed over, and the text stays as it was.
void TMailForm::FormShow()
{
    const QByteArray signature = FHost.Store().Settings.SignatureFile;
    if (!MessageEdit->isReadOnly() && !signature.isEmpty()) {
        QFile file(QString::fromLocal8Bit(signature));
        if (file.open(QIODevice::ReadOnly)) {
            // Reads at most MaxSignature bytes, that is 1 MiB, so a wrongly chosen huge file
            // cannot fill the editor.
            const QByteArray text = Trim(file.read(MaxSignature));
            MessageEdit->setPlainText(MessageEdit->toPlainText() + QStringLiteral("\n\n")
                                      + QString::fromLocal8Bit(text));
        }
    }
    // A subject set before the show had no effect on the title, because SubjectEditChange returns
    // while the window is hidden; this call catches up.
    SubjectEditChange();
    // Preset text and signature do not count as the user's work, so closing an untouched composer
    // asks nothing. This must stay after setPlainText, which sets the flag.
    FModified = false;
}

// Puts the subject before the caption. The caption is saved the first time only; with the base
// "Reply to a message", typing "Hi" gives "H - Reply to a message" and then "Hi - Reply to a
// message", not a growing chain of prefixes. An empty subject or a hidden window leaves the title
// alone.
void TMailForm::SubjectEditChange()
{
    const QString subject = SubjectEdit->text();
    if (!isVisible() || subject.isEmpty())
        return;
    if (FBaseCaption.isEmpty())
        FBaseCaption = windowTitle();
    setWindowTitle(subject + QStringLiteral(" - ") + FBaseCaption);
}

void TMailForm::AttachmentItemClick()
{
    // The method is public and can be called without the action, so the state set by SetRedirect
    // is checked here too.
    if (!AttachmentAction->isEnabled())
        return;
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setDirectory(FDialogFolder.isEmpty() ? QDir::homePath() : FDialogFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // ReadOnly keeps the user from renaming or deleting files or making folders inside the dialog.
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    FDialogFolder = QFileInfo(dialog.selectedFiles().constFirst()).absolutePath();
    AddAttachment(dialog.selectedFiles().constFirst());
}

// Makes a label for the file and appends a matching entry to FAttachments. The file is not read
// here, only its size is asked for; a path that does not exist is shown with size 0.
void TMailForm::AddAttachment(const QString& path)
{
    if (FAttachments.isEmpty()) {
        AttachPanel->show();
        AttachL->show();
    }
    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : 0;
    auto* panel = new QLabel(AttachPanel);
    panel->setObjectName(QStringLiteral("Attachment%1").arg(FAttachments.size()));
    panel->setText(info.fileName() + QStringLiteral(" (") + QString::fromLatin1(SizeText(size, 0))
                   + QLatin1Char(')'));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFocusPolicy(Qt::StrongFocus);
    panel->setAutoFillBackground(true);
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    panel->setFixedWidth(ToLabel->fontMetrics().horizontalAdvance(panel->text()) + 10);
    // The index the new entry will get, since append() comes only at the end: the first panel
    // stores 0, the second 1. Entries are marked as removed rather than erased, so the stored
    // index stays right for the composer's life.
    panel->setProperty("entry", int(FAttachments.size()));
    panel->installEventFilter(this);
    connect(panel, &QLabel::customContextMenuRequested, this, [this, panel](const QPoint& at) {
        panel->setFocus(Qt::MouseFocusReason);
        PopupMenu->popup(panel->mapToGlobal(at));
    });
    // Gives the new panel its unselected colours; FSelected is not touched.
    AttachmentExit(panel);
    // After the panels already there.
    auto* row = static_cast<QHBoxLayout*>(AttachPanel->layout());
    // The stretch is the last item, so count() - 1 is the place just before it: with two panels
    // count() is 3 and the third panel goes in at index 2.
    row->insertWidget(row->count() - 1, panel);
    panel->show();
    FAttachments.append({CutText(path.toLocal8Bit(), LongTextField), false});
}

// Watches the attachment labels, which are plain QLabels, to follow the focus. A mouse press sets
// the focus, and the focus event that follows leads to AttachmentEnter. The event is passed on in
// every case, so the label still handles it.
bool TMailForm::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* panel = qobject_cast<QLabel*>(watched); panel && panel->parent() == AttachPanel) {
        switch (event->type()) {
        case QEvent::FocusIn: AttachmentEnter(panel); break;
        case QEvent::FocusOut: AttachmentExit(panel); break;
        case QEvent::MouseButtonPress: panel->setFocus(Qt::MouseFocusReason); break;
        default: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMailForm::AttachmentEnter(QLabel* panel)
{
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Highlight));
    p.setColor(QPalette::WindowText, palette().color(QPalette::Base));
    panel->setPalette(p);
    FSelected = panel;
}

// Changes the colours only. FSelected stays set, because opening the popup menu takes the focus
// away and DeleteItemClick still has to know which panel was meant.
void TMailForm::AttachmentExit(QLabel* panel)
{
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Base));
    p.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    panel->setPalette(p);
}

// Hides the panel and marks its entry; BuildMessage then leaves the file out. Removing entry 1 of
// three leaves the panel with index 2 still pointing at its own file. Does nothing when no panel
// is selected.
void TMailForm::DeleteItemClick()
{
    if (!FSelected)
        return;
    // Read before hide(), which can move the focus to another panel and so change FSelected
    // through AttachmentEnter.
    const int entry = FSelected->property("entry").toInt();
    FSelected->hide();
    if (entry >= 0 && entry < FAttachments.size())
        FAttachments[entry].Removed = true;
    FSelected = nullptr;
}

// Stores the choice in the host's settings at once, unlike the placement, which waits for
// FormClose.
void TMailForm::SendXMLClick()
{
    FHost.Store().Settings.SendXML = SendXML->isChecked();
}

// Passes the current text and the list to AddToHistory and refills the box from the result.
// Refilling overwrites the edit field, so the text is saved first and put back last. An empty
// field leaves the list unchanged.
void TMailForm::PutFirst(QComboBox* box)
{
    const QString text = box->currentText();
    if (text.isEmpty())
        return;
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    AddToHistory(items, text);
    box->clear();
    box->addItems(items);
    box->setEditText(text);
}

// Collects the fields into a TMailMessage and has BuildMailText make the full mail text. It
// changes nothing in the form and is not used for a redirect.
QByteArray TMailForm::BuildMessage() const
{
    TMailMessage m;
    m.Date = CurrentMailDate(false);
    m.Subject = SubjectEdit->text().toLocal8Bit();
    // ForwardedFrom and, below, ForwardedTo take the place of the user's name and the To field in
    // the mail's headers when they are set. The recipients of the request still come from the two
    // boxes, in Send().
    m.From = CutText(ForwardedFrom.isEmpty() ? FHost.UserName() : ForwardedFrom, LongTextField);
    m.ReplyTo = ReplyTo;
    m.To = !ForwardedTo.isEmpty() ? Trim(ForwardedTo) : Trim(ToEdit->currentText().toLocal8Bit());
    m.Cc = Trim(CcEdit->currentText().toLocal8Bit());
    m.Text = MessageEdit->toPlainText().toLocal8Bit();
    m.Multipart = !FAttachments.isEmpty();
    for (const TAttachment& a : FAttachments)
        if (!a.Removed)
            m.Files << a.Path;
    return BuildMailText(m, NewBoundary());
}

// Returns true only after the request was handed to the host. On false the composer stays as it
// is, with FModified unchanged, so the user can correct something and try again. Both boxes empty
// is such a case; one filled box is enough.
bool TMailForm::Send()
{
    if (ToEdit->currentText().isEmpty() && CcEdit->currentText().isEmpty())
        return false;
    // The histories take the recipients before the request is made, so an attempt that fails below
    // still leaves them in the lists.
    PutFirst(ToEdit);
    PutFirst(CcEdit);

    TSendMsg s;
    // Joins both recipient lists into one string. The ';' between them is there even when one of
    // the boxes is empty.
    s.To = Trim(NormalizeRecipients(OneLine(ToEdit->currentText().toLocal8Bit()))) + ';'
           + Trim(NormalizeRecipients(OneLine(CcEdit->currentText().toLocal8Bit())));
    // Only the mailbox, the message id, the folder and the subject go along to name the stored
    // message; the text in the editor is not sent.
    if (Redirect) {
        s.Redirect = true;
        s.MailboxId = FHost.CurrentMailbox();
        s.Subject = Trim(SubjectEdit->text().toLocal8Bit());
        s.MessageId = MessageId;
        s.FromInbox = FromInbox;
        s.Source = SourceFolder;
    } else {
        const QByteArray text = BuildMessage();
        if (FAttachments.isEmpty() || SendXML->isChecked()) {
            s.Body = text;
        } else {
            // The message goes as a file the server fetches once.
            const QByteArray name = UniqueTempName(TempFolder(), ".tmp");
            QFile file(QString::fromLocal8Bit(name));
            if (!name.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                // A short write, as on a full disk, counts as failure, so that a cut-off mail is
                // not offered.
                const bool written = file.write(text) == text.size();
                // Closing writes out what QFile still buffers; it has to happen before the server
                // may open the file.
                file.close();
                int port = 0;
                QByteArray path;
                // The file is deleted here only when it was not written fully. Otherwise
                // ServeFileOnce takes it over and deletes it, also when it cannot start.
                if (!written)
                    QFile::remove(file.fileName());
                else if (ServeFileOnce(FHost.LocalAddress(), name, port, path, dynamic_cast<QObject*>(&FHost),
                                       [host = &FHost, subject = SubjectEdit->text()] {
                                           // This may run long after the composer was closed and
                                           // deleted, so the lambda holds the host and a copy of
                                           // the subject, not this. The host is also passed as
                                           // receiver if it is a QObject, which drops the call
                                           // once the host is gone.
                                           host->ServedMailNotFetched(subject);
                                       }))
                    s.UrlHostless = ':' + QByteArray::number(port) + path;
            }
            // Still empty when no temporary name was found, the file could not be opened or fully
            // written, or the server did not start. On success it holds port and path without a
            // host: port 8080 and path "/abc/m.tmp" give ":8080/abc/m.tmp".
            if (s.UrlHostless.isEmpty()) {
                // Never a mail without its text: the user hears why instead.
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                                FHost.LocalAddress().isEmpty()
                                    ? QStringLiteral("The message was not sent: the server fetches messages with "
                                                     "attachments from this computer, and the connection has no "
                                                     "address it could use. Choose \"Send message with attachments "
                                                     "as XML\" to send it inside the request.")
                                    : QStringLiteral("The message was not sent: it could not be offered to the "
                                                     "server. Choose \"Send message with attachments as XML\" to "
                                                     "send it inside the request."),
                                QMessageBox::Ok, this);
                box.setObjectName(QStringLiteral("NotOfferedBox"));
                box.exec();
                return false;
            }
        }
    }
    FHost.SendRequest(SendMsgRequest(s));
    // Has to be cleared before the window closes, or closeEvent would ask about a mail that has
    // just gone out.
    FModified = false;
    return true;
}

bool TMailForm::SendMailButtonClick()
{
    if (!Send())
        return false;
    close();
    return true;
}

// "No" closes and drops the text, "Cancel" keeps the window, and "Yes" closes only if Send()
// succeeds. Send() runs for "Yes" alone, because the second half of the condition is skipped
// otherwise. Only changed body text leads to the question, not a changed subject or recipient.
void TMailForm::closeEvent(QCloseEvent* event)
{
    if (FModified) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                        QStringLiteral("Message was not sent. Would you like to send the message now?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("NotSentBox"));
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !Send())) {
            event->ignore();
            return;
        }
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

// Runs only when the close goes ahead, while the widgets still exist, and writes to the host's
// store, where the next composer's constructor reads it.
void TMailForm::FormClose()
{
    TAntiSpamStore& store = FHost.Store();
    TAntiSpamSettings& s = store.Settings;
    s.ComposerMaximized = isMaximized();
    // For a maximised window this is the size it returns to, so the saved placement is not the
    // full screen. The current geometry serves when Qt has no valid normal one.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    s.ComposerLeft = g.left();
    s.ComposerTop = g.top();
    s.ComposerHeight = g.height();
    s.ComposerWidth = g.width();
    FAttachments.clear();
    FSelected = nullptr;
    store.ToHistory = History(ToEdit);
    store.CcHistory = History(CcEdit);
}

} // namespace antispam
