/*
 * Lets the user choose a pair of code pages for a roster contact, or turn transcoding off.
 * ShowTranscoding creates the form, sets Jid and then calls LoadContact, which needs it.
 * OkButtonClick writes the two numbers to the roster item and sends the update, with 0 standing
 * for no transcoding. EntryOf and CodePageOfEntry convert between stored numbers and the entries
 * of the shared list, which are text such as "CP1251 WinCyrillic".
 */
#include "services/transcode.h"

#include "account/account.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace {

constexpr int FormIcon = 29;
// "CP1251 WinCyrillic"
constexpr int DefaultEntry = 21;

QComboBox* MakeCodePageBox(QWidget* parent, const char* name, int y)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    // Both boxes take the same list in the same order, so an index from EntryOf fits either one.
    box->addItems(TranscodeCodePages());
    // DefaultEntry is a position counted from 0, so adding or removing an entry ahead of CP1251
    // means changing it too.
    box->setCurrentIndex(DefaultEntry);
    box->setGeometry(8, y, 240, 22);
    return box;
}

QLabel* RowLabel(QWidget* parent, const char* name, const QString& text, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(8, y, 240, 17);
    return l;
}

// The entry for a stored number; -1 when none begins with it.
int EntryOf(int codePage)
{
    // The character after the prefix is checked as well: 125 gives "CP125", which "CP1250
    // WinLatin2" begins with, but a 0 follows instead of a space and the entry is refused. A
    // stored 0 finds nothing and gives -1.
    const QString prefix = QStringLiteral("CP") + QString::number(codePage);
    const QStringList& pages = TranscodeCodePages();
    for (int i = 0; i < pages.size(); ++i) {
        const QString& entry = pages[i];
        // The number ends at the first space.
        if (entry.startsWith(prefix) && (entry.size() == prefix.size() || entry[prefix.size()] == u' '))
            return i;
    }
    return -1;
}

}  // namespace

const QStringList& TranscodeCodePages()
{
    // Built on first use and kept for the whole run, so the returned reference stays valid. The
    // blanks at the end of some entries do not matter, as the number is read up to the first
    // space.
    static const QStringList pages = {
        QStringLiteral("CP437 DOSLatinUS"),     QStringLiteral("CP737 DOSGreek "),
        QStringLiteral("CP775 DOSBaltRim "),    QStringLiteral("CP850 DOSLatin1"),
        QStringLiteral("CP852 DOSLatin2"),      QStringLiteral("CP855 DOSCyrillic"),
        QStringLiteral("CP857 DOSTurkish "),    QStringLiteral("CP860 DOSPortuguese "),
        QStringLiteral("CP861 DOSIcelandic "),  QStringLiteral("CP862 DOSHebrew "),
        QStringLiteral("CP863 DOSCanadaF "),    QStringLiteral("CP864 DOSArabic "),
        QStringLiteral("CP865 DOSNordic "),     QStringLiteral("CP866 DOSCyrillicRussian"),
        QStringLiteral("CP869 DOSGreek2 "),     QStringLiteral("CP874 DOSThai"),
        QStringLiteral("CP932 Shift-JIS"),      QStringLiteral("CP936 GBK"),
        QStringLiteral("CP949 UnifiedHangul"),  QStringLiteral("CP950 Big5"),
        QStringLiteral("CP1250 WinLatin2"),     QStringLiteral("CP1251 WinCyrillic"),
        QStringLiteral("CP1252 WinLatin1"),     QStringLiteral("CP1253 WinGreek"),
        QStringLiteral("CP1254 WinTurkish"),    QStringLiteral("CP1255 WinHebrew "),
        QStringLiteral("CP1256 WinArabic"),     QStringLiteral("CP1257 WinBaltic"),
        QStringLiteral("CP1258 WinVietnamese"),
    };
    return pages;
}

// For "CP1251 WinCyrillic" the space is at 6, so four characters from position 2 are read, giving
// 1251. Without a space the rest of the entry is taken. Text that does not start with CP, or has
// no valid number there, gives 0.
int CodePageOfEntry(const QString& entry)
{
    if (!entry.startsWith(QStringLiteral("CP")))
        return 0;
    const int space = entry.indexOf(u' ');
    bool ok = false;
    const int value = entry.mid(2, space < 0 ? -1 : space - 2).toInt(&ok);
    return ok ? value : 0;
}

