// The stored-message viewer.
#include "conversations/singlemessage.h"

#include "account/account.h"
#include "conversations/messageframeread.h"
#include "conversations/spool.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

// Opens the message composer; empty until set from outside, and the buttons that need it stay off
// until then. A reply passes only the recipient, a quoting reply adds the text as quoted, and
// forwarding passes it as body.
std::function<void(const QString& to, const QString& body, const QString& quoted)> SingleMessageComposer;
// Gets the header as "caption=value" lines and the live view of the message, not a copy of its
// text.
std::function<void(const QString& title, const QStringList& header, const RichView& view)> SingleMessagePrinter;
std::function<void(const QString& title, const TZIMessage& message)> StoredMessagePrinter;

namespace {

constexpr int ViewerIcon = 31;

// The row after (or before) row in the whole list, day rows counted.
QTreeWidgetItem* NeighbourRow(QTreeWidgetItem* row, bool forward)
{
    QTreeWidget* tree = row ? row->treeWidget() : nullptr;
    if (!tree)
        return nullptr;
    // The iterator goes depth first, into collapsed rows as well: after a day row comes its first
    // message, after a day's last message the next day row.
    QTreeWidgetItemIterator it(row);
    if (forward) {
        ++it;
    } else {
        // Walk the list from the start: the iterator has no way back.
        QTreeWidgetItem* previous = nullptr;
        for (QTreeWidgetItemIterator all(tree); *all; ++all) {
            // For the first row of the list previous is still null, which tells the caller that
            // nothing comes before it.
            if (*all == row)
                return previous;
            previous = *all;
        }
        return nullptr;
    }
    return *it;
}

bool CarriesMessage(const QTreeWidgetItem* row)
{
    // A null row, a row of another class and a TSpoolItem without a message all give false.
    const auto* item = dynamic_cast<const TSpoolItem*>(row);
    return item && item->Message;
}

}  // namespace

TSingleMessageForm::TSingleMessageForm(QWidget* parent) : TXForm(parent)
{
    BuildComponents();
    DoCreate();
    SetIconIndex(ViewerIcon);
}

TSingleMessageForm::~TSingleMessageForm()
{
    // Clears the back pointer only while it names this viewer, so that one set to another viewer
    // since is left alone.
    if (HistoryWindow && HistoryWindow->MessageViewer == this)
        HistoryWindow->MessageViewer = nullptr;
}

void TSingleMessageForm::BuildComponents()
{
    setObjectName(QStringLiteral("SingleMessageForm"));
    resize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Never narrower than the buttons' captions need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    // Caption and picture depend on ContactJid and are set in FormShow.
    UserButton = MakeFlatButton(MenuBar, "UserButton", -1);
    ReplyButton = MakeFlatButton(MenuBar, "ReplyButton", 92, QStringLiteral("Reply"));
    CReplyButton = MakeFlatButton(MenuBar, "CReplyButton", 92, QStringLiteral("Cit. reply"));
    ForwardButton = MakeFlatButton(MenuBar, "ForwardButton", 27, QStringLiteral("Forward"));
    PrintButton = MakeFlatButton(MenuBar, "PrintButton", 148, QStringLiteral("Print"));
    PrevButton = MakeFlatButton(MenuBar, "PrevButton", 53, QStringLiteral("Prev"));
    NextButton = MakeFlatButton(MenuBar, "NextButton", 54, QStringLiteral("Next"));
    UserButton->OnClick = [this] { UserButtonClick(); };
    ReplyButton->OnClick = [this] { ReplyButtonClick(); };
    CReplyButton->OnClick = [this] { CReplyButtonClick(); };
    ForwardButton->OnClick = [this] { ForwardButtonClick(); };
    PrintButton->OnClick = [this] { PrintButtonClick(); };
    PrevButton->OnClick = [this] { PrevButtonClick(); };
    NextButton->OnClick = [this] { NextButtonClick(); };
    bar->addWidget(UserButton);
    bar->addStretch(1);
    for (TTeSpeedButtonX* b : {ReplyButton, CReplyButton, ForwardButton, PrintButton, PrevButton, NextButton})
        bar->addWidget(b);
    layout->addWidget(MenuBar);

    MsgReader = new TReadMessageFrame(this);
    MsgReader->setObjectName(QStringLiteral("MsgReader"));
    // With the button row, at least 450 x 270.
    MsgReader->setMinimumSize(450, 270 - MenuBar->sizeHint().height());
    layout->addWidget(MsgReader, 1);
}

