/*
 * Supplies the data objects for drags and starts those drags from a list. An event filter on the
 * list's viewport turns a left press on an item, followed by enough movement, into a call of the
 * list's object maker. The result goes through StartObjectDrag to the replaceable runner if one is
 * set, otherwise to a QDrag. On the receiving side the cast functions recover the program's own
 * object, while text requests are answered by TextData.
 */
#include "gui/dragobjects.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QMouseEvent>
#include <QWidget>

namespace {

// Both text formats give the same UTF-8 bytes. Any other type, the own JID format included, gives
// an invalid QVariant, so a format can be listed in formats() and still have no data.
QVariant TextData(const QString& mimeType, const QString& text)
{
    if (mimeType == QLatin1String(UnicodeTextMimeType) || mimeType == QLatin1String(AnsiTextMimeType))
        return text.toUtf8();
    return {};
}

}  // namespace

TRosterDragObject::TRosterDragObject(const QString& jid, const QString& group) : Jid(jid), Group(group) {}

QStringList TRosterDragObject::formats() const { return {QLatin1String(JidMimeType)}; }

bool TRosterDragObject::hasFormat(const QString& mimeType) const { return mimeType == QLatin1String(JidMimeType); }

QVariant TRosterDragObject::retrieveData(const QString&, QMetaType) const
{
    // The own format names the object; it has no bytes.
    return {};
}

TJidDragObject::TJidDragObject(const QString& jid, const QString& name) : Jid(jid), Name(name) {}

QStringList TJidDragObject::formats() const
{
    return {QLatin1String(UnicodeTextMimeType), QLatin1String(AnsiTextMimeType), QLatin1String(JidMimeType)};
}

bool TJidDragObject::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant TJidDragObject::retrieveData(const QString& mimeType, QMetaType) const { return TextData(mimeType, Jid); }

TGroupchatDragObject::TGroupchatDragObject(const QString& text) : Text(text) {}

QStringList TGroupchatDragObject::formats() const
{
    return {QLatin1String(UnicodeTextMimeType), QLatin1String(AnsiTextMimeType)};
}

bool TGroupchatDragObject::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant TGroupchatDragObject::retrieveData(const QString& mimeType, QMetaType) const
{
    return TextData(mimeType, Text);
}

const TRosterDragObject* RosterDragObject(const QMimeData* data)
{
    // The cast looks at the object's real type, not at its formats, and gives null for a null
    // pointer.
    return qobject_cast<const TRosterDragObject*>(data);
}

const TJidDragObject* JidDragObject(const QMimeData* data)
{
    return qobject_cast<const TJidDragObject*>(data);
}

std::function<Qt::DropAction(QWidget*, QMimeData*, Qt::DropActions)> ObjectDragRunner;

Qt::DropAction StartObjectDrag(QWidget* source, QMimeData* object, Qt::DropActions effects)
{
    if (ObjectDragRunner)
        return ObjectDragRunner(source, object, effects);
    auto* drag = new QDrag(source);
    // The drag now owns object, so the caller must not delete it.
    drag->setMimeData(object);
    return drag->exec(effects);
}

namespace {

// Watches a list's viewport for the start of a drag.
class TListDragStarter final : public QObject
{
public:
    TListDragStarter(QAbstractItemView* list, std::function<QMimeData*()> make, Qt::DropActions effects)
        : QObject(list), m_list(list), m_make(std::move(make)), m_effects(effects)
    {
        // An item view receives its mouse events on the viewport, and indexAt expects viewport
        // coordinates too.
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_list->viewport())
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A press on empty space or with another button leaves this false, so no drag can
            // follow from it.
            m_pressed = mouse->button() == Qt::LeftButton && m_list->indexAt(mouse->position().toPoint()).isValid();
            m_pressPos = mouse->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_pressed = false;
        } else if (event->type() == QEvent::MouseMove && m_pressed) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A move without the left button means the release went elsewhere, so the old press no
            // longer counts.
            if (!(mouse->buttons() & Qt::LeftButton)) {
                m_pressed = false;
            } else if ((mouse->position().toPoint() - m_pressPos).manhattanLength()
                       >= QApplication::startDragDistance()) {
                // Cleared before the drag runs, because exec handles events until the drop and a
                // further move could start a second drag. If m_make gives null, another attempt
                // needs a new press.
                m_pressed = false;
                if (QMimeData* object = m_make()) {
                    StartObjectDrag(m_list, object, m_effects);
                    return true;
                }
            }
        }
        return false;
    }

private:
    QAbstractItemView* m_list;
    std::function<QMimeData*()> m_make;
    Qt::DropActions m_effects;
    bool m_pressed = false;
    QPoint m_pressPos;
};

}  // namespace

void StartDragsFrom(QAbstractItemView* list, std::function<QMimeData*()> makeObject, Qt::DropActions effects)
{
    // The list is the filter's parent and deletes it, so no pointer is kept.
    new TListDragStarter(list, std::move(makeObject), effects);
}
