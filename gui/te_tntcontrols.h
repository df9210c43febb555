#pragma once
// Themed Unicode entry controls: edit, list box, memo and the hot-key edit.
// Each follows the theme engine's change message: the edit and the hot-key
// edit take skin colour 12 as their background, the list box skin colour
// 19, when a theme is applied (codes 0 and 3) and the window colour when it
// is removed (code 4); the memo only repaints. While a theme that draws the
// control's theme object is active, the control's 2-pixel frame is drawn in
// the theme's colours for its state (disabled, hot, focused, normal, checked
// in that order); otherwise the desktop style draws it.
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QString>

#include <functional>

enum class TFrameState { Normal, Hot, Focused, Disabled };

// The frame state of a control: disabled, hot (pointer over it), focused or
// normal, the first that holds.
TFrameState FrameStateOf(bool enabled, bool hover, bool focused);

// Theme behaviour shared by the entry controls.
class TThemedFrame
{
public:
    TThemedFrame(QWidget* control, int skinColor, bool changesColor);
    virtual ~TThemedFrame() = default;

    QString ThemeObject() const { return m_themeObject; }
    void SetThemeObject(const QString& object);
    bool Hover() const { return m_hover; }
    TFrameState FrameState() const;

protected:
    // Reaction to the theme engine's change message.
    void ThemeChanged(int code);
    // Pointer entered or left the control.
    void SetHover(bool hover);
    // Draws the themed frame over what the control drew; nothing without an
    // active theme that has the theme object.
    void PaintFrame();
    void TakeSkinColor();

private:
    QWidget* m_control;
    int m_skinColor;
    bool m_changesColor;
    bool m_hover = false;
    QString m_themeObject = QStringLiteral("default");
};

class TTeTNTEdit : public QLineEdit, public TThemedFrame
{
    Q_OBJECT
public:
    explicit TTeTNTEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

class TTeTNTListBox : public QListWidget, public TThemedFrame
{
    Q_OBJECT
public:
    explicit TTeTNTListBox(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

class TTeTNTMemo : public QPlainTextEdit, public TThemedFrame
{
    Q_OBJECT
public:
    explicit TTeTNTMemo(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// One key combination, typed by pressing it. Tab moves on; Enter and Escape
// without modifiers go to the dialog; Backspace or Delete alone clears it.
class TTeHotKey : public QLineEdit, public TThemedFrame
{
    Q_OBJECT
public:
    explicit TTeHotKey(QWidget* parent = nullptr);

    QKeySequence HotKey() const { return m_hotKey; }
    void SetHotKey(const QKeySequence& key);
    // The combination in its portable text form ("Ctrl+Alt+K"), empty for
    // none.
    QString HotKeyText() const;

    std::function<void()> OnChange;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QKeySequence m_hotKey;
};
