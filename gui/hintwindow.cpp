/*
 * Shows a piece of HTML in a frameless tool-tip window that fits its text. ShowHint picks the font
 * and hands the HTML to the label, whose document lays it out unwrapped and asks the image
 * provider for pictures; the document's size becomes the label's size hint, which the layouts pass
 * up to the window. The provider must reach the document before the first text is set, or the
 * pictures of that text would be missing.
 */
#include "gui/hintwindow.h"

#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/fontfamily.h"

#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

QVariant THintDocument::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource || !ImageNeeded)
        return {};
    const QPixmap picture = ImageNeeded(name.toString());
    return picture.isNull() ? QVariant() : QVariant(picture);
}

THintLabel::THintLabel(QWidget* parent) : QWidget(parent), m_document(new THintDocument(this))
{
    m_document->setDocumentMargin(2);
}

void THintLabel::SetHtml(const QString& html)
{
    // The font goes in before the text so that the layout and the size hint use it. A text width
    // of -1 turns wrapping off, so a long line widens the window.
    m_document->setDefaultFont(font());
    m_document->setTextWidth(-1);
    m_document->setHtml(html);
    updateGeometry();
    update();
}

QSize THintLabel::sizeHint() const { return m_document->size().toSize(); }

void THintLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_document->drawContents(&painter);
}

THintForm::THintForm(TImageProvider imageNeeded, QWidget* parent)
    : TXForm(parent), m_imageNeeded(std::move(imageNeeded))
{
    setObjectName(QStringLiteral("HintForm"));
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Closing the window also deletes it; whoever keeps a pointer for the next hint must hide it
    // instead.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
    setAutoFillBackground(true);

    HintShape = new QFrame(this);
    HintShape->setObjectName(QStringLiteral("HintShape"));
    HintShape->setFrameShape(QFrame::Box);
    HintShape->setBackgroundRole(QPalette::Base);
    HintShape->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HintShape);
    auto* inner = new QVBoxLayout(HintShape);
    inner->setContentsMargins(1, 1, 1, 1);
    HintLabel = new THintLabel(HintShape);
    HintLabel->setObjectName(QStringLiteral("HintLabel"));
    HintLabel->setForegroundRole(QPalette::Text);
    inner->addWidget(HintLabel);
    // FormCreate writes through HintLabel, so the label has to exist by this point.
    DoCreate();
}

void THintForm::FormCreate()
{
    HintLabel->Document()->ImageNeeded = m_imageNeeded;
}

void THintForm::ShowHint(const QString& html, const QPoint& pos)
{
    // The user's message font at size 8.
    QFont face = font();
    QString name = QString::fromLatin1(DefaultFontName);
    if (ZIRKOptions && ZIRKOptions->Options)
        name = ZIRKOptions->Options->ReadValue("messages/fontname", 0, name);
    face.setFamily(ShownFamily(name));
    face.setPointSize(8);
    HintLabel->setFont(face);
    HintLabel->SetHtml(html);
    // The layouts keep the sizes of the last text until their next turn:
    // they are told of the new text first, so the window takes the size of
    // this text and its pictures, larger or smaller than the last one.
    HintShape->layout()->invalidate();
    HintShape->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    resize(sizeHint());
    QPoint at = pos;
    if (const QScreen* screen = QGuiApplication::screenAt(pos)) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 1919 and a width of 200, x = 1800 becomes 1719. The left and top
        // limits are applied last, so a window larger than the screen still shows its beginning.
        at.setX(qMax(area.left(), qMin(at.x(), area.right() - width())));
        at.setY(qMax(area.top(), qMin(at.y(), area.bottom() - height())));
    }
    move(at);
    show();
    raise();
}
