/*
 * Builds a small dialog around one key-combination field, with Ok and Cancel ending it through
 * accept() and reject(). Nothing here checks the combination, so Ok accepts whatever the field
 * holds and leaves it there for the caller.
 */
#include "services/hotkeyedit.h"

#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "plugins/zirki/frameplacement.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

THotKeyEditForm::THotKeyEditForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THotKeyEditForm"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Hot key"));
    auto* layout = new QVBoxLayout(this);
    HotKey = new TTeHotKey(this);
    HotKey->setObjectName(QStringLiteral("HotKey"));
    layout->addWidget(HotKey);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkBtn = MakeButton(this, "OkBtn", QStringLiteral("Ok"));
    OkBtn->SetDefault(true);
    OkBtn->setMinimumSize(80, 24);
    // The buttons only set the dialog's result; the combination stays in HotKey either way.
    OkBtn->OnClick = [this] { accept(); };
    CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Cancel"));
    CancelBtn->SetCancel(true);
    CancelBtn->setMinimumSize(80, 24);
    CancelBtn->OnClick = [this] { reject(); };
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    resize(240, 80);
    CenterOnScreen(this);
}

void THotKeyEditForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    // Needed for hiding as well as showing: it is also what ends a running exec() loop when the
    // dialog goes away.
    QDialog::setVisible(visible);
}
