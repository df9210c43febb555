#pragma once
// The XML console: the session's raw traffic (with "--debug") above, an
// editor below whose text goes to the server as typed.
#include "gui/xform.h"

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

    // Appends one traffic entry in colour (0xRRGGBB).
    void AddTraffic(const QString& text, unsigned colour);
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
};

// Brings the open console to the front, or opens one.
TXMLInputForm* ShowXmlConsole(IZISession* session = nullptr);
