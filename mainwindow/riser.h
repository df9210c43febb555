#pragma once
// The notification pop-up: one small borderless window for the whole
// program that rises next to the desktop's panel for about four seconds,
// with the contact's avatar or status picture and a short notice. A new
// notice replaces the one shown. Notices about a contact with an open window
// of its own go to that window first (TJidForm::ShowNotice).
//
// The text is drawn as plain text, line by line, never wrapped.
#include "gui/xform.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QTimer;
class QFontMetrics;

class TRiserForm : public TXForm
{
    Q_OBJECT
public:
    explicit TRiserForm(QWidget* parent = nullptr);
    ~TRiserForm() override;

    // Components.
    QWidget* PaintBox = nullptr;
    QTimer* Timer = nullptr;  // 1000 ms, off until a notice is shown

    // The notice shown.
    QString Jid;
    QString Text;
    QPixmap Picture;  // null for none
    int Ticks = 0;

    // Whether a notice is shown (placed next to the panel).
    bool Risen() const { return m_risen; }
    // Places the window for the current text and shows it without taking
    // the focus.
    void Rise();
    // Out of sight until the next notice.
    void HideRiser();

    void AvatarChanged(const QString& jid, const QString& hash) override;
    void TimerTimer();
    void FormClick();
    void PaintBoxPaint(QPainter& painter);

    // Where the window goes: beside the panel that the available area of
    // the screen leaves out (left, right, top, else the bottom).
    static QPoint Placement(const QRect& screen, const QRect& available, const QSize& size);
    // The window size for a text: at least 230 x 60, the text's lines plus
    // 70 x 10, at most half the screen wide and a quarter high.
    static QSize NoticeSize(const QFontMetrics& metrics, const QString& text, const QSize& screen);
    // The picture of a notice about jid (avatar, room or status picture).
    static QPixmap NoticePicture(const QString& jid);
    // The picture as the pop-up draws it at size (logical pixels, ratio
    // screen pixels each): on the background colour, resampled into a
    // bitmap without transparency.
    static QImage NoticeBitmap(const QPixmap& picture, const QSize& size, const QColor& background, qreal ratio);
    // The skin's window and window-text colours.
    QColor WindowColor() const;
    QColor WindowTextColor() const;

protected:
    void FormCreate() override;
    bool KeepsOwnPlace() const override { return true; }
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;

private:
    void ThemeChanged();
    void KeepOnTop();

    bool m_risen = false;
};

// The pop-up; null before it is made and after it is gone.
extern TRiserForm* RiserForm;
// Forgets the pop-up (it is being destroyed).
void ResetRiserForm();
// Makes the pop-up when there is none (program start).
TRiserForm* CreateRiserForm();

// A notice for a JID: to the contact's open window, else the pop-up.
void ShowRiser(const QString& jid, const QString& text);
// The text as a window's status line takes it: line breaks become blanks,
// runs of blanks one blank.
QString CleanNoticeText(const QString& text);
