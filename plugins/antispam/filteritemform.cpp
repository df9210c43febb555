/*
 * Builds the dialog in code and leaves the result in its public controls: the buttons only accept
 * or reject, and the caller reads header and value from HeaderList and ValueEdit. Every control is
 * a child of the dialog, which deletes it. The same instance can be shown repeatedly, as each
 * showing resets the header and prepares the value for overwriting.
 */
#include "plugins/antispam/filteritemform.h"

#include "plugins/zirki/frameplacement.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace antispam {

TFilterItemForm::TFilterItemForm(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("FilterItemForm"));
    setWindowTitle(QStringLiteral("Filter"));
    auto* layout = new QVBoxLayout(this);
    auto* headerLabel = new QLabel(QStringLiteral("&Header (select or type in the message header):"), this);
    HeaderList = new QComboBox(this);
    HeaderList->setObjectName(QStringLiteral("HeaderList"));
    HeaderList->setEditable(true);
    HeaderList->addItems({QStringLiteral("From:"), QStringLiteral("Subject:")});
    // The buddy makes the label's & shortcut move the focus to the list.
    headerLabel->setBuddy(HeaderList);
    headerLabel->setWordWrap(true);
    auto* valueLabel = new QLabel(QStringLiteral("&Value (type in the text to be found in the header):"), this);
    ValueEdit = new QLineEdit(this);
    ValueEdit->setObjectName(QStringLiteral("ValueEdit"));
    valueLabel->setBuddy(ValueEdit);
    valueLabel->setWordWrap(true);
    AddButton = new QPushButton(QStringLiteral("&Add"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    // Enter in the value field triggers this button.
    AddButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(AddButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(headerLabel);
    layout->addWidget(HeaderList);
    layout->addWidget(valueLabel);
    layout->addWidget(ValueEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(AddButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
}

// Each showing starts at "From:" again. The value typed last time is kept but selected, so typing
// replaces it and leaving it alone reuses it.
void TFilterItemForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    HeaderList->setCurrentIndex(0);
    ValueEdit->selectAll();
    ValueEdit->setFocus();
}

// Overridden because show() and exec() both pass through here, so the size is settled before the
// window appears.
void TFilterItemForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}

} // namespace antispam
