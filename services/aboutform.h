#pragma once
// The about box: the program's logo and version, its author and the libraries it
// stands on, each a link.
#include "gui/xform.h"

#include <QHash>
#include <QUrl>

class QLabel;
class TTeSpeedButtonX;

class TAboutForm : public TXForm
{
    Q_OBJECT
public:
    explicit TAboutForm(const QString& versionText, QWidget* parent = nullptr);

    QLabel* ProgramImage = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* AuthorLabel = nullptr;
    QLabel* RichTextLabel = nullptr;
    QLabel* CryptoLabel = nullptr;
    QLabel* TlsLabel = nullptr;
    QLabel* CodePagesLabel = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Where a link label leads; empty for any other label.
    QUrl LinkOf(const QLabel* label) const { return m_links.value(label); }
    void LinkClick(const QLabel* label);

    // The box keeps its own fonts whatever "messages/fontname" says.
    void ApplyFont() override {}

protected:
    void FormCreate() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QLabel* MakeLink(const char* name, const QString& text, const QUrl& url, int y);

    QString m_versionText;
    QHash<const QLabel*, QUrl> m_links;
};

// Opens the about box, or brings the open one to the front. versionText
// is the client version with its date.
TAboutForm* ShowAboutForm(const QString& versionText);
