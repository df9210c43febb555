#include "gui/dragobjects.h"

#include <QDrag>
#include <QWidget>

namespace {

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
    return qobject_cast<const TRosterDragObject*>(data);
}

const TJidDragObject* JidDragObject(const QMimeData* data)
{
    return qobject_cast<const TJidDragObject*>(data);
}

Qt::DropAction StartObjectDrag(QWidget* source, QMimeData* object, Qt::DropActions effects)
{
    auto* drag = new QDrag(source);
    drag->setMimeData(object);
    return drag->exec(effects);
}
