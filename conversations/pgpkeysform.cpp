/*
 * Lets the user tick several keys to encrypt to, one list line per key. The form does not list the
 * ring when it shows: the caller runs ListKeys first, then CheckKey for keys to be ticked in
 * advance, shows the form and reads CheckedKeys. Line n belongs to record m_lineKeys[n] of the
 * lister's Keys, and ListKeys rebuilds both together. The OK button is enabled while at least one
 * line is ticked.
 */
#include "conversations/pgpkeysform.h"
#include "gui/guiutils.h"

#include "gui/te_controlsx.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>

using zirk::platform::PgpKey;

namespace {

constexpr int KeyIcon = 8;

}  // namespace

TPGPKeysForm::TPGPKeysForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("PGPKeysForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("PGP Keys"));
    setFixedSize(360, 240);

    KeyLabel = new QLabel(QStringLiteral("Select key(s) from list"), this);
    KeyLabel->setObjectName(QStringLiteral("KeyLabel"));
    KeyLabel->setGeometry(8, 8, 344, 16);
    KeysBox = new QListWidget(this);
    KeysBox->setObjectName(QStringLiteral("KeysBox"));
    // The highlighted row has no bearing on the result; only the check boxes count.
    KeysBox->setSelectionMode(QAbstractItemView::SingleSelection);
    KeysBox->setGeometry(8, 28, 344, 164);
    // A changed check state sends this signal, whether the user or CheckKey changed it.
    connect(KeysBox, &QListWidget::itemChanged, this, [this] { KeysBoxClick(); });
    HintLabel = new QLabel(this);
    HintLabel->setObjectName(QStringLiteral("HintLabel"));
    HintLabel->setWordWrap(true);
    HintLabel->setTextFormat(Qt::PlainText);
    HintLabel->hide();

    OkButton = new TTeSpeedButtonX(this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->SetCaption(QStringLiteral("Ok"));
    OkButton->SetFlat(false);
    QFont bold = OkButton->font();
    bold.setBold(true);
    OkButton->setFont(bold);
    OkButton->setGeometry(170, 202, 88, 28);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = new TTeSpeedButtonX(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetFlat(false);
    CancelButton->setGeometry(264, 202, 88, 28);
    CancelButton->OnClick = [this] { SetModalResult(mrCancel); };
    PGPGetKeyProps.Filter = zirk::platform::PgpKeyFilter::CanEncrypt;
    DoCreate();
}

void TPGPKeysForm::FormCreate()
{
    SetIconIndex(KeyIcon);
    FirstShow = true;
    // Over the window that asks for the key.
    CenterOverWindow(this);
}

void TPGPKeysForm::setVisible(bool visible)
{
    // The caller's caption is set by now.
    if (visible && !isVisible())
        PlacePicker(this, {KeyLabel, KeysBox}, {OkButton, CancelButton});
    TXForm::setVisible(visible);
}

// Leaves the list alone, so ticks set before the show are kept; only the button and the hint are
// brought up to date, once.
void TPGPKeysForm::FormShow()
{
    if (!FirstShow)
        return;
    FirstShow = false;
    KeysBoxClick();
    // Recipients whose keys cannot encrypt, or nothing at all: say why.
    QStringList lines;
    for (int i = 0; i < KeysBox->count(); ++i)
        lines << KeysBox->item(i)->text();
    // All owners go in, as PgpPickerHint itself drops those that have a line. The hint starts at
    // 198, below the list that ends at 28 + 164 = 192; 240 is the form height from the
    // constructor.
    PlacePickerHint(this, HintLabel, PgpPickerHint(PGPGetKeyProps.Filter, lines, KeyOwners), 198, 240,
                    {OkButton, CancelButton});
}

// Drops every tick, so calls of CheckKey have to come after it.
void TPGPKeysForm::ListKeys()
{
    PGPGetKeyProps.ListKeys();
    // Keeps itemChanged from running KeysBoxClick for lines still being built; the call at the end
    // does it once.
    const QSignalBlocker quiet(KeysBox);
    KeysBox->clear();
    m_lineKeys.clear();
    for (int i = 0; i < PGPGetKeyProps.Keys.size(); ++i) {
        const QString line = PgpKeyLine(PGPGetKeyProps.Keys.at(i));
        if (line.isEmpty())
            continue;
        // Given the list as its parent, the item is appended to it and owned by it.
        auto* item = new QListWidgetItem(line, KeysBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        m_lineKeys.push_back(i);
    }
    KeysBoxClick();
}

// Ticks every line whose record matches and unticks none, so calls for several ids add up. An id
// without a line changes nothing.
void TPGPKeysForm::CheckKey(const QByteArray& id)
{
    for (int line = 0; line < KeysBox->count(); ++line) {
        if (PGPGetKeyProps.Keys.at(m_lineKeys[size_t(line)]).Matches(id))
            KeysBox->item(line)->setCheckState(Qt::Checked);
    }
}

// Returns copies, which stay valid after the form is gone or the ring is listed anew.
QList<PgpKey> TPGPKeysForm::CheckedKeys() const
{
    QList<PgpKey> keys;
    for (int line = 0; line < KeysBox->count(); ++line) {
        if (KeysBox->item(line)->checkState() == Qt::Checked)
            keys.append(PGPGetKeyProps.Keys.at(m_lineKeys[size_t(line)]));
    }
    return keys;
}

void TPGPKeysForm::KeysBoxClick() { OkButton->setEnabled(!CheckedKeys().isEmpty()); }

void TPGPKeysForm::OkButtonClick()
{
    if (!CheckedKeys().isEmpty())
        SetModalResult(mrOk);
}

void TPGPKeysForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        SetModalResult(mrCancel);
        return;
    }
    // Enter has no handling of its own here, unlike in the single picker, and goes to the base
    // class.
    TXForm::keyPressEvent(e);
}
