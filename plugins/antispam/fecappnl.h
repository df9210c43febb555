#pragma once
// A panel with a title bar and a small close button in it; children are
// laid out below the bar. The quarantine window frames its folder tree
// with one.

#include <QFrame>
#include <QRect>
#include <QString>

#include <functional>

namespace antispam {

class TFECaptionPanel : public QFrame
{
public:
    explicit TFECaptionPanel(QWidget* parent = nullptr);

    int CaptionHeight() const { return FCaptionHeight; }
    void SetCaptionHeight(int height);
    bool ButtonVisible() const { return FButtonVisible; }
    void SetButtonVisible(bool visible);
    bool ButtonFlat() const { return FButtonFlat; }
    void SetButtonFlat(bool flat);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    Qt::Alignment Alignment() const { return FAlignment; }
    void SetAlignment(Qt::Alignment alignment);

    std::function<void()> OnBtnClick;
    // Kept for callers that set it; nothing fires it.
    std::function<void()> OnCaptionClick;

    // The title bar and the button in it, in widget coordinates; the button
    // rectangle is null while the button is hidden.
    QRect CaptionRect() const;
    QRect ButtonRect() const;
    // How the button is drawn now: 0 flat, 1 raised, 2 pressed.
    int ButtonState() const { return FState; }

    void ButtonClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void DrawButton(int state);
    bool OnButton(const QPoint& p) const;
    void UpdateMargins();

    int FCaptionHeight = 22;
    bool FButtonVisible = true;
    bool FButtonFlat = true;
    QString FCaption;
    Qt::Alignment FAlignment = Qt::AlignLeft;
    bool FMouseInside = false;
    bool FPressed = false;
    int FState = 0;
};

} // namespace antispam