TTranscodeForm::TTranscodeForm(TZIRoster* roster, QWidget* parent) : TXForm(parent), m_roster(roster)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    setFixedSize(256, 178);
    UseTranscodingBox = new QCheckBox(QStringLiteral("Use transcoding"), this);
    UseTranscodingBox->setObjectName(QStringLiteral("UseTranscodingBox"));
    UseTranscodingBox->setGeometry(8, 8, 240, 20);
    // The clicked signal comes from the user and not from setChecked, which is why the code calls
    // UseTranscodingBoxClick itself after setting the box.
    connect(UseTranscodingBox, &QCheckBox::clicked, this, [this] { UseTranscodingBoxClick(); });
    SelfCodepageLabel = RowLabel(this, "SelfCodepageLabel", QStringLiteral("Transport code page"), 34);
    // The upper box, labelled as the transport code page, is ToBox and is stored through
    // SetCodePageTo; the lower one is FromBox. Keep the pairs together when moving rows.
    ToBox = MakeCodePageBox(this, "ToBox", 52);
    AlienCodepageLabel = RowLabel(this, "AlienCodepageLabel", QStringLiteral("Required code page"), 82);
    FromBox = MakeCodePageBox(this, "FromBox", 100);
    OkButton = MakeButton(this, "OkButton", QStringLiteral("Ok"));
    OkButton->setGeometry(82, 144, 80, 26);
    OkButton->SetDefault(true);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"));
    CancelButton->setGeometry(168, 144, 80, 26);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    SetCaption(QStringLiteral("Transcoding"));
    DoCreate();
    SetIconIndex(FormIcon);
    FromBox->setFocus();
    UseTranscodingBoxClick();
}

// Looked up on each call and not cached. The result can be null, which the callers check.
TZIRoster* TTranscodeForm::Roster() const
{
    if (m_roster)
        return m_roster;
    return Account().Roster();
}

void TTranscodeForm::LoadContact()
{
    TZIRoster* roster = Roster();
    const TZIRosterItem* item = roster ? roster->Find(Jid) : nullptr;
    const int from = item ? EntryOf(item->GetCodePageFrom()) : -1;
    const int to = item ? EntryOf(item->GetCodePageTo()) : -1;
    if (from >= 0)
        FromBox->setCurrentIndex(from);
    if (to >= 0)
        ToBox->setCurrentIndex(to);
    // Ticked only when both numbers are in the list. With 1251 stored as from and 0 as to, FromBox
    // shows CP1251, ToBox keeps its default and the box stays unticked.
    UseTranscodingBox->setChecked(from >= 0 && to >= 0);
    UseTranscodingBoxClick();
}

void TTranscodeForm::FormShow() { UseTranscodingBoxClick(); }

void TTranscodeForm::UseTranscodingBoxClick()
{
    const bool on = UseTranscodingBox->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(SelfCodepageLabel), static_cast<QWidget*>(ToBox),
                       static_cast<QWidget*>(AlienCodepageLabel), static_cast<QWidget*>(FromBox)})
        w->setEnabled(on);
}

void TTranscodeForm::ContactChanged(const QString&)
{
    TZIRoster* roster = Roster();
    // Once the contact is gone there is nothing left to write to, so the window closes.
    if (!roster || !roster->Find(Jid)) {
        close();
        return;
    }
    SetCaption(Account().DisplayName(Jid, true));
}

void TTranscodeForm::OkButtonClick()
{
    TZIRoster* roster = Roster();
    // Found anew at this point, since the contact may have left the roster while the window was
    // open; then nothing is written and the form just closes.
    if (TZIRosterItem* item = roster ? roster->Find(Jid) : nullptr) {
        const bool on = UseTranscodingBox->isChecked();
        // Zero for both makes the next LoadContact leave the box unticked, because no entry
        // matches it.
        item->SetCodePageFrom(on ? CodePageOfEntry(FromBox->currentText()) : 0);
        item->SetCodePageTo(on ? CodePageOfEntry(ToBox->currentText()) : 0);
        // Sent after both numbers are set, so that one update carries the pair.
        item->SendUpdate();
    }
    close();
}

TTranscodeForm* ShowTranscoding(const QString& jid, const QString& caption, TZIRoster* roster)
{
    auto* form = new TTranscodeForm(roster);
    form->Jid = jid;
    // Replaces the general caption given by the constructor, so it has to follow it. The form
    // deletes itself on closing, and the returned pointer is good until then.
    form->SetCaption(caption);
    form->LoadContact();
    form->show();
    return form;
}
