/*
 * Turns the mouse and drag events of the contact tree's viewport into contact drags, group moves,
 * the add-contact window or hand-overs to plug-ins. eventFilter is the way in: a press followed by
 * a long enough move asks RosterOleDragStart for an object, enter and move events ask
 * RosterOleTargetDrag for an effect without changing anything, and a drop runs
 * RosterOleTargetDrop, which does the work. Hover and drop share GroupEffect, OffersFilesOrText
 * and IsContactTarget, so a change to one of these rules reaches both. A group node has no JID and
 * a contact target needs one, so the two kinds of drop do not compete for a node.
 */
#include "mainwindow/rosterdragdrop.h"

#include "core/jid.h"
#include "core/rostercommands.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/mainform.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

TRosterDragDrop::TRosterDragDrop(TZIRKMainForm& form) : QObject(&form), m_form(form) {}

// May be called again with another tree. The filter stays on the earlier viewport, but eventFilter
// compares against the current one and lets the other's events pass.
void TRosterDragDrop::SetTree(TContactTreeView* tree)
{
    m_tree = tree;
    if (!tree)
        return;
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    // An item view gets its mouse and drop events on the viewport, so a filter on the tree itself
    // would miss them.
    tree->viewport()->installEventFilter(this);
}

bool TRosterDragDrop::SignedIn() const { return m_form.Online && !m_form.Connection().Connecting; }

IZISession* TRosterDragDrop::Session() const
{
    return SessionOverride ? SessionOverride : m_form.ProtocolSession();
}

// A row with a JID gives an empty key even if its GroupKey is set; callers read empty as "not a
// group".
QString TRosterDragDrop::GroupNodeKey(const TRosterNode* node)
{
    const TRosterNode* row = TContactList::Node(node);
    if (!row || !row->Data.Jid.isEmpty())
        return {};
    return row->Data.GroupKey;
}

// Only a contact row below an ordinary group can be dragged, and only while signed in. The object
// carries the bare JID and the group from the roster item. If the roster has no such item the
// group is empty; GroupEffect then still offers a move, but the drop finds no item and ends as
// ignored.
TRosterDragObject* TRosterDragDrop::RosterOleDragStart(const TRosterNode* node) const
{
    if (!SignedIn())
        return nullptr;
    const TRosterNode* row = TContactList::Node(node);
    if (!row || row->Data.Jid.isEmpty() || !row->Data.GroupKey.isEmpty())
        return nullptr;
    const TRosterNode* parent = TContactList::Node(node->parent());
    if (!parent || IsSpecialGroup(parent->Data.GroupKey))
        return nullptr;
    const QString jid = BareJid(row->Data.Jid);
    const TZIRosterItem* item = m_form.Session && m_form.Session->Roster ? m_form.Session->Roster->Find(jid) : nullptr;
    return new TRosterDragObject(jid, item ? item->GetGroup() : QString());
}

QString TRosterDragDrop::DroppedFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList names;
    // Two files /tmp/a and /tmp/b give "/tmp/a|/tmp/b". URLs that are not local files are passed
    // over, so a drop of web links alone gives an empty string.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        QString name = url.toLocalFile();
        name.remove(u'"');
        if (!name.isEmpty() && !name.contains(u'|'))
            names.append(name);
    }
    return names.join(u'|');
}

QString TRosterDragDrop::DroppedPlainText(const QMimeData* data)
{
    if (!data
        || !(data->hasFormat(QLatin1String(UnicodeTextMimeType)) || data->hasFormat(QLatin1String(AnsiTextMimeType))))
        return {};
    return DroppedText(data);
}

bool TRosterDragDrop::OffersFilesOrText(const QMimeData* data) const
{
    return data && (!DroppedFiles(data).isEmpty() || !DroppedPlainText(data).isEmpty());
}

bool TRosterDragDrop::IsContactTarget(const TRosterNode* node) const
{
    const TRosterNode* row = TContactList::Node(node);
    // The JID needs a user part, so a row whose JID is just a host takes no files or text.
    return row && m_form.NodeContactKind(node) < 5 && !JidUser(row->Data.Jid).isEmpty();
}

Qt::DropAction TRosterDragDrop::GroupEffect(const QMimeData* data, const TRosterNode* node) const
{
    const QString key = GroupNodeKey(node);
    if (key.isEmpty() || IsSpecialGroup(key))
        return Qt::IgnoreAction;
    // A roster object is settled here whatever the outcome: dropped onto the group it is already
    // in, it is ignored and does not fall through to the copy case below.
    if (const TRosterDragObject* contact = RosterDragObject(data))
        return contact->GetGroup() != key && !contact->GetJid().isEmpty() ? Qt::MoveAction : Qt::IgnoreAction;
    if (const TJidDragObject* found = JidDragObject(data))
        return found->GetJid().isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
    return Qt::IgnoreAction;
}

Qt::DropAction TRosterDragDrop::RosterOleTargetDrag(const QMimeData* data, const TRosterNode* node) const
{
    if (!data || !node)
        return Qt::IgnoreAction;
    if (OffersFilesOrText(data) && IsContactTarget(node))
        return Qt::CopyAction;
    return GroupEffect(data, node);
}

