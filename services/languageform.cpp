#include "services/languageform.h"

#include "core/language.h"
#include "core/languagefiles.h"
#include "core/zirkoptions.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>

std::function<void(const QUrl& url)> LanguageOpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

namespace {

constexpr int LanguageIcon = 134;

}  // namespace

TLanguageForm::TLanguageForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("LanguageForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Select language"));
    setFixedSize(300, 200);

    LanguageBox = new QComboBox(this);
    LanguageBox->setObjectName(QStringLiteral("LanguageBox"));
    LanguageBox->setGeometry(8, 8, 284, 24);
    connect(LanguageBox, &QComboBox::activated, this, [this] { LanguageBoxChange(); });

    NameLabel = MakeLabel(this, "NameLabel", QStringLiteral("Language:"), QRect(8, 42, 90, 18));
    NameText = MakeLabel(this, "NameText", QString(), QRect(100, 42, 192, 18));
    ByLabel = MakeLabel(this, "ByLabel", QStringLiteral("translated by:"), QRect(8, 64, 90, 18));
    ByText = MakeLabel(this, "ByText", QString(), QRect(100, 64, 192, 18));
    ByText->installEventFilter(this);

    XmlLangBox = new QCheckBox(QStringLiteral("Use \"xml:lang\" in queries"), this);
    XmlLangBox->setObjectName(QStringLiteral("XmlLangBox"));
    XmlLangBox->setGeometry(8, 92, 284, 20);
    connect(XmlLangBox, &QCheckBox::clicked, this, [this] { XmlLangBoxClick(); });
    LanguageLabel = MakeLabel(this, "LanguageLabel", QStringLiteral("Language code"), QRect(26, 118, 100, 18));
    LanguageEdit = new QLineEdit(this);
    LanguageEdit->setObjectName(QStringLiteral("LanguageEdit"));
    LanguageEdit->setGeometry(130, 116, 80, 22);

    const struct
    {
        TTeSpeedButtonX** button;
        const char* name;
        const char* caption;
        int x;
    } buttons[] = {{&OkBtn, "OkBtn", "Ok", 112}, {&CancelBtn, "CancelBtn", "Cancel", 204}};
    for (const auto& b : buttons) {
        auto* button = new TTeSpeedButtonX(this);
        button->setObjectName(QLatin1String(b.name));
        button->SetCaption(QLatin1String(b.caption));
        button->SetFlat(false);
        button->setGeometry(b.x, 160, 88, 28);
        *b.button = button;
    }
    OkBtn->SetDefault(true);
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CancelBtn->SetCancel(true);
    CancelBtn->OnClick = [this] { close(); };
    DoCreate();
}

void TLanguageForm::FormCreate()
{
    SetIconIndex(LanguageIcon);
    const TLanguageChoice choice = ReadLanguageChoice();
    LanguageBox->addItems(ListLanguageFiles(ProgramDir()));
    LanguageBox->setCurrentIndex(LanguageBox->findText(choice.Language, Qt::MatchExactly | Qt::MatchCaseSensitive));
    LanguageBoxChange();
    XmlLangBox->setChecked(choice.XmlLangUse);
    LanguageEdit->setText(choice.XmlLang);
    LanguageEdit->setEnabled(XmlLangBox->isChecked());
    // The labels describe the language loaded now until another is picked.
    NameText->setText(Translate("general", QStringLiteral("name"), QStringLiteral("unknown")));
    ByText->setText(Translate("general", QStringLiteral("author"), QStringLiteral("unknown")));
    m_email = Translate("general", QStringLiteral("email"), QString()).toUtf8();
    SetByTextLink(false);
}

void TLanguageForm::LanguageBoxChange()
{
    const bool selected = LanguageBox->currentIndex() >= 0;
    OkBtn->setEnabled(selected);
    const TLanguageInfo info = ReadLanguageInfo(ProgramDir(), selected ? LanguageBox->currentText() : QString());
    NameText->setText(info.Name);
    ByText->setText(info.Author);
    m_email = info.Email;
    SetByTextLink(false);
}

void TLanguageForm::XmlLangBoxClick()
{
    LanguageEdit->setEnabled(XmlLangBox->isChecked());
}

void TLanguageForm::SetByTextLink(bool underline)
{
    QFont f = ByText->font();
    f.setUnderline(underline && !m_email.isEmpty());
    ByText->setFont(f);
    ByText->setCursor(m_email.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void TLanguageForm::ByTextClick()
{
    if (m_email.isEmpty() || !LanguageOpenUrl)
        return;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromLatin1(m_email));
    LanguageOpenUrl(url);
}

bool TLanguageForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ByText) {
        switch (e->type()) {
        case QEvent::Enter: SetByTextLink(true); break;
        case QEvent::Leave: SetByTextLink(false); break;
        case QEvent::MouseButtonRelease: ByTextClick(); break;
        default: break;
        }
    }
    return TXForm::eventFilter(watched, e);
}

void TLanguageForm::OkBtnClick()
{
    if (LanguageBox->currentIndex() < 0)
        return;
    TLanguageChoice choice;
    choice.Language = LanguageBox->currentText();
    choice.XmlLangUse = XmlLangBox->isChecked();
    choice.XmlLang = LanguageEdit->text();
    ApplyLanguageChoice(choice);
    LanguageEdit->setEnabled(XmlLangBox->isChecked());
    close();
}

TLanguageForm* ShowLanguageForm()
{
    if (ActivateFormOfClass<TLanguageForm>())
        return TXForm::FirstForm<TLanguageForm>();
    auto* form = new TLanguageForm;
    form->show();
    return form;
}