void TSingleMessageForm::ShowCaptions()
{
    const QString jid = QString::fromUtf8(ContactJid);
    SetCaption(Account().DisplayName(jid, true));
    UserButton->SetCaption(Account().DisplayName(jid, false) + u' ');
}

void TSingleMessageForm::FormShow()
{
    // Closing only hides the form, so it may be shown many times. The set-up runs once; later
    // changes of name or presence come in through ContactChanged and PresenceChanged.
    if (!FirstShow)
        return;
    FirstShow = false;
    ShowCaptions();
    UserButton->SetImageIndex(Account().JidImageIndex(QString::fromUtf8(ContactJid)));
}

void TSingleMessageForm::closeEvent(QCloseEvent* e)
{
    // Closing only hides the viewer; it goes with its history window.
    SavePlacement();
    e->ignore();
    hide();
}

// The frame holds a message object from the start, so m_hasMessage tells whether ShowMessage has
// filled it.
const TZIMessage* TSingleMessageForm::Message() const { return m_hasMessage ? &MsgReader->Message() : nullptr; }

void TSingleMessageForm::ShowMessage(const TZIMessage& message, QTreeWidgetItem* row)
{
    // Print follows the page on show before the new message.
    m_printable = MsgReader->MessagePageActive();
    MsgReader->Message().Assign(message);
    m_hasMessage = true;
    // UpdateButtons works from CurrentItem, m_hasMessage and m_printable, so all three are set
    // before it runs. The row still belongs to its tree: whoever deletes it must call ForgetRow,
    // or this pointer dangles.
    CurrentItem = row;
    MsgReader->ShowMessageInFrame();
    UpdateButtons();
}

void TSingleMessageForm::UpdateReplyButtons()
{
    const TZIMessage* m = Message();
    bool reply = m && MayAnswerSender(*m, Account().OwnJid());
    // Replying needs the message composer; without it the buttons stay off.
    reply = reply && SingleMessageComposer != nullptr;
    ReplyButton->setEnabled(reply);
    CReplyButton->setEnabled(reply);
}

void TSingleMessageForm::UpdateButtons()
{
    UpdateReplyButtons();
    ForwardButton->setEnabled(m_hasMessage && SingleMessageComposer != nullptr);
    PrintButton->setEnabled(m_hasMessage && m_printable && SingleMessagePrinter != nullptr);
    // Any neighbour counts here, day rows too. On the first message of the first day Prev is on
    // because of the day row above; clicking it finds no message, and StepToMessage turns the
    // button off.
    PrevButton->setEnabled(NeighbourRow(CurrentItem, false) != nullptr);
    NextButton->setEnabled(NeighbourRow(CurrentItem, true) != nullptr);
}

void TSingleMessageForm::NextButtonClick() { StepToMessage(true); }

void TSingleMessageForm::PrevButtonClick() { StepToMessage(false); }

void TSingleMessageForm::StepToMessage(bool forward)
{
    // Day rows carry no message: they are passed over.
    QTreeWidgetItem* row = NeighbourRow(CurrentItem, forward);
    // Ends on the nearest row with a message, or on null at either end of the list.
    while (row && !CarriesMessage(row))
        row = NeighbourRow(row, forward);
    if (row && HistoryWindow) {
        row->treeWidget()->setCurrentItem(row);
        // Opens the day the message belongs to, so that the selected row can be seen in the
        // history window.
        if (row->parent())
            row->parent()->setExpanded(true);
        // The cast holds because the loop above stops only at a row that CarriesMessage found to
        // be a TSpoolItem.
        HistoryWindow->ShowInViewer(static_cast<TSpoolItem*>(row));
    } else {
        (forward ? NextButton : PrevButton)->setEnabled(false);
    }
    // Not UpdateButtons: it would count a day row as a neighbour and switch the button just turned
    // off back on.
    UpdateReplyButtons();
}

