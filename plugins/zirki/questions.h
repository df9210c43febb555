#pragma once
// Questions that never block: a message box that opens once the event being
// handled (a stanza's dispatch among them) is through, with open() -- modal
// to its parent window, or to the whole application without one -- and
// reports its answer through a callback. No nested event loop, so stanzas
// go on being handled while it is open and a later question cannot nest
// inside it.
//
// One box per kind at a time: while one is open (or about to open),
// OpenQuestion(kind) finds it, so that a later request of that kind folds
// into it or is refused, and AskLater refuses a second one.
//
// Header only, on Qt Widgets: the program and the plug-ins each include it
// (each keeps its own list of open boxes). GUI thread only.
#include <QHash>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace zirki {

inline QHash<QString, QPointer<QMessageBox>>& Questions()
{
    static QHash<QString, QPointer<QMessageBox>> open;
    return open;
}

// The box of kind that is open or about to open; null when there is none.
inline QMessageBox* OpenQuestion(const QString& kind)
{
    auto& open = Questions();
    const auto it = open.find(kind);
    if (it == open.end())
        return nullptr;
    if (!it.value()) {
        open.erase(it);
        return nullptr;
    }
    return it.value();
}

// The standard button that closed box (NoButton for any other).
inline QMessageBox::StandardButton Answer(const QMessageBox& box)
{
    return box.standardButton(box.clickedButton());
}

// Takes box and opens it after the current event. answered runs once with
// the box when it closes (read the button with Answer or clickedButton);
// the box is deleted afterwards. With an owner, the box goes when the owner
// goes, without an answer. When a box of kind is already open, box is
// deleted and the result is null; otherwise it is box.
inline QMessageBox* AskLater(const QString& kind, QMessageBox* box, std::function<void(QMessageBox&)> answered,
                             QObject* owner = nullptr)
{
    if (!box)
        return nullptr;
    if (OpenQuestion(kind)) {
        delete box;
        return nullptr;
    }
    Questions().insert(kind, box);
    if (!box->parentWidget())
        box->setWindowModality(Qt::ApplicationModal);
    // At once: the owner may be a plug-in about to be unloaded.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, [later = QPointer<QMessageBox>(box)] { delete later.data(); });
    // Once only, even if the callback shows the box again.
    auto pending = std::make_shared<std::function<void(QMessageBox&)>>(std::move(answered));
    QObject::connect(box, &QDialog::finished, box, [box, kind, pending](int) {
        if (Questions().value(kind) == box)
            Questions().remove(kind);
        box->deleteLater();
        const std::function<void(QMessageBox&)> call = std::exchange(*pending, nullptr);
        if (call)
            call(*box);
    });
    QMetaObject::invokeMethod(
        box,
        [box] {
            if (box->parentWidget())
                box->open();
            else
                box->show();
        },
        Qt::QueuedConnection);
    return box;
}

}  // namespace zirki
