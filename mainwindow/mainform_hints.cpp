// The contact list's line hints, its keys and the quick search the keys
// open (mainwindow/contacthints.h, gui/hintwindow.h,
// services/quicksearch.h); the window's font and language hooks.
#include "mainwindow/mainform.h"

#include "conversations/msgrender.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "platform/richview.h"
#include "gui/guiutils.h"
#include "gui/hintwindow.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/contacthints.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreeview.h"
#include "services/quicksearch.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPointer>

namespace {

// The tree's keys and the hint window over its nodes. The hint window is
// this object's; only its own state is touched while the tree hides.
class TRosterEvents : public QObject
{
public:
    explicit TRosterEvents(TZIRKMainForm& form) : QObject(&form), m_form(form) {}
    ~TRosterEvents() override { delete m_hint.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress: {
            TContactTreeView* tree = m_form.Components().Roster;
            if (watched != tree)
                return false;
            HideHint();
            const auto* key = static_cast<QKeyEvent*>(e);
            return m_form.RosterKeyDown(key->key(), key->modifiers())
                   || m_form.RosterKeyPress(key->text(), key->modifiers());
        }
        case QEvent::ToolTip: {
            TContactTreeView* tree = m_form.Components().Roster;
            if (watched != tree->viewport())
                return false;
            const auto* help = static_cast<QHelpEvent*>(e);
            QString html;
            TRosterNode* node = tree->itemAt(help->pos());
            if (node && m_form.RosterShowLineHint(node, html)) {
                if (!m_hint) {
                    QPointer<TZIRKMainForm> form(&m_form);
                    m_hint = new THintForm([form](const QString& src) {
                        return form ? form->RosterHTMLImageNeeded(src) : QPixmap();
                    });
                }
                m_hint->ShowHint(html, help->globalPos() + QPoint(12, 16));
            } else {
                HideHint();
            }
            return true;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::Hide:
            HideHint();
            return false;
        default:
            return false;
        }
    }

private:
    void HideHint()
    {
        if (m_hint)
            m_hint->hide();
    }

    TZIRKMainForm& m_form;
    QPointer<THintForm> m_hint;
};

}  // namespace

void TZIRKMainForm::SetUpRosterEvents()
{
    auto* events = new TRosterEvents(*this);
    m_components.Roster->installEventFilter(events);
    m_components.Roster->viewport()->installEventFilter(events);
}

bool TZIRKMainForm::RosterShowLineHint(TRosterNode* node, QString& html)
{
    return TContactHints(m_contacts, m_contactView.HintPictures).RosterShowLineHint(node, html);
}

QPixmap TZIRKMainForm::RosterHTMLImageNeeded(const QString& src)
{
    return TContactHints(m_contacts, m_contactView.HintPictures).RosterHTMLImageNeeded(src);
}

bool TZIRKMainForm::RosterKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers != Qt::NoModifier && modifiers != Qt::KeypadModifier)
        return false;
    TContactTreeView* tree = m_components.Roster;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (tree->currentItem())
            DefaultAction(tree->currentItem());
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Delete:
        if (Online && !m_connection.Connecting && tree->currentItem()) {
            m_contactView.MenuJid = NodeJid(tree->currentItem());
            if (!m_contactView.MenuJid.isEmpty())
                if (QAction* remove = m_menus->Item("UserRemoveItem"))
                    remove->trigger();
        }
        return true;
    case Qt::Key_F5: {
        // A measure of the tree: 50 rebuilds, the time in days.
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 50; ++i)
            BuildRosterTree();
        const double days = double(clock.nsecsElapsed()) / 1e9 / 86400.0;
        ThemedMessageBox(QString::number(days, 'g', 15), TMsgDlgType::mtInformation, mbOK);
        return true;
    }
    default:
        return false;
    }
}

bool TZIRKMainForm::RosterKeyPress(const QString& text, Qt::KeyboardModifiers modifiers)
{
    // "+" and "-" expand and collapse in the tree; shortcuts are not typing.
    if (text.size() != 1 || text.at(0).unicode() < 33 || text == u"+" || text == u"-"
        || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // A key typed before the open pop-up has the focus goes on its text.
    if (TQuickSearchForm* open = FirstForm<TQuickSearchForm>(); open && open->isVisible()) {
        open->QuickSearchEdit->insert(text);
        open->activateWindow();
        open->QuickSearchEdit->setFocus();
        return true;
    }
    OpenQuickSearch(text);
    return true;
}

TQuickSearchForm* TZIRKMainForm::OpenQuickSearch(const QString& text)
{
    auto* search = new TQuickSearchForm(m_components.Roster, [](const QModelIndex& index) {
        const TRosterNode* record = TContactTreeModel::NodeAt(index);
        return TQuickSearchRow{record ? record->Data.Jid : QString(), record ? record->Text() : QString()};
    });
    search->SetPlace(QPoint(pos().x(), pos().y() + frameGeometry().height() / 2));
    {
        const QSignalBlocker quiet(search->QuickSearchEdit);
        search->QuickSearchEdit->setText(text);
    }
    search->show();
    // Active now, and again after any bring-to-front already posted.
    search->activateWindow();
    search->PostActivateForm();
    search->QuickSearchEdit->setFocus();
    if (IncrementalQuickSearch())
        search->FindMatch();
    search->QuickSearchEdit->deselect();
    search->QuickSearchEdit->setCursorPosition(int(text.size()));
    return search;
}

// ---- fonts and language ------------------------------------------------------------

void TZIRKMainForm::ApplyMessageStyles(zirk::platform::RVStyle& sheet) { ::ApplyMessageStyles(sheet); }

void TZIRKMainForm::ApplyFont()
{
    TCommonForm::ApplyFont();
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return;
    ApplyMessageStyles(zirk::platform::RVStyle::Shared());
    if (!m_components.StateButton)
        return;
    UpdateStatusButton();
    m_connection.SilentStartup = ZIRKOptions->Options->ReadBool("misc/silentstartup", false);
    m_contacts.Model().SetForceVCardNicks(ZIRKOptions->Options->ReadBool("misc/forcevcnicks", false));
    ApplyStatusIconSet();
    UpdateStatusButton();
}

void TZIRKMainForm::ApplyLanguage()
{
    TCommonForm::ApplyLanguage();
    if (!m_components.StateButton)
        return;
    if (Online && !m_connection.Connecting)
        ResendPresence();
    UpdateStatusButton();
}