void TSingleMessageForm::ReplyButtonClick()
{
    if (!m_hasMessage)
        return;
    if (SingleMessageComposer)
        SingleMessageComposer(MsgReader->Message().From, QString(), QString());
    hide();
}

void TSingleMessageForm::CReplyButtonClick()
{
    if (!m_hasMessage)
        return;
    if (SingleMessageComposer)
        SingleMessageComposer(MsgReader->Message().From, QString(), MsgReader->ViewerText());
    hide();
}

void TSingleMessageForm::ForwardButtonClick()
{
    if (!m_hasMessage)
        return;
    QString jid;
    // When the user cancels, the viewer stays open and nothing is forwarded.
    if (!QueryJid(QStringLiteral("ZIRK"), QStringLiteral("Jid"), jid))
        return;
    if (SingleMessageComposer)
        SingleMessageComposer(jid, MsgReader->Message().Body, QString());
    hide();
}

void TSingleMessageForm::PrintButtonClick()
{
    if (!m_hasMessage || !SingleMessagePrinter)
        return;
    const TZIMessage* m = &MsgReader->Message();
    auto person = [](const QString& jid) {
        return Account().DisplayName(jid, false) + QStringLiteral(" <") + jid + u'>';
    };
    QStringList header;
    header << Msg("singlemessage_From") + u'=' + person(m->From) << Msg("singlemessage_To") + u'=' + person(m->To)
           << Msg("singlemessage_Date") + u'=' + QLocale().toString(m->DateTime, QLocale::ShortFormat);
    // The subject line is present only when there is a subject, so a printer gets three or four
    // lines.
    if (!m->Subject.isEmpty())
        header << Msg("singlemessage_Subject") + u'=' + m->Subject;
    SingleMessagePrinter(QStringLiteral("ZIRK"), header, *MsgReader->MessageViewer);
}

void TSingleMessageForm::UserButtonClick()
{
    const QString jid = QString::fromUtf8(ContactJid);
    // The opener may be unset, and the button then does nothing. The menu's place is the lower
    // left corner of the button in screen coordinates.
    if (const auto& show = Account().Openers().ShowContactMenu)
        show(jid, UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
}

void TSingleMessageForm::ForgetRow(const QTreeWidgetItem* row)
{
    // Without a current row NeighbourRow gives null, so the next step in either direction only
    // turns its button off. The message on show stays, as the frame has its own copy.
    if (CurrentItem == row)
        CurrentItem = nullptr;
}

void TSingleMessageForm::ContactChanged(const QString& jid)
{
    // Before the first show there is nothing to renew: FormShow will read the name current by
    // then.
    if (!FirstShow && SameBareJid(jid, QString::fromUtf8(ContactJid)))
        ShowCaptions();
}

void TSingleMessageForm::PresenceChanged(const QString& jid, int, int, const QString&, const QString&)
{
    // Presence from any resource of the contact leads here. The picture is asked for ContactJid
    // itself and not taken from the arguments.
    if (SameBareJid(jid, QString::fromUtf8(ContactJid)))
        UserButton->SetImageIndex(Account().JidImageIndex(QString::fromUtf8(ContactJid)));
}


void TSingleMessageForm::ApplyFont()
{
    TXForm::ApplyFont();
    // Renders the same message again in the new font. Going through the frame instead of
    // ShowMessage leaves the current row and m_printable as they are.
    if (m_hasMessage)
        MsgReader->ShowMessageInFrame();
}
