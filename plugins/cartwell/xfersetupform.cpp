/*
 * Shows the stored settings in a dialog and hands them to Save on Ok. The constructor loads them
 * once, builds the fields and connects the buttons; OkButtonClick later gathers the fields into a
 * fresh TCartwellSettings. Cancel ends the dialog without calling Save.
 */
#include "plugins/cartwell/xfersetupform.h"

#include "plugins/cartwell/xfersettings.h"
#include "plugins/zirki/frameplacement.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TSetupForm::TSetupForm(const QString& localAddress, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Cartwel setup"));
    const TCartwellSettings s = TCartwellSettings::Load(localAddress);
    // The widgets below are made without a parent. Adding them to this grid, directly or through
    // the button row, makes them children of the dialog, which deletes them.
    auto* grid = new QGridLayout(this);
    auto* dirLabel = new QLabel(QStringLiteral("Default download path"));
    grid->addWidget(dirLabel, 0, 0, 1, 2);
    DownloadDir = new QLineEdit(s.DefaultDir);
    DownloadDir->setObjectName(QStringLiteral("DownloadDir"));
    grid->addWidget(DownloadDir, 1, 0);
    auto* dirButton = new QPushButton(QStringLiteral("..."));
    grid->addWidget(dirButton, 1, 1);
    AutoStartBox = new QCheckBox(QStringLiteral("Autostart downloads"));
    AutoStartBox->setChecked(s.AutoStart);
    grid->addWidget(AutoStartBox, 2, 0, 1, 2);
    OverwriteBox = new QCheckBox(QStringLiteral("Overwrite existing files"));
    OverwriteBox->setChecked(s.Overwrite);
    grid->addWidget(OverwriteBox, 3, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Self IP addr. ( leave empty for autodetect )")), 4, 0, 1, 2);
    // With no Host stored this shows localAddress, and Ok then passes on whatever the field shows
    // as the Host to store.
    IPEdit = new QLineEdit(s.Host);
    IPEdit->setObjectName(QStringLiteral("IPEdit"));
    grid->addWidget(IPEdit, 5, 0, 1, 2);
    auto* ok = new QPushButton(QStringLiteral("Ok"));
    QFont bold = ok->font();
    bold.setBold(true);
    ok->setFont(bold);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 6, 0, 1, 2);

    // Overwriting can be changed only while autostart is on. Disabling the box keeps its check
    // mark, which OkButtonClick still reads. The direct call sets the first state, as toggled
    // comes only with a change.
    const auto autoStartClick = [this] { OverwriteBox->setEnabled(AutoStartBox->isChecked()); };
    autoStartClick();
    connect(AutoStartBox, &QCheckBox::toggled, this, autoStartClick);
    connect(dirButton, &QPushButton::clicked, this, [this, dirLabel] {
        const QString dir = QFileDialog::getExistingDirectory(this, dirLabel->text(), DownloadDir->text());
        // An empty result means the choice was cancelled; the path in the field stays.
        if (!dir.isEmpty())
            DownloadDir->setText(dir);
    });
    connect(ok, &QPushButton::clicked, this, &TSetupForm::OkButtonClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSetupForm::OkButtonClick()
{
    // Save writes all four values, so each field must be filled here: one left out would go to
    // Save as its default.
    TCartwellSettings s;
    s.DefaultDir = DownloadDir->text();
    s.AutoStart = AutoStartBox->isChecked();
    s.Overwrite = OverwriteBox->isChecked();
    s.Host = IPEdit->text();
    s.Save();
    accept();
}

// show(), open() and exec() come through here, so the size is set before the base class shows the
// window, whichever is used.
void TSetupForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}
