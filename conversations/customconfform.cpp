/*
 * Builds the dialog that collects a conference server, room, nick and password and passes them to
 * a room window. Two lists in the account options fill the combo boxes when the dialog is made; OK
 * adds the names it used to them, and the two clear buttons empty them. Each edit of a field runs
 * ServerEditChange, which alone decides whether OK is enabled, and OkBtnClick runs it again before
 * acting. The free function at the end creates and shows the dialog, which deletes itself when
 * closed.
 */
#include "conversations/customconfform.h"

#include "account/account.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/jid.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The picture of the two buttons that forget the lists.
constexpr int ClearImage = 100;

QStringList Remembered(const QByteArray& key)
{
    QStringList list;
    AccountOptions()->ReadStrings(key, list);
    return list;
}

// Changes the drop-down list only. Clearing an editable box also empties its edit field, so the
// typed text is saved first and put back.
void Fill(QComboBox* box, const QStringList& list)
{
    const QString text = box->currentText();
    box->clear();
    box->addItems(list);
    box->setCurrentText(text);
}

// Puts value first in the list of key unless it is there (exact).
void Remember(const QByteArray& key, const QString& value)
{
    QStringList list = Remembered(key);
    // A name already listed keeps its place: with b, c stored, adding a gives a, b, c, and adding
    // c after that changes nothing.
    if (value.isEmpty() || list.contains(value))
        return;
    list.prepend(value);
    AccountOptions()->WriteStrings(key, list);
}

}  // namespace

