/*
 * Lets the user pick one key of the key ring, and holds the helpers shared with the multiple
 * picker: the line format, the hint text and its layout, and the placing of the window. Before the
 * form shows, PlacePicker settles its width and position; the first FormShow then lists the ring,
 * fills the combo box and selects the line of KeyOwner. Lines and key records are tied by
 * m_lineKeys, so FillKeyList has to run again after Keys is listed anew. A caller sets filter,
 * owner and caption before the first show and reads ChosenKey afterwards.
 */
#include "conversations/pgpkeyform.h"
#include "gui/guiutils.h"

#include "core/language.h"
#include "core/pgpservice.h"
#include "core/ziutil.h"
#include "gui/te_controlsx.h"
#include "gui/xform.h"
#include "plugins/zirki/frameplacement.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QEvent>
#include <QPointer>
#include <QScreen>

#include <algorithm>

using zirk::platform::PgpKey;

namespace {

constexpr int KeyIcon = 8;

}  // namespace

// Replaces the former list, so indexes and pointers into Keys go stale with this call.
void TPGPGetKeyProps::ListKeys() { Keys = PgpService().ListKeys(Filter); }

// The line is also what the pickers search for an owner's JID, so the user id has to stay in it
// unchanged. An RSA key with user id "Ann" and Size "2048" gives "Ann (RSA  - 2048)".
QString PgpKeyLine(const PgpKey& key)
{
    const char* kind = nullptr;
    switch (key.Algorithm) {
    case zirk::platform::PgpAlgoRsa:
        kind = " (RSA  - ";
        break;
    case zirk::platform::PgpAlgoRsaEncrypt:
        kind = " (RSA encrypt only - ";
        break;
    case zirk::platform::PgpAlgoRsaSign:
        kind = " (RSA sign only - ";
        break;
    case zirk::platform::PgpAlgoElgamal:
        kind = " (DH - ";
        break;
    case zirk::platform::PgpAlgoDsa:
        kind = " (DSS - ";
        break;
    case zirk::platform::PgpAlgoEcdh:
        kind = " (ECDH - ";
        break;
    case zirk::platform::PgpAlgoEcdsa:
        kind = " (ECDSA - ";
        break;
    case zirk::platform::PgpAlgoEddsa:
        kind = " (EdDSA - ";
        break;
    // The empty result makes the pickers leave the key out, which is why line numbers and record
    // indexes can differ.
    default:
        return QString();
    }
    return key.UserId + QLatin1String(kind) + QString::fromLatin1(key.Size) + u')';
}

// An owner counts as served once some line contains the JID, whatever the case of the letters. For
// the others the ring is listed again without a filter, and keys of theirs that cannot encrypt are
// named with their id. That answer comes before the message for an empty list, as it is the more
// exact one.
QString PgpPickerHint(zirk::platform::PgpKeyFilter filter, const QStringList& lines, const QStringList& owners)
{
    using zirk::platform::PgpKeyFilter;
    QStringList unusable;
    if (filter == PgpKeyFilter::CanEncrypt) {
        QList<PgpKey> all;
        bool listed = false;
        for (const QString& owner : owners) {
            const QString wanted = owner.trimmed().toLower();
            // A blank owner would be contained in every user id, and with an empty list every key
            // that cannot encrypt would be named.
            if (wanted.isEmpty())
                continue;
            const bool offered =
                std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.toLower().contains(wanted); });
            if (offered)
                continue;
            // Listed only when an owner without a line turns up, and then once for all owners.
            if (!listed) {
                all = PgpService().ListKeys(PgpKeyFilter::Any);
                listed = true;
            }
            for (const PgpKey& key : all) {
                if (!key.CanEncrypt && key.UserId.toLower().contains(wanted))
                    unusable << key.UserId + QStringLiteral(" (") + QString::fromLatin1(key.KeyId) + u')';
            }
        }
    }
    if (!unusable.isEmpty())
        return WideFormat(Msg("pgpkeyform_Key__s_cannot_encrypt"), {unusable.join(QStringLiteral(", "))});
    if (lines.isEmpty())
        return Msg(filter == PgpKeyFilter::CanSign ? "pgpkeyform_No_key_can_sign" : "pgpkeyform_No_key_can_encrypt");
    // Reached also when an owner has no key at all while the list holds other keys: that case gets
    // no hint.
    return QString();
}

// Can be called repeatedly: the hint's "shift" property remembers the height added last time, and
// the widgets move only by the difference. A text 32 high makes height 40, so they go down by 40;
// an empty text afterwards makes height 0 and shift -40, which brings them back.
void PlacePickerHint(QWidget* form, QLabel* hint, const QString& text, int top, int baseHeight,
                     std::initializer_list<QWidget*> below)
{
    // Leaves 8 on either side. The form has to have its final width by now, since the wrapping and
    // so the height depend on it.
    const int width = form->width() - 16;
    // The height the new text needs, not the old one.
    hint->setText(text);
    const int height = text.isEmpty() ? 0 : hint->heightForWidth(width) + 8;
    hint->setGeometry(8, top, width, qMax(0, height - 8));
    hint->setVisible(!text.isEmpty());
    const int shift = height - (hint->property("shift").toInt());
    hint->setProperty("shift", height);
    for (QWidget* w : below)
        w->move(w->x(), w->y() + shift);
    // Counted from the base height, not the present one, so that repeated calls do not add up.
    form->setFixedSize(form->width(), baseHeight + height);
}

