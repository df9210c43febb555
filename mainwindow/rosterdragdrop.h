#pragma once
// Drag and drop on the contact list: a contact dragged onto another group
// moves there (a roster set; the tree follows the server's push); a JID of
// the program's own drag objects dropped onto a group opens the add-contact
// wizard; files and text dropped onto a contact go to the plug-ins' drop
// handlers first, and text that none takes opens the composer.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class IZISession;
class QMimeData;
class TContactTreeView;
class TRosterNode;
class TRosterDragObject;
class TZIRKMainForm;

class TRosterDragDrop : public QObject
{
    Q_OBJECT
public:
    explicit TRosterDragDrop(TZIRKMainForm& form);

    // Drags start from the tree's contacts and drops onto it are taken.
    void SetTree(TContactTreeView* tree);

    // The composer to jid with a first text; while it is empty, text that
    // no plug-in takes is not used.
    std::function<void(const QString& jid, const QString& text)> OpenComposerWithText;
    // Where roster changes go; null: the window's session.
    IZISession* SessionOverride = nullptr;

    // The object of a drag starting at node; null when nothing may be
    // dragged from there. The caller owns it.
    TRosterDragObject* RosterOleDragStart(const TRosterNode* node) const;
    // The effect of data over node (null: no node).
    Qt::DropAction RosterOleTargetDrag(const QMimeData* data, const TRosterNode* node) const;
    // Carries out the drop; the effect.
    Qt::DropAction RosterOleTargetDrop(const QMimeData* data, const TRosterNode* node);

    // The local file names of a drop joined by "|" with double quotes
    // removed; names that hold "|" cannot be told apart and are left out.
    static QString DroppedFiles(const QMimeData* data);
    // Text of a drop; empty when it offers none (file names are no text).
    static QString DroppedPlainText(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool SignedIn() const;
    IZISession* Session() const;
    // A group node's key; empty for any other node.
    static QString GroupNodeKey(const TRosterNode* node);
    // Files or text onto a contact node.
    bool OffersFilesOrText(const QMimeData* data) const;
    bool IsContactTarget(const TRosterNode* node) const;
    // An own object dropped onto a group: the effect, Ignore when none.
    Qt::DropAction GroupEffect(const QMimeData* data, const TRosterNode* node) const;

    TZIRKMainForm& m_form;
    QPointer<TContactTreeView> m_tree;
    QPoint m_pressPos;
    bool m_pressed = false;
};
