#include "services/aboutform.h"

#include "core/language.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "services/languageform.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>

namespace {

constexpr int AboutIcon = 56;

}  // namespace

TAboutForm::TAboutForm(const QString& versionText, QWidget* parent) : TXForm(parent), m_versionText(versionText)
{
    setObjectName(QStringLiteral("AboutForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("About..."));
    // The program's logo at the top, the texts under it.
    constexpr int Top = 88;
    setFixedSize(320, 250 + Top);
    ProgramImage = MakeLabel(this, "ProgramImage", QString(), QRect(60, 8, 200, 72));
    ProgramImage->setPixmap(QPixmap::fromImage(ProgramLogo(200, 72)));

    TitleLabel = MakeLink("TitleLabel", QStringLiteral("ZIRK"), QUrl(QStringLiteral("https://zirk.quorvel.example/")),
                          Top + 8);
    QFont title = TitleLabel->font();
    title.setPointSize(title.pointSize() * 2);
    title.setBold(true);
    TitleLabel->setFont(title);
    TitleLabel->setGeometry(8, Top + 8, 304, 36);
    VersionLabel = MakeLabel(this, "VersionLabel", QString(), QRect(8, Top + 48, 304, 18));
    AuthorLabel = MakeLink("AuthorLabel", QStringLiteral("by Quorvel Software"),
                           QUrl(QStringLiteral("mailto:zirk@quorvel.example")), Top + 70);
    RichTextLabel = MakeLink("RichTextLabel", QStringLiteral("Windows and rich text: Qt"),
                             QUrl(QStringLiteral("https://www.qt.io/")), Top + 104);
    CryptoLabel = MakeLink("CryptoLabel", QStringLiteral("Ciphers and hashes: Crypto++"),
                           QUrl(QStringLiteral("https://www.cryptopp.com/")), Top + 126);
    TlsLabel = MakeLink("TlsLabel", QStringLiteral("TLS: OpenSSL"), QUrl(QStringLiteral("https://www.openssl.org/")),
                        Top + 148);
    CodePagesLabel = MakeLink("CodePagesLabel", QStringLiteral("Code pages: ICU"),
                              QUrl(QStringLiteral("https://icu.unicode.org/")), Top + 170);

    CloseButton = new TTeSpeedButtonX(this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->SetCaption(QStringLiteral("Close"));
    CloseButton->SetFlat(false);
    CloseButton->SetDefault(true);
    CloseButton->SetCancel(true);
    CloseButton->setGeometry(116, Top + 210, 88, 28);
    CloseButton->OnClick = [this] { close(); };
    DoCreate();
}

QLabel* TAboutForm::MakeLink(const char* name, const QString& text, const QUrl& url, int y)
{
    QLabel* label = MakeLabel(this, name, text, QRect(8, y, 304, 18));
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
    m_links.insert(label, url);
    return label;
}

void TAboutForm::FormCreate()
{
    SetIconIndex(AboutIcon);
    VersionLabel->setText(Msg("abount_Version") + QLatin1Char(' ') + m_versionText);
}

void TAboutForm::LinkClick(const QLabel* label)
{
    const QUrl url = LinkOf(label);
    if (!url.isEmpty() && LanguageOpenUrl)
        LanguageOpenUrl(url);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* e)
{
    if (auto* label = qobject_cast<QLabel*>(watched); label && m_links.contains(label)) {
        const auto underline = [label](bool on) {
            QFont f = label->font();
            f.setUnderline(on);
            label->setFont(f);
        };
        switch (e->type()) {
        case QEvent::Enter: underline(true); break;
        case QEvent::Leave: underline(false); break;
        case QEvent::MouseButtonRelease: LinkClick(label); break;
        default: break;
        }
    }
    return TXForm::eventFilter(watched, e);
}

TAboutForm* ShowAboutForm(const QString& versionText)
{
    if (ActivateFormOfClass<TAboutForm>())
        return TXForm::FirstForm<TAboutForm>();
    auto* form = new TAboutForm(versionText);
    form->show();
    return form;
}
