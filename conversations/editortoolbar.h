#pragma once
// The formatting toolbar of a message editor and what goes with it: rich
// mode, font name, size and colour, bold, italic and underline, the smiley
// picker, the dictionary chooser with the spell check before sending, the
// remembered font of the window kind, the formatting and quick-text
// shortcuts and the editor menu. A window makes it with one call,
// TEditorToolbar::Attach, and keeps the returned object (a child of the
// panel).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>

class QAction;
class QComboBox;
class QMenu;
class QWidget;
class RichEdit;
class TRVASpell;
class TSmilesForm;
class TTeSpeedButtonX;

// Which remembered font a window uses ("messages/fontinfo/chat",
// "messages/fontinfo/message" or "messages/fontinfo/groupchat") and where
// the smiley picker opens (above the button for chats and rooms, below it
// for the composer).
enum class TEditorKind { Chat, Message, Room };

// Style conversion codes.
enum TStyleConversion : int {
    ConvBold = 1,
    ConvItalic = 2,
    ConvUnderline = 3,
    ConvFontName = 4,
    ConvFontSize = 6,
    ConvFontColor = 7,
    ConvAll = 9,
    ConvRemembered = 10
};

class TEditorToolbar : public QObject
{
    Q_OBJECT
public:
    // Builds the toolbar's parts into panel (appended to its box layout)
    // and binds them, the shortcuts and the spell checker to editor.
    static TEditorToolbar* Attach(QWidget* panel, RichEdit* editor, TEditorKind kind);

    // ---- components (the windows' names)
    QComboBox* FontNameBox = nullptr;
    QComboBox* FontSizeBox = nullptr;
    QComboBox* FontColorBox = nullptr;
    TTeSpeedButtonX* BoldButton = nullptr;
    TTeSpeedButtonX* ItalicButton = nullptr;
    TTeSpeedButtonX* UnderlineButton = nullptr;
    TTeSpeedButtonX* RichButton = nullptr;
    TTeSpeedButtonX* SmilesButton = nullptr;
    QComboBox* DictBox = nullptr;
    TRVASpell* Speller = nullptr;
    // The editor menu's items, once FillEditorMenu made them.
    QAction* UndoItem = nullptr;
    QAction* RedoItem = nullptr;
    QAction* CutItem = nullptr;
    QAction* CopyItem = nullptr;
    QAction* PasteItem = nullptr;
    QAction* DeleteItem = nullptr;
    QAction* SelectAllItem = nullptr;

    // ---- state
    bool StyleGuard = false;
    QString FontInfoText;
    bool SpellCancelled = false;
    // The last smiley picker opened (gone once it closed).
    QPointer<TSmilesForm> SmilesForm;

    RichEdit* Editor() const { return m_editor; }
    TEditorKind Kind() const { return m_kind; }
    bool RichMode() const;
    // Sets RichButton and applies the switch.
    void SetRichMode(bool on);

    // ---- handlers
    void RichButtonClick();
    // Tool tips of the toolbar: what each part does and, while it is
    // disabled, why.
    void ShowHints();
    void BoldButtonClick();
    void ItalicButtonClick();
    void UnderlineButtonClick();
    void FontNameBoxChange();
    void FontSizeBoxChange();
    void FontColorBoxChange();
    void MessageEditorCurTextStyleChanged();
    // The editor's style for styleNo after conversion code (an existing
    // equal style, or a new one). Outside rich mode styleNo itself.
    int MessageEditorStyleConversion(int styleNo, int code);
    void SmilesButtonClick();
    // The shortcuts; true when the key was swallowed.
    bool MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Applies the remembered font to the editor (conversion 10).
    void ApplyRememberedFont();

    // Makes the editor items in menu (Undo, Redo, Cut, Copy, Paste,
    // Delete, Select All) and keeps them following the editor.
    void FillEditorMenu(QMenu* menu);
    void EditorMenuPopup();

    // Selects the contact's own dictionary when DictBox lists it.
    void SelectContactDictionary(const QString& jid);
    // The spell check before sending, when "messages/aspell" is on and
    // there is a dictionary. False when the send must stop (cancelled).
    bool CheckBeforeSend(const QString& jid);

    // Files dropped on the editor go to the plug-ins' drop handlers for the
    // contact (the window sets ContactJid); true when one took them. The
    // editor never inserts them.
    bool MessageEditorDropFiles(const QStringList& files);
    QString ContactJid;

    // The XHTML-IM element of the editor's content in rich mode; empty in
    // plain mode or for an editor without text.
    QString XhtmlElement() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TEditorToolbar(QWidget* panel, RichEdit* editor, TEditorKind kind);
    void Build(QWidget* panel);
    void Convert(int code);
    QByteArray FontInfoKey() const;

    RichEdit* m_editor;
    TEditorKind m_kind;
};

// The colours FontColorBox starts with: name and colour (0x00BBGGRR).
struct TNamedColour
{
    const char* Name;
    uint32_t Colour;
};
extern const TNamedColour EditorColours[16];
// The sizes FontSizeBox offers.
inline constexpr const char* EditorFontSizes[] = {"5", "6", "7", "8", "9", "10", "12", "14", "16", "18"};
