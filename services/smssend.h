#pragma once
// A short text message to a phone number, handed to the first plug-in
// gate that takes the number. The number and whether the phone reads
// Unicode are kept with a roster contact ("sms", "sms_unicode").
#include "gui/xform.h"

#include <functional>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QStatusBar;
class RichEdit;
class TTeSpeedButtonX;
class TTeTNTEdit;
class TZIRoster;

// Longest text for a phone that reads Unicode, and for one that does not.
inline constexpr int SmsUnicodeLimit = 70;
inline constexpr int SmsTextLimit = 160;

class TSmsSendForm : public TXForm
{
    Q_OBJECT
public:
    // roster: where the contact lives (null: the main window's roster).
    explicit TSmsSendForm(TZIRoster* roster = nullptr, QWidget* parent = nullptr);

    // ---- components
    QLabel* NumberLabel = nullptr;
    TTeTNTEdit* NumberEdit = nullptr;
    QCheckBox* UnicodeBox = nullptr;
    RichEdit* MessageEditor = nullptr;
    TTeSpeedButtonX* SendButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;

    // The contact (empty for a free number).
    QString Jid;
    bool FirstShow = true;

    // Where the text goes: (phone, text, unicode, show errors) -> sent.
    // Empty: the main window's plug-in gates.
    std::function<bool(const QString&, const QString&, bool, bool)> SendThroughGate;

    void MessageEditorChange();
    void NumberEditChange();
    void SendButtonClick();
    void CancelButtonClick() { close(); }

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TZIRoster* Roster() const;
    void UpdateSendButton();

    TZIRoster* m_roster = nullptr;
};

// A new SMS window; jid: the contact whose number it takes (may be empty).
TSmsSendForm* ShowSmsSend(const QString& jid = QString(), TZIRoster* roster = nullptr);