namespace {

// Puts its window back over another whenever the window manager has put
// its frame elsewhere, until the window is active where it belongs (the
// window manager places a window before it gives it the focus).
class TKeepOverWindow : public QObject
{
public:
    // Being a child of the window it watches, the filter dies with it and m_window cannot dangle.
    // The object name is how PlacePicker finds an earlier filter.
    TKeepOverWindow(QWidget* window, const QWidget* over) : QObject(window), m_window(window), m_over(over)
    {
        setObjectName(QStringLiteral("KeepOverWindow"));
        window->installEventFilter(this);
    }

    // Only watches: every path returns false, so the window still gets its events. An activation
    // is remembered and then checked like a move or resize, since the window may become active
    // before or after it reaches its place.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != m_window)
            return false;
        if (e->type() == QEvent::WindowActivate)
            m_activated = true;
        else if (e->type() != QEvent::Move && e->type() != QEvent::Resize)
            return false;
        const QRect frame = m_window->frameGeometry();
        // Equal sizes mean that the window has no frame yet; a position worked out now would be
        // off by the frame's width and title bar.
        if (!m_window->isVisible() || frame.size() == m_window->size())
            return false;
        const QScreen* screen = m_window->screen();
        // Without a screen the room is empty, and the tests against it below are skipped.
        const QRect room = screen ? zirki::FrameRoom(m_window, screen->availableGeometry()) : QRect();
        // Over the asking window, yet wholly on the screen: a window at the
        // screen's edge gives a centred picker a frame edge off it.
        const bool offScreen = !room.isEmpty() && !room.contains(frame);
        if (m_over && m_over->isVisible() && (offScreen || !m_over->frameGeometry().contains(frame.center()))) {
            // With the asking window's centre at (500, 400) and a frame of 368 x 136, the place is
            // (316, 332), before it is fitted to the room.
            const QPoint centre = m_over->frameGeometry().center();
            QPoint place = centre - QPoint(frame.width() / 2, frame.height() / 2);
            if (!room.isEmpty())
                place = TXForm::OnScreenPosition(QRect(place, frame.size()), room);
            // A move brings another Move event back here, where the new place is checked in turn;
            // asking for the present place again would achieve nothing.
            if (place != frame.topLeft())
                m_window->move(place);
        } else if (m_activated) {
            // In place and active, or the asking window is gone or hidden: the work is done.
            // Deletion is deferred because the object is still running its own event filter.
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    // Becomes null when the asking window is destroyed first; the filter then stops moving the
    // picker.
    QPointer<const QWidget> m_over;
    bool m_activated = false;
};

}  // namespace

// The width comes first, as centring depends on it. A title that needs 400 on a form 360 wide
// gives grow 40: a list of width 344 becomes 384 and a button at 170 goes to 210. A second call
// finds the title fitting and adds nothing.
void PlacePicker(QWidget* form, std::initializer_list<QWidget*> stretch, std::initializer_list<QWidget*> right)
{
    const int grow = TitleBarWidth(form) - form->width();
    if (grow > 0) {
        form->setFixedSize(form->width() + grow, form->height());
        for (QWidget* w : stretch)
            w->resize(w->width() + grow, w->height());
        for (QWidget* w : right)
            w->move(w->x() + grow, w->y());
    }
    const QWidget* over = CenterOverWindow(form);
    if (!over)
        return;
    // The window manager may still centre a dialog on the screen, whatever
    // position it asked for: once it has framed the picker, the picker goes
    // back over its window.
    delete form->findChild<QObject*>(QStringLiteral("KeepOverWindow"), Qt::FindDirectChildrenOnly);
    // The form owns the new filter. The former one was deleted above, so that two filters never
    // pull the same window about.
    new TKeepOverWindow(form, over);
}

TPGPKeyForm::TPGPKeyForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("PGPKeyForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("PGP Keys"));
    setFixedSize(360, 104);

    KeyLabel = new QLabel(QStringLiteral("Select key from list"), this);
    KeyLabel->setObjectName(QStringLiteral("KeyLabel"));
    KeyLabel->setGeometry(8, 8, 344, 16);
    KeyBox = new QComboBox(this);
    KeyBox->setObjectName(QStringLiteral("KeyBox"));
    KeyBox->setEditable(false);
    KeyBox->setGeometry(8, 28, 344, 24);
    // This signal comes for changes by the user and by code alike, so the OK button follows both.
    connect(KeyBox, &QComboBox::currentIndexChanged, this, [this] { KeyBoxCloseUp(); });
    HintLabel = new QLabel(this);
    HintLabel->setObjectName(QStringLiteral("HintLabel"));
    HintLabel->setWordWrap(true);
    // User ids come out of keys and may contain markup; it is to show as typed.
    HintLabel->setTextFormat(Qt::PlainText);
    HintLabel->hide();

    OkButton = new TTeSpeedButtonX(this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->SetCaption(QStringLiteral("Ok"));
    OkButton->SetFlat(false);
    QFont bold = OkButton->font();
    bold.setBold(true);
    OkButton->setFont(bold);
    OkButton->setGeometry(170, 66, 88, 28);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = new TTeSpeedButtonX(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetFlat(false);
    CancelButton->setGeometry(264, 66, 88, 28);
    CancelButton->OnClick = [this] { SetModalResult(mrCancel); };
    // Replaces the lister's default, CanEncrypt. A caller that wants a key to encrypt to sets the
    // filter again before the form first shows.
    PGPGetKeyProps.Filter = zirk::platform::PgpKeyFilter::CanSign;
    DoCreate();
}

void TPGPKeyForm::FormCreate()
{
    SetIconIndex(KeyIcon);
    FirstShow = true;
    // Over the window that asks for the key.
    CenterOverWindow(this);
}

void TPGPKeyForm::setVisible(bool visible)
{
    // The caller's caption is set by now.
    if (visible && !isVisible())
        PlacePicker(this, {KeyLabel, KeyBox}, {OkButton, CancelButton});
    TXForm::setVisible(visible);
}

// The list is filled at the first show only; showing the form again keeps the lines and the
// selection.
void TPGPKeyForm::FormShow()
{
    if (!FirstShow)
        return;
    FirstShow = false;
    PGPGetKeyProps.ListKeys();
    FillKeyList();
    // An empty owner is contained in every line, so the first line is selected then.
    const QString owner = KeyOwner.toLower();
    int selected = -1;
    for (int i = 0; i < KeyBox->count(); ++i) {
        if (KeyBox->itemText(i).toLower().contains(owner)) {
            selected = i;
            break;
        }
    }
    KeyBox->setCurrentIndex(selected);
    // When no line matched, the index stays at -1 and Qt sends no change signal, so the OK button
    // has to be brought up to date by hand.
    KeyBoxCloseUp();
    // A key for the owner that is left out, or nothing at all: say why.
    QStringList lines;
    for (int i = 0; i < KeyBox->count(); ++i)
        lines << KeyBox->itemText(i);
    // The owner is passed on only when no line matched; otherwise the hint can speak of nothing
    // but an empty list.
    const QStringList owners = selected < 0 && !KeyOwner.isEmpty() ? QStringList{KeyOwner} : QStringList();
    // The hint starts at 58, below the box that ends at 28 + 24 = 52; 104 is the form height set
    // in the constructor. A change of the layout there has to be repeated here.
    PlacePickerHint(this, HintLabel, PgpPickerHint(PGPGetKeyProps.Filter, lines, owners), 58, 104,
                    {OkButton, CancelButton});
}

void TPGPKeyForm::FillKeyList()
{
    // Silences the passing selections while the box is refilled; the caller has to run
    // KeyBoxCloseUp afterwards.
    const QSignalBlocker quiet(KeyBox);
    KeyBox->clear();
    m_lineKeys.clear();
    for (int i = 0; i < PGPGetKeyProps.Keys.size(); ++i) {
        const QString line = PgpKeyLine(PGPGetKeyProps.Keys.at(i));
        if (line.isEmpty())
            continue;
        KeyBox->addItem(line);
        m_lineKeys.push_back(i);
    }
    // Qt makes the first item added to an empty box current; undoing that keeps a key from being
    // chosen unasked.
    KeyBox->setCurrentIndex(-1);
}

void TPGPKeyForm::KeyBoxCloseUp() { OkButton->setEnabled(KeyBox->currentIndex() >= 0); }

void TPGPKeyForm::OkButtonClick()
{
    // Checked here too, since the method is public and can be called without the button.
    if (KeyBox->currentIndex() >= 0)
        SetModalResult(mrOk);
}

// The pointer leads into PGPGetKeyProps.Keys. It holds while the form lives and the ring is not
// listed again; copy the record to keep it longer.
const PgpKey* TPGPKeyForm::ChosenKey() const
{
    const int line = KeyBox->currentIndex();
    if (line < 0 || line >= int(m_lineKeys.size()))
        return nullptr;
    return &PGPGetKeyProps.Keys.at(m_lineKeys[size_t(line)]);
}

void TPGPKeyForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        SetModalResult(mrCancel);
        return;
    }
    // While OK is disabled, Enter is left to the base class like any other key.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OkButton->isEnabled()) {
        OkButtonClick();
        return;
    }
    TXForm::keyPressEvent(e);
}
