#pragma once
// Base classes of every window.
//
// TXForm gives a window its texts from the language file (the section named
// after its class, keys "<component>.Caption" and "<component>.Hint"), the
// user's font ("messages/fontname"), its stored size and position per
// account, its icon from the shared pictures, the bring-to-front message
// and the hook operations that the main window calls on all open windows
// when shared state changes.
//
// A concrete window is a top-level widget with Q_OBJECT (its class name is
// its language section). Its constructor builds the components, gives each
// its objectName (the name the language file uses) and ends with DoCreate(),
// which runs the creation steps: translation, FormCreate(), the font.
//
// The open windows are kept in screen order: most recently activated first,
// windows never activated after them in the order they were made. Broadcasts
// walk a snapshot of that order, so a hook may close or delete windows.
#include "plugins/zirki/framewatch.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ISettingsFile;
class TFormStorage;

// The bring-to-front message.
inline constexpr int WM_ACTIVATEFORM = 0x0500;

// Results of a modal window.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// Registry key under which window placement is kept per account.
inline constexpr auto FormsKey = "\\Software\\Quorvel Software\\ZIRK\\Forms";
// Default of "messages/fontname".
inline constexpr auto DefaultFontName = "Tahoma";

// A part of a window with a language section of its own (its class name).
class TFrame : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame(QWidget* parent = nullptr) : QWidget(parent) {}
};

class TXForm : public QWidget
{
    Q_OBJECT
public:
    explicit TXForm(QWidget* parent = nullptr);
    ~TXForm() override;

    // --- creation and texts
    // The creation steps; they run once, and not at all for a window
    // without named components.
    void DoCreate();
    bool Created() const { return m_created; }
    // The language section: the class name.
    QByteArray SectionName() const;
    QString FontName() const { return m_fontName; }

    int IconIndex() const { return m_iconIndex; }
    void SetIconIndex(int index);
    QString Caption() const;
    void SetCaption(const QString& caption);

    // --- hooks called on every open window
    virtual void AvatarChanged(const QString& jid, const QString& hash);
    virtual void ContactChanged(const QString& jid);
    virtual void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                                 const QString& avatarHash);
    virtual void RosterLoaded();
    virtual void OwnStatusChanged();
    virtual void AutoAwayStarted();
    virtual void AutoAwayEnded();
    virtual void ApplyFont();
    virtual void ApplyLanguage();
    // Gives the window the font family ApplyLanguage gives it, before its
    // components are made: they are then made with it instead of all being
    // told of the change afterwards.
    void TakeLanguageFont();
    // That family: the font of the messages setting.
    static QString LanguageFontName();

    // --- placement
    // The window's first placement storage; none when it has none.
    TFormStorage* PlacementStorage() const;
    void SavePlacement();
    void RestorePlacement();
    // After an account switch: the place the window has is kept under the
    // account it was kept under so far, and from now on under the account
    // in use, whose kept place, if it has one, the window takes.
    void PlacementFollowsAccount();
    // The first time it is shown, unless placed before, the window opens in
    // the middle of its screen with the size its layout gives it, its frame
    // centred once the window manager has framed it.
    void OpenCentred() { m_opensCentred = true; }

    // --- modal use
    // Shows the window modally and waits until ModalResult is set (closing
    // the window gives mrCancel).
    int ShowModal();
    // Shows the window modally now and leaves the waiting to the ShowModal
    // that comes later: that one takes the window as it finds it, still
    // shown (and waits) or closed meanwhile (its answer stands). Till then
    // SetModalResult and closing answer as they do in the wait.
    void OpenModal();
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);

    // Posts the bring-to-front message ($0500) to the window.
    void PostActivateForm();
    // The message itself: the window becomes the active one.
    Q_INVOKABLE void WMActivateForm();

    // --- the open windows
    static QList<TXForm*> Forms();
    // The first open window of the class (or a class derived from it) in
    // screen order.
    static TXForm* FirstFormOfClass(const QMetaObject& meta);
    template <class T> static T* FirstForm() { return static_cast<T*>(FirstFormOfClass(T::staticMetaObject)); }
    // Calls fn on every open window of a snapshot of the screen order,
    // skipping windows deleted meanwhile.
    static void ForEachForm(const std::function<void(TXForm*)>& fn);

    // "lookfeel/inscreen", cached: read it again when an account's settings
    // are loaded, when the account is switched and when the preferences are
    // saved.
    static bool InScreen;
    static void CacheInScreenOption();

    // The on-screen correction: a window whose left edge lies at or beyond
    // the right edge of the screen is moved flush with that edge; one whose
    // top lies at or beyond the bottom is moved to the top.
    static QPoint OnScreenPosition(const QRect& frame, const QRect& screen);

