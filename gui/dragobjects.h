#pragma once
// The objects a drag between the client's windows carries: a contact of
// the contact list, a JID found in a result list or the service browser,
// and an occupant of a room's member list. Each is the drag's data. The
// program's own MIME type JidMimeType marks a contact or JID of this
// program and carries no bytes: a drop target of the program reads the JID
// from the object itself (RosterDragObject, JidDragObject). The two text
// formats carry UTF-8 text for other programs.
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QWidget;

// The program's own format ("ZIRK jid format").
inline constexpr auto JidMimeType = "application/x-zirk-jid";
// Unicode text and 8-bit text (the system's, UTF-8).
inline constexpr auto UnicodeTextMimeType = "text/plain;charset=utf-8";
inline constexpr auto AnsiTextMimeType = "text/plain";

// A contact dragged out of the contact list: its bare JID and its first
// group (empty when the JID is not in the roster); only the own format.
class TRosterDragObject final : public QMimeData
{
    Q_OBJECT
public:
    TRosterDragObject(const QString& jid, const QString& group);
    QString GetJid() const { return Jid; }
    QString GetGroup() const { return Group; }
    // What a drag of it allows.
    static Qt::DropActions Effects() { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const QString Jid;
    const QString Group;
};

// A JID with a suggested name: as text, and through the own format.
class TJidDragObject final : public QMimeData
{
    Q_OBJECT
public:
    TJidDragObject(const QString& jid, const QString& name);
    QString GetJid() const { return Jid; }
    QString GetName() const { return Name; }
    static Qt::DropActions Effects() { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const QString Jid;
    const QString Name;
};

// A room occupant: the nickname as text only.
class TGroupchatDragObject final : public QMimeData
{
    Q_OBJECT
public:
    explicit TGroupchatDragObject(const QString& text);
    QString GetText() const { return Text; }
    static Qt::DropActions Effects() { return Qt::CopyAction; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const QString Text;
};

// The program's own objects in a drop; null for anything else (also for
// the own format coming from another program).
const TRosterDragObject* RosterDragObject(const QMimeData* data);
const TJidDragObject* JidDragObject(const QMimeData* data);

// Runs the drag of object (which the drag takes over) from source with the
// effects the object allows; the effect the target chose.
Qt::DropAction StartObjectDrag(QWidget* source, QMimeData* object, Qt::DropActions effects);
// What runs a started drag (source, object taken over, effects): the
// system's drag when empty; tests put a drop of their own here.
extern std::function<Qt::DropAction(QWidget*, QMimeData*, Qt::DropActions)> ObjectDragRunner;

// Drags out of a list: when the left button moves an item beyond the drag
// distance, makeObject gives the object of the selected row (null: no
// drag, the list goes on as it would) and the drag starts.
void StartDragsFrom(QAbstractItemView* list, std::function<QMimeData*()> makeObject, Qt::DropActions effects);
