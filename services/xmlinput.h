#pragma once
// The XML console: the session's raw traffic (with "--debug") above, an
// editor below whose text goes to the server as typed.
#include "gui/xform.h"

#include <QString>

#include <utility>
#include <vector>

class IZISession;
class QMenu;
class QSplitter;
class QTextEdit;
class QWidget;
class TTeSpeedButtonX;

class TXMLInputForm : public TXForm
{
    Q_OBJECT
public:
    // session: where typed text goes (null: the main window's session).
    explicit TXMLInputForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TXMLInputForm() override;

    // ---- components
    QTextEdit* Log = nullptr;
    QSplitter* Splitter = nullptr;
    QWidget* InputPanel = nullptr;
    QTextEdit* Memo = nullptr;
    // Undo to Select All over Memo; copies plain text.
    QMenu* EditorMenu = nullptr;
    TTeSpeedButtonX* SendButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;
    // Down: the log keeps its scroll position.
    TTeSpeedButtonX* LockButton = nullptr;

    // Appends one traffic entry in colour (0xRRGGBB). It shows once this
    // turn of the event loop is over: what a burst adds in one turn is
    // written in one edit, and an entry costs the same at the 10 000th
    // line as at the first.
    void AddTraffic(const QString& text, unsigned colour);
    // Writes the entries that wait, at once.
    void FlushTraffic();
    bool TrafficPending() const { return !m_pending.empty(); }
    void SendButtonClick();
    void CloseButtonClick() { close(); }
    void MemoChange();
    void OwnStatusChanged() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IZISession* m_session = nullptr;
    bool m_mainSession = false;
    int m_feed = 0;
    std::vector<std::pair<QString, unsigned>> m_pending;
    bool m_flushQueued = false;
};

// Brings the open console to the front, or opens one.
TXMLInputForm* ShowXmlConsole(IZISession* session = nullptr);
