#pragma once
// A sticky note window: one numbered note of the server's private storage,
// plain or encrypted with a password.
#include "mainwindow/xform.h"

#include <QString>

#include <functional>

class IZISession;
class QAction;
class QMenu;
class RichEdit;
class TTeSpeedButtonX;
class TXMLTag;

class TStickyForm : public TXForm
{
    Q_OBJECT
public:
    // Without a session the main window's is used.
    explicit TStickyForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TStickyForm() override;

    RichEdit* Memo = nullptr;
    QWidget* ControlPanel = nullptr;
    TTeSpeedButtonX* RenameButton = nullptr;
    TTeSpeedButtonX* EncryptButton = nullptr;
    TTeSpeedButtonX* DecryptButton = nullptr;
    TTeSpeedButtonX* SaveButton = nullptr;
    TTeSpeedButtonX* PrintButton = nullptr;
    TTeSpeedButtonX* RemoveButton = nullptr;
    QMenu* EditorMenu = nullptr;
    QAction* UndoItem = nullptr;
    QAction* RedoItem = nullptr;
    QAction* CutItem = nullptr;
    QAction* CopyItem = nullptr;
    QAction* PasteItem = nullptr;
    QAction* DeleteItem = nullptr;
    QAction* SelectAllItem = nullptr;

    int Number() const { return m_number; }
    bool Loaded() const { return m_loaded; }
    bool Modified() const { return m_modified; }
    QString Hash() const { return m_hash; }
    // A decrypted note that is stored encrypted again with its password.
    bool KeepsEncryption() const { return m_keepEncryption; }
    // The editor's text as plain text.
    QString Text() const;

    // Fetches note number; the window shows when it has arrived.
    void OpenNote(int number);
    bool HandleNoteResult(TXMLTag& tag);

    void SaveButtonClick();
    void EncryptButtonClick();
    void DecryptButtonClick();
    void RemoveButtonClick();
    void RenameButtonClick();
    void PrintButtonClick();
    void MemoChange();
    void EditorMenuPopup();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetText(const QString& text);
    void UpdateLock();
    void SavePreferencesOfMain();

    IZISession* m_session = nullptr;
    int m_number = -1;
    QString m_requestId;
    int m_callback = -1;
    QString m_hash;
    // A decrypted note and its password, until the user removes the
    // encryption.
    bool m_keepEncryption = false;
    QString m_password;
    // The button's own hint while it offers to remove the encryption.
    QString m_decryptHint;
    bool m_loaded = false;
    bool m_modified = false;
    bool m_settingText = false;
};

// The name of note number in the notes list (entries "N=name"); empty
// when it has none.
QString NoteName(const QStringList& notes, int number);
// The lowest number from 0 up without an entry.
int FreeNoteNumber(const QStringList& notes);
// The open window of note number, or null.
TStickyForm* FindStickyForm(int number);

// How the password prompts ask (tests answer them).
extern std::function<bool(const QString& caption, const QString& prompt, QString& value, bool verify)>
    StickyAskPassword;