Qt::DropAction TRosterDragDrop::RosterOleTargetDrop(const QMimeData* data, const TRosterNode* node)
{
    if (!data || !node)
        return Qt::IgnoreAction;
    // The program's own objects onto a group (a JID object carries text too).
    const Qt::DropAction groupEffect = GroupEffect(data, node);
    if (groupEffect == Qt::MoveAction) {
        // The dragged contact, not the node that has the focus.
        const TRosterDragObject* contact = RosterDragObject(data);
        TZIRosterItem* item =
            m_form.Session && m_form.Session->Roster ? m_form.Session->Roster->Find(contact->GetJid()) : nullptr;
        // Hovering does not check the connection, so a sign-off during the drag, or a contact gone
        // from the roster, is caught here before any change is sent.
        if (!item || !SignedIn())
            return Qt::IgnoreAction;
        // The commands get a function instead of a pointer, so the session, or its override, is
        // looked up when they ask for it.
        TRosterCommands([this] { return Session(); }).MoveToGroup(*item, GroupNodeKey(node));
        return Qt::MoveAction;
    }
    if (groupEffect == Qt::CopyAction) {
        const TJidDragObject* found = JidDragObject(data);
        m_form.ShowAddContact(BareJid(found->GetJid()), found->GetName(), GroupNodeKey(node), false);
        return Qt::CopyAction;
    }

    if (!OffersFilesOrText(data) || !IsContactTarget(node))
        return Qt::IgnoreAction;
    // The resolved JID can differ from the one IsContactTarget saw, so its user part is tested
    // again.
    const QString jid = m_form.ResolveJid(TContactList::Node(node)->Data.Jid);
    if (JidUser(jid).isEmpty())
        return Qt::IgnoreAction;
    const bool online = m_form.Connection().Presences && m_form.Connection().Presences->FindResource(jid);
    const QString files = DroppedFiles(data);
    const QString text = DroppedPlainText(data);
    const ZWideString wideJid = ToWide(jid);
    bool taken = false;
    const TZIRKPluginsDragDrops* handlers = m_form.Plugins().DropHandlers.get();
    // Handlers are asked in list order until one takes the drop. The null test and Count are
    // evaluated on each round because a call may change the list.
    for (int i = 0; handlers && !taken && i < handlers->Count(); ++i) {
        const TZIRKPluginDragDrop* record = handlers->Item(i);
        // Bit 4 skips a handler when no presence is known for the JID; bits 1 and 2 admit files
        // and text. With Flags 7 and no presence nothing is called; with Flags 3 files are tried
        // first, and text only if the files were not taken.
        if (!online && (record->Flags & 4))
            continue;
        const ZRef<IZIRKDragDropPlugin> handler = record->Handler;
        if (!handler)
            continue;
        // Whatever a plug-in throws ends the search as taken.
        try {
            if ((record->Flags & 1) && !files.isEmpty())
                taken = handler->DropFiles(wideJid, ToWide(files));
            if (!taken && (record->Flags & 2) && !text.isEmpty())
                taken = handler->DropText(wideJid, ToWide(text));
        } catch (...) {
            taken = true;
        }
        // The handler may have gone with a call that changed the list.
        handlers = m_form.Plugins().DropHandlers.get();
    }
    // Only text has this fallback; files that no handler takes are not used further.
    if (!taken && !text.isEmpty() && OpenComposerWithText)
        OpenComposerWithText(jid, text);
    return Qt::CopyAction;
}

bool TRosterDragDrop::eventFilter(QObject* watched, QEvent* event)
{
    // m_tree turns null by itself when the tree is destroyed, so late events do not reach a dead
    // pointer.
    if (!m_tree || watched != m_tree->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Press and release only note state and go on to the tree, so selection keeps working.
        m_pressed = e->button() == Qt::LeftButton;
        m_pressPos = e->position().toPoint();
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        break;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
        // down is enough.
        if (!m_pressed || !(e->buttons() & Qt::LeftButton)
            || (e->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            break;
        // Disarmed before asking, so one press starts at most one drag, also when the row cannot
        // be dragged.
        m_pressed = false;
        // Uses the row under the press, since the pointer may have reached another row by now.
        if (TRosterDragObject* object = RosterOleDragStart(m_tree->itemAt(m_pressPos))) {
            StartObjectDrag(m_tree, object, TRosterDragObject::Effects());
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const Qt::DropAction effect = RosterOleTargetDrag(e->mimeData(), m_tree->itemAt(e->position().toPoint()));
        if (effect == Qt::IgnoreAction) {
            // A drag enter must be accepted for moves to follow.
            if (event->type() == QEvent::DragEnter)
                e->acceptProposedAction();
            else
                e->ignore();
        } else {
            // accept() keeps the action set here; acceptProposedAction() would put the source's
            // proposal back.
            e->setDropAction(effect);
            e->accept();
        }
        // The tree's own drag handling is bypassed for these events, whatever the effect.
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const Qt::DropAction effect = RosterOleTargetDrop(e->mimeData(), m_tree->itemAt(e->position().toPoint()));
        if (effect == Qt::IgnoreAction) {
            e->ignore();
        } else {
            e->setDropAction(effect);
            e->accept();
        }
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
