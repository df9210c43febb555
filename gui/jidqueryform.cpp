/*
 * Runs a modal prompt around one text field: the caller's initial value, typing and the contact
 * menu all write to it, and the vCard button and the final result read it back through the same
 * "name <jid>" parser. The menu is filled anew each time it opens, and its entries carry indexes
 * into MenuJids, so menu and list have to be rebuilt together. QueryJid prepares a form on the
 * stack and copies a result out only after Ok.
 */
#include "gui/jidqueryform.h"

#include "account/account.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>

std::function<void(const QString& jid)> JidQueryShowVCard;

QString JidFromQueryText(const QString& text)
{
    const QString t = text.trimmed();
    // "Bob <b@x>" has 9 characters with "<" at 4, so 9 - 4 - 2 = 3 characters from position 5 give
    // "b@x". A final ">" without any "<" leaves the text whole.
    if (!t.isEmpty() && t.endsWith(u'>')) {
        const qsizetype open = t.lastIndexOf(u'<');
        if (open >= 0)
            return t.mid(open + 1, t.size() - open - 2);
    }
    return t;
}

TJidQueryForm::TJidQueryForm(QWidget* parent) : TXForm(parent)
{
    // A window of its own on the task bar.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Jid"));
    resize(330, 96);
    PromptLabel = new QLabel(this);
    PromptLabel->setObjectName(QStringLiteral("PromptLabel"));
    PromptLabel->setTextFormat(Qt::PlainText);
    PromptLabel->setGeometry(8, 8, 314, 17);
    JidEdit = new TTeTNTEdit(this);
    JidEdit->setObjectName(QStringLiteral("JidEdit"));
    JidEdit->setGeometry(8, 28, 254, 22);
    // Fires for setText as well as for typing, so a contact picked from the menu also enables the
    // buttons.
    QObject::connect(JidEdit, &QLineEdit::textChanged, this, [this] { JidEditChange(); });
    vCardButton = new TTeSpeedButtonX(this);
    vCardButton->setObjectName(QStringLiteral("vCardButton"));
    vCardButton->setGeometry(266, 27, 24, 24);
    vCardButton->OnClick = [this] { vCardButtonClick(); };
    UsersButton = new TTeSpeedButtonX(this);
    UsersButton->setObjectName(QStringLiteral("UsersButton"));
    UsersButton->setGeometry(296, 27, 24, 24);
    UsersMenu = new QMenu(this);
    UsersMenu->setObjectName(QStringLiteral("UsersMenu"));
    QObject::connect(UsersMenu, &QMenu::aboutToShow, this, [this] { UsersMenuPopup(); });
    UsersButton->SetDropDownMenu(UsersMenu);
    // The buttons work without the shared pictures; they just stay without an icon.
    if (ResModule) {
        vCardButton->SetImages(ResModule->Images);
        vCardButton->SetImageIndex(68);
        UsersButton->SetImages(ResModule->Images);
        UsersButton->SetImageIndex(0);
    }
    OkBtn = new TTeSpeedButtonX(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->SetCaption(QStringLiteral("Ok"));
    OkBtn->SetFlat(false);
    OkBtn->SetDefault(true);
    OkBtn->SetModalResult(mrOk);
    QFont bold = OkBtn->font();
    bold.setBold(true);
    OkBtn->setFont(bold);
    OkBtn->setGeometry(166, 62, 75, 25);
    CancelBtn = new TTeSpeedButtonX(this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->SetCaption(QStringLiteral("Cancel"));
    CancelBtn->SetFlat(false);
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);
    CancelBtn->setGeometry(247, 62, 75, 25);
    CenterOnScreen(this);
    DoCreate();
}

TJidQueryForm::~TJidQueryForm() = default;

void TJidQueryForm::FormCreate()
{
    MenuJids.clear();
}

void TJidQueryForm::FormShow()
{
    JidEdit->setFocus();
}

void TJidQueryForm::JidEditChange()
{
    const bool filled = !JidEdit->text().isEmpty();
    OkBtn->setEnabled(filled);
    vCardButton->setEnabled(filled);
}

void TJidQueryForm::vCardButtonClick()
{
    const QString jid = JidFromQueryText(JidEdit->text());
    // "Bob <>" enables the button but holds no JID, and calling an unset std::function would
    // throw, hence both tests.
    if (!jid.isEmpty() && JidQueryShowVCard)
        JidQueryShowVCard(jid);
}

void TJidQueryForm::UsersMenuPopup()
{
    UsersMenu->clear();
    MenuJids.clear();
    IContactDirectory& directory = Directory ? *Directory : Account();
    for (const TPickerGroup& group : directory.PickerGroups()) {
        QMenu* sub = UsersMenu->addMenu(group.Name);
        for (const TPickerContact& contact : group.Contacts) {
            const QString caption = contact.Caption;
            QAction* entry = sub->addAction(caption);
            if (ResModule && ResModule->Images && ResModule->Images->Valid(contact.ImageIndex))
                entry->setIcon(ResModule->Images->Icon(contact.ImageIndex));
            // Numbering runs on across the groups: after a first group of two contacts (tags 0 and
            // 1) the next group starts at 2. The tag must be taken before the append to match the
            // index.
            const int tag = int(MenuJids.size());
            MenuJids.append(contact.Jid);
            entry->setData(tag);
            QObject::connect(entry, &QAction::triggered, this,
                             [this, caption, tag] { UsersMenuItemClick(caption, tag); });
        }
        ThemeXPMenu(sub);
    }
    ThemeXPMenu(UsersMenu);
}

// Writes the pick as "caption <jid>", which JidFromQueryText can take apart again; as that
// searches for the last "<", a caption containing one does no harm.
void TJidQueryForm::UsersMenuItemClick(const QString& caption, int tag)
{
    if (tag < 0 || tag >= MenuJids.size())
        return;
    JidEdit->setText(caption + QStringLiteral(" <") + MenuJids.at(tag) + u'>');
    // The tags handed out so far are void from here on; the range test above turns them away until
    // the next opening refills the list.
    MenuJids.clear();
}

// jid is both the initial text and the result, and keeps its old value whenever false is returned.
bool QueryJid(const QString& caption, const QString& prompt, QString& jid)
{
    TJidQueryForm form;
    form.SetCaption(caption);
    form.PromptLabel->setText(prompt);
    form.JidEdit->setText(jid);
    form.JidEdit->setFocus();
    // Setting an empty text on an empty field emits no textChanged, so the buttons' initial state
    // has to be set by hand.
    form.JidEditChange();
    if (form.ShowModal() != mrOk)
        return false;
    const QString text = form.JidEdit->text().trimmed();
    // Spaces alone enable Ok, so an entry that is blank after trimming is treated like Cancel.
    if (text.isEmpty())
        return false;
    jid = JidFromQueryText(text);
    return true;
}
