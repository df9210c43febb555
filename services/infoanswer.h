#pragma once
// Version, time and last-activity requests from the menus, and the window
// that shows an answer: who answered and the answer as plain text.
#include "core/infoquery.h"
#include "gui/xform.h"

#include <QString>

class IZISession;
class QLabel;
class QPlainTextEdit;
class TTeSpeedButtonX;
class TXMLTag;

class TInfoAnswerForm : public TXForm
{
    Q_OBJECT
public:
    explicit TInfoAnswerForm(QWidget* parent = nullptr);

    // ---- components
    QLabel* FromLabel = nullptr;
    QPlainTextEdit* MsgReader = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    QString From;
    bool IsError = false;

    void ShowAnswer(const QString& from, const QString& text, bool error);
};

// Asks jid behind a wait window; the answer from jid (or its error) opens
// a viewer. Null session: the main window's.
void RequestInfo(TInfoKind kind, const QString& jid, IZISession* session = nullptr);
// The viewer of an answer to a request of kind sent roundTripStart (tick
// count) ago; false when the answer holds nothing to show.
bool ShowInfoAnswer(TInfoKind kind, const TXMLTag& answer, quint32 sentAt);
