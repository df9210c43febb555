/*
 * Lets the user choose the program's language file and the xml:lang setting. FormCreate fills the
 * controls from the stored choice, picking an entry reads that file's details into the labels, and
 * Ok passes the whole choice to ApplyLanguageChoice. The author label doubles as a mail link, and
 * m_email decides whether it behaves as one, so SetByTextLink has to follow each change of it.
 */
#include "services/languageform.h"

#include "core/language.h"
#include "core/languagefiles.h"
#include "core/zirkoptions.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

// A replaceable function, so the opening of links can be redirected; ByTextClick does nothing if
// it is empty.
std::function<void(const QUrl& url)> LanguageOpenUrl = [](const QUrl& url) { OpenLink(url, nullptr); };

namespace {

constexpr int LanguageIcon = 134;

}  // namespace

TLanguageForm::TLanguageForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("LanguageForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Select language"));

    LanguageBox = new QComboBox(this);
    LanguageBox->setObjectName(QStringLiteral("LanguageBox"));
    LanguageBox->setMinimumWidth(284);
    // activated comes only from the user's picks, not from setCurrentIndex, which is why
    // FormCreate calls LanguageBoxChange itself.
    connect(LanguageBox, &QComboBox::activated, this, [this] { LanguageBoxChange(); });

    NameLabel = MakeLabel(this, "NameLabel", QStringLiteral("Language:"), QRect());
    NameText = MakeLabel(this, "NameText", QString(), QRect());
    ByLabel = MakeLabel(this, "ByLabel", QStringLiteral("translated by:"), QRect());
    ByText = MakeLabel(this, "ByText", QString(), QRect());
    // Hovering and clicking on the author label are handled in eventFilter.
    ByText->installEventFilter(this);

    XmlLangBox = new QCheckBox(QStringLiteral("Use \"xml:lang\" in queries"), this);
    XmlLangBox->setObjectName(QStringLiteral("XmlLangBox"));
    connect(XmlLangBox, &QCheckBox::clicked, this, [this] { XmlLangBoxClick(); });
    LanguageLabel = MakeLabel(this, "LanguageLabel", QStringLiteral("Language code"), QRect());
    LanguageEdit = new QLineEdit(this);
    LanguageEdit->setObjectName(QStringLiteral("LanguageEdit"));
    LanguageEdit->setFixedWidth(80);

    // Each entry holds the address of a member pointer, so the loop can store the button it makes
    // in the right member.
    const struct
    {
        TTeSpeedButtonX** button;
        const char* name;
        const char* caption;
    } buttons[] = {{&OkBtn, "OkBtn", "Ok"}, {&CancelBtn, "CancelBtn", "Cancel"}};
    for (const auto& b : buttons) {
        auto* button = new TTeSpeedButtonX(this);
        button->setObjectName(QLatin1String(b.name));
        button->SetCaption(QLatin1String(b.caption));
        button->SetFlat(false);
        button->setMinimumSize(88, 28);
        *b.button = button;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 12);
    column->setSpacing(6);
    column->addWidget(LanguageBox);
    auto* about = new QGridLayout;
    about->setHorizontalSpacing(2);
    about->setVerticalSpacing(4);
    about->setColumnMinimumWidth(0, 90);
    about->setColumnStretch(1, 1);
    about->addWidget(NameLabel, 0, 0);
    about->addWidget(NameText, 0, 1);
    about->addWidget(ByLabel, 1, 0);
    about->addWidget(ByText, 1, 1);
    column->addSpacing(4);
    column->addLayout(about);
    column->addSpacing(4);
    column->addWidget(XmlLangBox);
    auto* code = new QHBoxLayout;
    code->setContentsMargins(18, 0, 0, 0);
    code->setSpacing(4);
    code->addWidget(LanguageLabel);
    code->addWidget(LanguageEdit);
    code->addStretch(1);
    column->addLayout(code);
    column->addStretch(1);
    column->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch(1);
    row->addWidget(OkBtn);
    row->addWidget(CancelBtn);
    column->addLayout(row);
    // Ties the window to its content's size: it grows or shrinks with the label texts, and the
    // user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    OkBtn->SetDefault(true);
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CancelBtn->SetCancel(true);
    CancelBtn->OnClick = [this] { close(); };
    // FormCreate fills the controls made above, so this comes last.
    DoCreate();
}

void TLanguageForm::FormCreate()
{
    SetIconIndex(LanguageIcon);
    const TLanguageChoice choice = ReadLanguageChoice();
    LanguageBox->addItems(ListLanguageFiles(ProgramDir()));
    // A stored language whose file is not listed gives index -1: the box shows no selection and Ok
    // is disabled until one is picked.
    LanguageBox->setCurrentIndex(LanguageBox->findText(choice.Language, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Called for the state of Ok; the label texts and m_email it sets are replaced further down.
    LanguageBoxChange();
    XmlLangBox->setChecked(choice.XmlLangUse);
    LanguageEdit->setText(choice.XmlLang);
    // setChecked does not emit clicked, so XmlLangBoxClick has not run and the field is set here.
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
    // The mouse may have left the label or the new language may have no address, so the link look
    // starts again without the underline.
    SetByTextLink(false);
}

void TLanguageForm::XmlLangBoxClick()
{
    LanguageEdit->setEnabled(XmlLangBox->isChecked());
}

// The underline needs both the hover and an address, while the hand cursor depends on the address
// alone.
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
    // Built from parts and not parsed from one string, so a ? or # in the address stays in the
    // path and does not start a query or fragment.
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
        // The release of any mouse button counts as a click.
        case QEvent::MouseButtonRelease: ByTextClick(); break;
        default: break;
        }
    }
    // The events are only observed here; the label still receives them unless the base class
    // filters them out.
    return TXForm::eventFilter(watched, e);
}

void TLanguageForm::OkBtnClick()
{
    // Ok is disabled without a selection; this covers a direct call, which would otherwise store
    // an empty language.
    if (LanguageBox->currentIndex() < 0)
        return;
    TLanguageChoice choice;
    choice.Language = LanguageBox->currentText();
    choice.XmlLangUse = XmlLangBox->isChecked();
    // Taken over even when the box is unchecked, so a typed code is not dropped from the choice.
    choice.XmlLang = LanguageEdit->text();
    ApplyLanguageChoice(choice);
    LanguageEdit->setEnabled(XmlLangBox->isChecked());
    close();
}

TLanguageForm* ShowLanguageForm()
{
    if (ActivateFormOfClass<TLanguageForm>())
        return TXForm::FirstForm<TLanguageForm>();
    // No parent owns it; closing deletes it, and the next call then makes a new one from the
    // stored choice.
    auto* form = new TLanguageForm;
    form->show();
    return form;
}
