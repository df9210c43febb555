/*
 * Finds a contact in the tree by the beginning of its name or JID. A text change reaches FindMatch
 * through QuickSearchEditChange if the account option allows it; Enter searches in either case.
 * FindMatch flattens the unhidden part of the tree into rows, lets QuickSearchMatch pick a
 * position and selects the node at that position. The window deletes itself on close, which Esc,
 * Enter or the loss of activation brings about.
 */
#include "services/quicksearch.h"

#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/te_tntcontrols.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QTreeView>

// Rows with an empty Jid are passed over in both modes. The test is for a prefix: typed "AN"
// becomes "an" and by name finds "Anna", but not "Joanna".
int QuickSearchMatch(const QList<TQuickSearchRow>& rows, const QString& typed, bool byJid)
{
    const QString pattern = typed.toLower();
    if (pattern.isEmpty())
        return -1;
    for (int i = 0; i < rows.size(); ++i) {
        const TQuickSearchRow& row = rows.at(i);
        if (row.Jid.isEmpty())
            continue;
        if (byJid ? row.Jid.startsWith(pattern) : row.Text.toLower().startsWith(pattern))
            return i;
    }
    return -1;
}

bool IncrementalQuickSearch()
{
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return true;
    return ZIRKOptions->Options->ReadBool("roster/incsearch", true);
}

TQuickSearchForm::TQuickSearchForm(QTreeView* roster, TRowReader readRow)
    : TXForm(nullptr), m_roster(roster), m_readRow(std::move(readRow))
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    SetCaption(QStringLiteral("Quick search"));
    resize(200, 64);

    QuickSearchEdit = new TTeTNTEdit(this);
    QuickSearchEdit->setObjectName(QStringLiteral("QuickSearchEdit"));
    QuickSearchEdit->setGeometry(4, 4, 192, 24);
    QuickSearchEdit->installEventFilter(this);
    connect(QuickSearchEdit, &QLineEdit::textChanged, this, [this] { QuickSearchEditChange(); });

    ByJidBox = new QCheckBox(QStringLiteral("By JID"), this);
    ByJidBox->setObjectName(QStringLiteral("ByJidBox"));
    ByJidBox->setGeometry(4, 34, 192, 24);
    // Without focus of its own the box leaves the keyboard to the edit, whose event filter handles
    // Esc and Enter.
    ByJidBox->setFocusPolicy(Qt::NoFocus);

    // The placement storage keeps the box's state between runs.
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    FormStorage->OnSavePlacement = [this] {
        FormStorage->WriteInteger(QStringLiteral("ByJidBox.Checked"), ByJidBox->isChecked() ? 1 : 0);
    };
    // Moves to the place from SetPlace once more, in case the restore runs after that call.
    FormStorage->OnRestorePlacement = [this] {
        ByJidBox->setChecked(FormStorage->ReadInteger(QStringLiteral("ByJidBox.Checked"), 0) != 0);
        if (m_placed)
            move(m_place);
    };
    DoCreate();
}

void TQuickSearchForm::SetPlace(const QPoint& pos)
{
    m_place = pos;
    m_placed = true;
    move(pos);
}

void TQuickSearchForm::FindMatch()
{
    if (!m_roster)
        return;
    // Tree order, collapsed groups included; what the view hides is left.
    const QAbstractItemModel* model = m_roster->model();
    // Both lists grow in step, so a position in rows is also the position of its node.
    QList<TQuickSearchRow> rows;
    QList<QModelIndex> nodes;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            // This also leaves out everything below a hidden row, because the walk into the
            // children comes last.
            if (m_roster->isRowHidden(row, parent))
                continue;
            const QModelIndex node = model->index(row, 0, parent);
            rows.append(m_readRow ? m_readRow(node) : TQuickSearchRow{QString(), node.data().toString()});
            nodes.append(node);
            walk(node);
        }
    };
    if (model)
        walk(QModelIndex());
    // The box is read only here: ticking it starts no search, the next edit or Enter applies it.
    const int found = QuickSearchMatch(rows, QuickSearchEdit->text(), ByJidBox->isChecked());
    if (found < 0)
        return;
    const QModelIndex node = nodes.at(found);
    if (node.parent().isValid())
        m_roster->expand(node.parent());
    m_roster->setCurrentIndex(node);
    m_roster->scrollTo(node);
    m_roster->viewport()->update();
}

void TQuickSearchForm::QuickSearchEditChange()
{
    if (IncrementalQuickSearch())
        FindMatch();
}

// Delete-on-close destroys the object later, from the event loop, so the event filter can still
// return through it.
bool TQuickSearchForm::QuickSearchEditKeyPress(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        FindMatch();
        close();
        return true;
    default:
        return false;
    }
}

bool TQuickSearchForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == QuickSearchEdit && e->type() == QEvent::KeyPress)
        return QuickSearchEditKeyPress(static_cast<QKeyEvent*>(e)->key());
    return TXForm::eventFilter(watched, e);
}

// The close is queued so that this event is finished first; the isVisible test spares a window
// that is already hidden.
void TQuickSearchForm::changeEvent(QEvent* e)
{
    TXForm::changeEvent(e);
    // Losing the focus closes the pop-up.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}