protected:
    // The window's own creation step, after the texts and before the font.
    virtual void FormCreate() {}
    // Runs every time the window is shown.
    virtual void FormShow() {}
    // The pop-up and the hint window keep their own position and colour.
    virtual bool KeepsOwnPlace() const { return false; }

    void setVisible(bool visible) override;
    bool event(QEvent* e) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    // Escape closes the window (for windows without a Cancel button).
    void SetEscapeCloses(bool value) { m_escapeCloses = value; }
    void keyPressEvent(QKeyEvent* e) override;

    // Placement location of the window's storage for the current account
    // (and, with a non-empty bare JID, per contact).
    void SetPlacementLocation(const QString& bareJid);

private:
    void CorrectPosition();
    void PlaceAgainWithFrame();
    // After a resize from before: a window that grew is kept on its screen.
    void KeepGrownOnScreen(QSize before);
    void HookPlacementStorage(TFormStorage* storage);

    int m_iconIndex = -1;
    QString m_caption;
    QString m_fontName;
    bool m_created = false;
    bool m_hooked = false;
    bool m_restored = false;
    // Opened in the middle of the screen, with no place kept: shown since.
    bool m_centredOpening = false;
    // When the window manager's frame calls for placing it again.
    zirki::TFrameWatch m_frameWatch;
    bool m_opensCentred = false;
    bool m_escapeCloses = false;
    int m_modalResult = mrNone;
    class QEventLoop* m_modalLoop = nullptr;
    int* m_modalResultSink = nullptr;
    // Made application modal, hidden first if shown; the modality it had
    // is kept for the end of the wait.
    void EnterModal();
    // Opened modally, its wait yet to come; the modality it had before.
    bool m_modalOpened = false;
    Qt::WindowModality m_modalityBefore = Qt::NonModal;
};

// The window that saves the preferences and applies them first: the main
// window (its account state is its own).
class TCommonForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCommonForm(QWidget* parent = nullptr) : TXForm(parent) {}

    virtual void SavePreferences() = 0;
};

// A window bound to one contact.
class TJidForm : public TXForm
{
    Q_OBJECT
public:
    explicit TJidForm(QWidget* parent = nullptr) : TXForm(parent) {}

    QString Jid() const { return m_jid; }
    // Binds the window to a contact; the placement location follows.
    void SetJid(const QString& jid);
    // Shows a notice inside the window; false when it was not shown.
    virtual bool ShowNotice(const QString& text);

private:
    QString m_jid;
};

// Translation of a container's components: every component below it (in
// creation order, frames under their own section) takes its caption and
// hint from the language section, and the font name.
void TranslateComponents(QObject* container, const QByteArray& section, const QString& fontName,
                         TXForm* form);
// Gives every control with a font of its own the font name.
void SetComponentFont(QWidget* container, const QString& fontName);

// --- broadcasts of the main window

void BroadcastAvatarChanged(const QString& jid, const QString& hash);
void BroadcastContactChanged(const QString& jid);
void BroadcastPresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                              const QString& avatarHash);
void BroadcastRosterLoaded();
void BroadcastOwnStatusChanged();
void BroadcastAutoAwayStarted();
void BroadcastAutoAwayEnded();
void BroadcastApplyLanguage();
// ApplyFont of First (when given), then of every other window.
void BroadcastApplyFont(TXForm* first);
// After the preferences were saved: the main window's SavePreferences and
// ApplyFont, the contact-list rebuild, the pop-up's ApplyFont, then ApplyFont
// of every window except the main window (the pop-up included). The cached
// "lookfeel/inscreen" is read again.
void PreferencesSavedHooks(TCommonForm* mainForm, TXForm* riser, const std::function<void()>& rebuildRoster);

// The stored placement of a window: its position, state and size, kept in
// the registry key or in a section of the account store.
class TFormStorage : public QObject
{
    Q_OBJECT
public:
    explicit TFormStorage(QObject* parent = nullptr);

    // In the registry: values in the sub-key named after the window's class
    // of the key given.
    void SetRegistryLocation(const QString& key);
    // In a section of an account store ("accounts.ini").
    void SetIniLocation(std::shared_ptr<ISettingsFile> store, const QByteArray& section);
    bool UsesRegistry() const { return m_useRegistry; }
    QString RegistryKey() const { return m_key; }
    QByteArray IniSection() const { return m_section; }
    // The full registry key of the values: the location and the class.
    QString ValueKey() const;

    int ReadInteger(const QString& name, int def) const;
    void WriteInteger(const QString& name, int value);

    // Position and state of the window (the size goes through the form's
    // own handlers).
    void SavePlacement();
    void RestorePlacement();

    std::function<void()> OnSavePlacement;
    std::function<void()> OnRestorePlacement;

private:
    QWidget* Form() const;

    bool m_useRegistry = true;
    QString m_key;
    std::shared_ptr<ISettingsFile> m_store;
    QByteArray m_section;
};
