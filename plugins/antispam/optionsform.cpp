/*
 * Builds the options dialog in code and moves values between its fields and a settings record that
 * the caller owns. Each showing runs showEvent, which calls FormShow to refill the fields from the
 * record, so edits dropped by Cancel do not come back. OK goes through OKButtonClick, which checks
 * both numbers before it changes the record, then runs the save callback and closes. The record is
 * held by reference and must outlive the dialog.
 */
#include "plugins/antispam/optionsform.h"

#include "plugins/antispam/advancededit.h"
#include "plugins/antispam/textutil.h"
#include "plugins/zirki/frameplacement.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace antispam {

namespace {

// Sets the object name, the key for findChild, and hands the pointer back with its own type, so a
// widget can be created, named and assigned in one expression.
template <class T> T* Named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// A box for whole numbers from 0 to OptionsNumberMax. The limits set here are the ones
// OKButtonClick relies on when it calls CheckRange.
TAdvancedEdit* NumberEdit(const char* name)
{
    auto* e = Named(new TAdvancedEdit, name);
    e->EditMode = TCharType::ctNumber;
    e->EditRangeEnabled = true;
    e->EditRangeStart = 0;
    e->EditRangeEnd = OptionsNumberMax;
    return e;
}

} // namespace

TOptionsForm::TOptionsForm(TAntiSpamSettings& settings, std::function<void()> save, QWidget* parent)
    : QDialog(parent, Qt::Tool), FSettings(settings), FSave(std::move(save))
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);

    PageControl = Named(new QTabWidget(this), "PageControl");

    // Widgets made here without a parent get one when a layout or the tab widget takes them in,
    // and are then deleted with the dialog.
    auto* mailPage = Named(new QWidget, "MailSheet");
    auto* mailGroup = Named(new QGroupBox(QStringLiteral("Mail")), "MailGroup");
    auto* mailForm = new QFormLayout(mailGroup);
    ReplyToEdit = Named(new QLineEdit, "ReplyToEdit");
    mailForm->addRow(QStringLiteral("Reply-To:"), ReplyToEdit);
    SignatureEdit = Named(new QLineEdit, "SignatureEdit");
    SigButton = Named(new QPushButton(QStringLiteral("...")), "SigButton");
    // Four dots are measured for a caption of three, plus 16 pixels, so the width follows the font
    // and leaves room around the text.
    SigButton->setFixedWidth(SigButton->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    auto* sigRow = new QHBoxLayout;
    sigRow->addWidget(SignatureEdit);
    sigRow->addWidget(SigButton);
    mailForm->addRow(QStringLiteral("Signature File:"), sigRow);
    RefreshEdit = NumberEdit("RefreshEdit");
    mailForm->addRow(QStringLiteral("Refresh Interval (Min):"), RefreshEdit);
    PeekSize = NumberEdit("PeekSize");
    mailForm->addRow(QStringLiteral("Maximum Message Body Download Size (Bytes):"), PeekSize);
    (new QVBoxLayout(mailPage))->addWidget(mailGroup);
    PageControl->addTab(mailPage, QStringLiteral("Mail"));

    auto* otherPage = Named(new QWidget, "OtherSheet");
    auto* otherGroup = Named(new QGroupBox(QStringLiteral("Other")), "OtherGroup");
    auto* otherForm = new QFormLayout(otherGroup);
    ClockSync = Named(new QCheckBox(QStringLiteral("Atomic Clock Sync, Daytime Server:")), "ClockSync");
    Daytimeserver = Named(new QLineEdit, "Daytimeserver");
    otherForm->addRow(ClockSync, Daytimeserver);
    MailClientEdit = Named(new QLineEdit, "MailClientEdit");
    otherForm->addRow(QStringLiteral("Mail Client:"), MailClientEdit);
    (new QVBoxLayout(otherPage))->addWidget(otherGroup);
    PageControl->addTab(otherPage, QStringLiteral("Other"));

    OKButton = Named(new QPushButton(QStringLiteral("&OK")), "OKButton");
    OKButton->setDefault(true);
    CancelButton = Named(new QPushButton(QStringLiteral("&Cancel")), "CancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);

    auto* top = new QVBoxLayout(this);
    top->addWidget(PageControl);
    top->addLayout(buttons);

    // OK is not wired straight to accept, because a number out of range must keep the dialog open.
    // Cancel goes to reject and leaves the record as it was.
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SigButton, &QPushButton::clicked, this, [this] { SigButtonClick(); });
}

void TOptionsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Text is read with fromLocal8Bit, the counterpart of toLocal8Bit in OKButtonClick; the two must
// change together or non-ASCII text is altered by a round trip.
void TOptionsForm::FormShow()
{
    // The first page has to be in front before ReplyToEdit, which lies on it, can take the focus
    // below.
    PageControl->setCurrentIndex(0);
    ReplyToEdit->setText(QString::fromLocal8Bit(FSettings.ReplyTo));
    SignatureEdit->setText(QString::fromLocal8Bit(FSettings.SignatureFile));
    RefreshEdit->setText(QString::number(FSettings.RefreshInterval));
    PeekSize->setText(QString::number(FSettings.MaxDownloadSize));
    ClockSync->setChecked(FSettings.ClockSync);
    Daytimeserver->setText(QString::fromLocal8Bit(FSettings.DaytimeServer));
    MailClientEdit->setText(QString::fromLocal8Bit(FSettings.MailClient));
    ReplyToEdit->selectAll();
    ReplyToEdit->setFocus(Qt::OtherFocusReason);
}

// Both checks come before the first assignment, so a refused number leaves the whole record
// untouched. The second box is not checked when the first fails, so one box complains at a time.
void TOptionsForm::OKButtonClick()
{
    // A number out of range is not taken; the box has named it.
    if (!RefreshEdit->CheckRange() || !PeekSize->CheckRange())
        return;
    FSettings.MaxDownloadSize = StrToIntLoose(PeekSize->text().toLatin1());
    FSettings.RefreshInterval = StrToIntLoose(RefreshEdit->text().toLatin1());
    // Texts are cut after the conversion to 8-bit, so the limits apply to the bytes that are
    // stored and not to the characters typed.
    FSettings.SignatureFile = CutText(SignatureEdit->text().toLocal8Bit(), LongTextField);
    FSettings.MailClient = CutText(MailClientEdit->text().toLocal8Bit(), LongTextField);
    FSettings.DaytimeServer = CutText(Daytimeserver->text().toLocal8Bit(), ShortTextField);
    FSettings.ReplyTo = CutText(ReplyToEdit->text().toLocal8Bit(), ShortTextField);
    FSettings.ClockSync = ClockSync->isChecked();
    // Runs once the record is complete, since the callback is what saves it; an empty callback is
    // allowed.
    if (FSave)
        FSave();
    accept();
}

// Changes the edit field only. The record gets the new name when OK is pressed, and a cancelled
// file dialog leaves the field alone.
void TOptionsForm::SigButtonClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SigOpenDialog"));
    const QString current = SignatureEdit->text();
    // Starts beside the present file: "/home/ann/sig.txt" opens "/home/ann". An empty field starts
    // in the home directory.
    dialog.setDirectory(current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SignatureEdit->setText(dialog.selectedFiles().constFirst());
}

// Both show and exec come through here, so the size is set whichever way the dialog is opened.
// Hiding skips that step.
void TOptionsForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}

} // namespace antispam
