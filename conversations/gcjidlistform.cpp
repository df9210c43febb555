/*
 * Lets the user edit one administration list of a room as rows of JID and nick. RequestRoomList
 * puts up a wait window and asks the room; the answer fills the tree and shows the form, while an
 * error closes the form. An addition or removal is made in two places, the tree and List, so both
 * have to change together. Ok has List submit what it gathered, and Cancel just closes. The form
 * deletes itself on close, and its destructor drops a wait window that is still up.
 */
#include "conversations/gcjidlistform.h"

#include "account/account.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

}  // namespace

TGCJidListForm::TGCJidListForm(QWidget* parent)
    : TXForm(parent), List([] { return static_cast<IZISession*>(Account().Session()); })
{
    setObjectName(QStringLiteral("GCJidListForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(360, 320);
    auto* layout = new QVBoxLayout(this);
    ItemList = new QTreeWidget(this);
    ItemList->setObjectName(QStringLiteral("ItemList"));
    ItemList->setColumnCount(2);
    ItemList->setHeaderLabels({QStringLiteral("Jid"), QStringLiteral("Nick")});
    ItemList->setRootIsDecorated(false);
    connect(ItemList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    layout->addWidget(ItemList, 1);
    auto* buttons = new QHBoxLayout;
    AddButton = MakeButton(this, "AddButton", QStringLiteral("Add"));
    RemoveButton = MakeButton(this, "RemoveButton", QStringLiteral("Remove"));
    ClearAllButton = MakeButton(this, "ClearAllButton", QStringLiteral("Clear all"));
    OkButton = MakeButton(this, "OkButton", QStringLiteral("Ok"));
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"));
    CancelButton->SetCancel(true);
    for (TTeSpeedButtonX* b : {AddButton, RemoveButton, ClearAllButton, OkButton, CancelButton})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    AddButton->OnClick = [this] { AddButtonClick(); };
    RemoveButton->OnClick = [this] { RemoveSelected(); };
    ClearAllButton->OnClick = [this] { ClearAllButtonClick(); };
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton->OnClick = [this] { close(); };
    List.OnAnswer = [this] { ReleaseWaitWindow(); };
    // These rows go straight into the tree and not through AddJid, which would also record them in
    // List as additions by the user.
    List.OnList = [this](const QList<TRoomListEntry>& entries) {
        for (const TRoomListEntry& e : entries)
            new QTreeWidgetItem(ItemList, {e.Jid, e.Nick});
        FitJidColumn();
        UpdateButtons();
        show();
        raise();
    };
    List.OnError = [this] {
        // The stanza is still being dispatched: the window goes afterwards.
        QPointer<TGCJidListForm> self = this;
        QMetaObject::invokeMethod(
            this, [self] {
                if (self)
                    self->close();
            },
            Qt::QueuedConnection);
    };
    DoCreate();
}

TGCJidListForm::~TGCJidListForm() { ReleaseWaitWindow(); }

void TGCJidListForm::ReleaseWaitWindow()
{
    // WaitWindow is a QPointer, so a wait window that is already gone reads as null here and is
    // not released again.
    if (WaitWindow)
        WaitWindow->Release();
    WaitWindow = nullptr;
}

void TGCJidListForm::RequestRoomList(const QString& room, const QString& caption, const QString& attribute,
                                     const QString& listedValue, const QString& removedValue)
{
    // A second request would otherwise overwrite the pointer to the first wait window, which would
    // then stay on the screen.
    ReleaseWaitWindow();
    WaitWindow = new TWaitForm();
    WaitWindow->CancelButton->setEnabled(false);
    WaitWindow->show();
    SetCaption(caption);
    List.Request(room, attribute, listedValue, removedValue);
}

bool TGCJidListForm::AddJid(const QString& jid)
{
    const QString value = jid.trimmed();
    if (value.isEmpty())
        return false;
    for (int i = 0; i < ItemList->topLevelItemCount(); ++i) {
        if (SameBareJid(ItemList->topLevelItem(i)->text(0), value))
            return false;
    }
    new QTreeWidgetItem(ItemList, {value});
    List.Add(value);
    FitJidColumn();
    UpdateButtons();
    return true;
}

void TGCJidListForm::AddButtonClick()
{
    QString jid;
    // Backing out of the prompt and entering nothing but blanks both end quietly, so a false from
    // AddJid below can only mean a duplicate.
    if (!QueryJid(Caption(), QStringLiteral("Jid"), jid) || jid.trimmed().isEmpty())
        return;
    if (!AddJid(jid))
        ThemedMessageBox(Msg("groupchatjidlist_Duplicate_jid"), TMsgDlgType::mtError, mbOK);
}

void TGCJidListForm::RemoveSelected()
{
    QTreeWidgetItem* row = ItemList->currentItem();
    if (!row)
        return;
    // List is told first, because the JID is read from the row that is about to be deleted.
    List.Remove(row->text(0));
    delete row;
    UpdateButtons();
}

void TGCJidListForm::ClearAllButtonClick()
{
    while (ItemList->topLevelItemCount() > 0) {
        // Deleting a QTreeWidgetItem takes it out of its tree, so row 0 is a new one on each pass
        // and the loop ends when none is left.
        QTreeWidgetItem* row = ItemList->topLevelItem(0);
        List.Remove(row->text(0));
        delete row;
    }
    UpdateButtons();
}

void TGCJidListForm::OkButtonClick()
{
    List.Submit();
    close();
}

void TGCJidListForm::FitJidColumn()
{
    // The addresses show whole (the nick, often empty, comes after them);
    // the window widens for them as far as the screen allows.
    const int before = ItemList->columnWidth(0);
    ItemList->resizeColumnToContents(0);
    // A column that goes from 100 to 180 pixels makes the window 80 wider; one that stays or
    // shrinks leaves the window as it is.
    const int grow = ItemList->columnWidth(0) - before;
    if (grow <= 0)
        return;
    const QRect area = screen() ? screen()->availableGeometry() : QRect();
    const int frame = frameGeometry().width() - width();
    int wanted = width() + grow;
    // The frame is taken off because resize sets the inner width: a screen 1000 wide and a frame
    // of 16 allow 984.
    if (area.isValid())
        wanted = qMin(wanted, area.width() - frame);
    if (wanted > width())
        resize(wanted, height());
}

void TGCJidListForm::UpdateButtons()
{
    ClearAllButton->setEnabled(ItemList->topLevelItemCount() > 0);
    RemoveButton->setEnabled(ItemList->currentItem() != nullptr);
}