TCustomConfForm::TCustomConfForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("CustomConfForm"));
    // close() deletes the dialog, so a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    SetCaption(QStringLiteral("Enter/create room"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ServerEdit = new QComboBox(this);
    ServerEdit->setObjectName(QStringLiteral("ServerEdit"));
    ServerEdit->setEditable(true);
    NameEdit = new QComboBox(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setEditable(true);
    DescEdit = new QLineEdit(this);
    DescEdit->setObjectName(QStringLiteral("DescEdit"));
    NickEdit = new QLineEdit(this);
    NickEdit->setObjectName(QStringLiteral("NickEdit"));
    SecretEdit = new QLineEdit(this);
    SecretEdit->setObjectName(QStringLiteral("SecretEdit"));
    SecretEdit->setEchoMode(QLineEdit::Password);
    ClearServersButton = MakeButton(this, "ClearServersButton", QString(), ClearImage);
    ClearRoomsButton = MakeButton(this, "ClearRoomsButton", QString(), ClearImage);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(ServerEdit, 1);
    serverRow->addWidget(ClearServersButton);
    auto* roomRow = new QHBoxLayout;
    roomRow->addWidget(NameEdit, 1);
    roomRow->addWidget(ClearRoomsButton);
    form->addRow(QStringLiteral("Server"), serverRow);
    form->addRow(QStringLiteral("Room"), roomRow);
    form->addRow(QStringLiteral("Description"), DescEdit);
    form->addRow(QStringLiteral("Nick"), NickEdit);
    form->addRow(QStringLiteral("Password"), SecretEdit);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    OkBtn = MakeButton(this, "OkBtn", QStringLiteral("OK"));
    CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Cancel"));
    OkBtn->SetDefault(true);
    CancelBtn->SetCancel(true);
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // Room for server and room names, and for the title beside the frame's
    // buttons.
    ServerEdit->setMinimumWidth(ServerEdit->fontMetrics().averageCharWidth() * 32);
    setMinimumWidth(qMax(minimumSizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + 160));
    ClearServersButton->setToolTip(QStringLiteral("Forget the servers used before"));
    ClearRoomsButton->setToolTip(QStringLiteral("Forget the rooms used before"));
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CancelBtn->OnClick = [this] { close(); };
    ClearServersButton->OnClick = [this] { ClearServersButtonClick(); };
    ClearRoomsButton->OnClick = [this] { ClearRoomsButtonClick(); };
    // Connected before the lists are loaded below, so loading them can already run
    // ServerEditChange. OkBtn has to exist by then.
    for (QComboBox* box : {ServerEdit, NameEdit})
        connect(box, &QComboBox::editTextChanged, this, [this] { ServerEditChange(); });
    for (QLineEdit* edit : {DescEdit, NickEdit, SecretEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { ServerEditChange(); });
    const QStringList servers = Remembered("confservers");
    ServerEdit->addItems(servers);
    // value(0) gives an empty string when nothing is remembered, where an index would be out of
    // range.
    ServerEdit->setCurrentText(servers.value(0));
    const QStringList rooms = Remembered("confrooms");
    NameEdit->addItems(rooms);
    NameEdit->setCurrentText(rooms.value(0));
    DoCreate();
    SetIconIndex(38);
}

TCustomConfForm::~TCustomConfForm() = default;

// An empty server or room keeps the remembered name and stays editable. A given room locks the
// description too, even an empty one.
void TCustomConfForm::ShowJoinDialog(const QString& server, const QString& room, const QString& description)
{
    if (!server.isEmpty())
        ServerEdit->setCurrentText(server);
    ServerEdit->setEnabled(server.isEmpty());
    ClearServersButton->setEnabled(server.isEmpty());
    if (!room.isEmpty())
        NameEdit->setCurrentText(room);
    NameEdit->setEnabled(room.isEmpty());
    ClearRoomsButton->setEnabled(room.isEmpty());
    DescEdit->setText(description);
    DescEdit->setEnabled(room.isEmpty());
    // Without an account the nick is not filled in, and OK stays disabled until one is typed.
    if (Account().Present())
        NickEdit->setText(Account().DisplayName(Account().OwnBareJid(), false));
    // Called directly because a field set to the text it already has emits no signal, and no field
    // reports the sign-in state.
    ServerEditChange();
    show();
    raise();
}

void TCustomConfForm::ServerEditChange()
{
    const bool signedIn = Account().Online() && !Account().Connecting();
    OkBtn->setEnabled(signedIn && !ServerEdit->currentText().trimmed().isEmpty()
                      && !NameEdit->currentText().trimmed().isEmpty() && !NickEdit->text().trimmed().isEmpty());
}

void TCustomConfForm::OkBtnClick()
{
    // The sign-in state may have changed since the last edit, so the button's look is not relied
    // on.
    ServerEditChange();
    if (!OkBtn->isEnabled())
        return;
    hide();
    // Trimmed just as in the check, so spaces around a name do not end up in the JID.
    const QString roomJid = NameEdit->currentText().trimmed() + u'@' + ServerEdit->currentText().trimmed();
    // A room that is already open is only brought to the front; the nick, password and description
    // entered here are then not used.
    if (TGroupChatForm* open = FindRoomWindowExact(roomJid)) {
        open->show();
        open->raise();
    } else {
        JoinRoomWindow(roomJid, NickEdit->text().trimmed(), SecretEdit->text(), false, DescEdit->text());
    }
    // Reached on both paths, without waiting to learn whether the join succeeds.
    Remember("confservers", ServerEdit->currentText());
    Remember("confrooms", NameEdit->currentText());
    close();
}

// Empties the stored list at once; Fill leaves the server now typed in the box.
void TCustomConfForm::ClearServersButtonClick()
{
    AccountOptions()->WriteStrings("confservers", {});
    Fill(ServerEdit, {});
}

void TCustomConfForm::ClearRoomsButtonClick()
{
    AccountOptions()->WriteStrings("confrooms", {});
    Fill(NameEdit, {});
}

TCustomConfForm* ShowJoinDialog(const QString& server, const QString& room, const QString& description,
                                const QString& password)
{
    // Has no parent; WA_DeleteOnClose frees it. The returned pointer is good only while the dialog
    // is open.
    auto* dialog = new TCustomConfForm;
    dialog->ShowJoinDialog(server, room, description);
    dialog->SecretEdit->setText(password);
    return dialog;
}
