/*
 * Asks for one line of text or a password, optionally typed twice, in a modal window. QueryText
 * sets up a form on the stack, runs it and copies the text out after Ok. The form takes the splash
 * off the screen while it is open: FormShow hides it and the destructor brings it back.
 */
#include "gui/queryform.h"

#include "core/language.h"
#include "gui/guiutils.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

TQueryForm::TQueryForm(QWidget* parent) : TXForm(parent)
{
    // A window of its own on the task bar, so it is found while the main
    // window is hidden.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(392, 144);
    PromptLabel = MakeLabel(this, "PromptLabel", QString(), QRect(8, 8, 376, PromptDesignHeight));
    PromptLabel->setWordWrap(true);
    PromptLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Edit = new TTeTNTEdit(this);
    Edit->setObjectName(QStringLiteral("Edit"));
    Edit->setGeometry(8, 30, 376, 22);
    VerifyLabel = MakeLabel(this, "VerifyLabel", QStringLiteral("Verify"), QRect(8, 58, 376, 17));
    VerifyEdit = new TTeTNTEdit(this);
    VerifyEdit->setObjectName(QStringLiteral("VerifyEdit"));
    VerifyEdit->setGeometry(8, 76, 376, 22);
    OkBtn = new TTeSpeedButtonX(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->SetCaption(QStringLiteral("Ok"));
    OkBtn->SetFlat(false);
    OkBtn->SetDefault(true);
    OkBtn->setGeometry(224, 108, 75, 27);
    // Ok has a handler instead of a fixed modal result, so that a mismatch can keep the window
    // open.
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CancelBtn = new TTeSpeedButtonX(this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->SetCaption(QStringLiteral("Cancel"));
    CancelBtn->SetFlat(false);
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);
    CancelBtn->setGeometry(308, 108, 75, 27);
    CenterOnScreen(this);
    DoCreate();
}

TQueryForm::~TQueryForm()
{
    // The splash comes back once the prompt is gone.
    if (m_splashHidden && StartupForm)
        StartupForm->show();
}

void TQueryForm::SetPrompt(const QString& prompt)
{
    PromptLabel->setText(prompt);
    const int needed = qMax(PromptDesignHeight, PromptLabel->heightForWidth(PromptLabel->width()));
    // Measured against the label's present height: a text needing 20 pixels more moves the fields
    // and buttons down by 20 and makes the window 164 high instead of 144. A shorter prompt later
    // does not shrink it again.
    const int growth = needed - PromptLabel->height();
    if (growth <= 0)
        return;
    PromptLabel->resize(PromptLabel->width(), needed);
    for (QWidget* w : {static_cast<QWidget*>(Edit), static_cast<QWidget*>(VerifyLabel),
                       static_cast<QWidget*>(VerifyEdit), static_cast<QWidget*>(OkBtn),
                       static_cast<QWidget*>(CancelBtn)})
        w->move(w->x(), w->y() + growth);
    resize(width(), height() + growth);
}

void TQueryForm::OkBtnClick()
{
    // The comparison counts only while the second field is in use; QueryText hides it otherwise,
    // and its empty text would then block every non-empty entry.
    if (!VerifyEdit->isHidden() && VerifyEdit->text() != Edit->text()) {
        ThemedMessageBox(Msg("query_Password_mistmatch__try_again"), TMsgDlgType::mtError, mbOK);
        return;
    }
    SetModalResult(mrOk);
}

void TQueryForm::FormShow()
{
    if (StartupForm && StartupForm->isVisible()) {
        StartupForm->hide();
        m_splashHidden = true;
    }
    Edit->setFocus();
}

// value is the initial text and the result, and is left alone unless Ok is pressed. verify has no
// effect without password.
bool QueryText(const QString& caption, const QString& prompt, QString& value, bool password, bool verify)
{
    TQueryForm form;
    form.SetCaption(caption);
    form.SetPrompt(prompt);
    form.Edit->setText(value);
    const bool twice = password && verify;
    if (password)
        form.Edit->setEchoMode(QLineEdit::Password);
    form.VerifyEdit->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    form.VerifyEdit->clear();
    form.VerifyEdit->setVisible(twice);
    form.VerifyLabel->setVisible(twice);
    if (form.ShowModal() != mrOk)
        return false;
    // Taken as typed: not trimmed, and possibly empty.
    value = form.Edit->text();
    return true;
}
