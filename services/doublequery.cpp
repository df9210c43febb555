/*
 * Asks for two texts in one modal dialog. QueryTwoValues builds the dialog on the stack, fills the
 * edits with the caller's current values, blocks in exec() and copies the edits back only after
 * Ok. The size is settled in setVisible, which exec() reaches when it shows the window.
 */
#include "services/doublequery.h"

#include "gui/guiutils.h"
#include "plugins/zirki/frameplacement.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TDoubleQueryForm::TDoubleQueryForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DoubleQueryForm"));
    setWindowFlags(Qt::Tool);
    auto* grid = new QGridLayout(this);
    PromptLabel1 = new QLabel(this);
    PromptLabel1->setObjectName(QStringLiteral("PromptLabel1"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    PromptLabel2 = new QLabel(this);
    PromptLabel2->setObjectName(QStringLiteral("PromptLabel2"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    grid->addWidget(PromptLabel1, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(PromptLabel2, 1, 0);
    grid->addWidget(Edit2, 1, 1);
    auto* buttons = new QHBoxLayout;
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    // Enter in either edit confirms the dialog.
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    Edit1->setFocus();
    // In the middle of the screen with the size its layout gives it, its
    // frame centred once the window manager has framed it.
    CenterOnScreen(this);
}

// value1 and value2 are both input and output: they prefill the edits, and Cancel, Escape or
// closing the window leaves them as they were. With "a" passed in and "b" typed, Cancel keeps "a"
// and Ok gives "b"; texts are returned as typed, empty ones included.
bool QueryTwoValues(const QString& caption, const QString& prompt1, const QString& prompt2, QString& value1,
                    QString& value2)
{
    TDoubleQueryForm dialog;
    dialog.setWindowTitle(caption);
    dialog.PromptLabel1->setText(prompt1);
    dialog.PromptLabel2->setText(prompt2);
    dialog.Edit1->setText(value1);
    dialog.Edit2->setText(value2);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value1 = dialog.Edit1->text();
    value2 = dialog.Edit2->text();
    return true;
}

// Overridden because show() and exec() both end in this virtual call, so one place covers both.
void TDoubleQueryForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}
