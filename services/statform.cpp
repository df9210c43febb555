/*
 * Drives a statistics query and turns its callbacks into window state. ShowStatistics finds or
 * creates a form and Query hands jid and node to m_query. From there the callbacks lead: a request
 * puts up a wait window, values fill the list and show the form, and an error reports and closes
 * it. The form keeps no copy of jid and node, so Jid() and Node() read them back from the query.
 */
#include "services/statform.h"

#include "account/account.h"
#include "core/zisession.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/rowbutton.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 151;
constexpr int RefreshPicture = 91;

// The buttons of the window's row, all of one size unless a caption needs
// more.
const TRowButtonSize RowButton{QSize(95, 28), true, true};

}  // namespace

TStatForm::TStatForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    resize(598, 371);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout();
    RxGIFAnimator1 = MakeLogoStrip(this);
    middle->addWidget(RxGIFAnimator1);
    ResultsList = new QTreeWidget(this);
    ResultsList->setObjectName(QStringLiteral("ResultsList"));
    ResultsList->setRootIsDecorated(false);
    ResultsList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Units"), QStringLiteral("Value")});
    middle->addWidget(ResultsList, 1);
    column->addLayout(middle, 1);
    auto* buttons = new QHBoxLayout();
    RefreshButton = MakeRowButton(this, "RefreshButton", QStringLiteral("Refresh"), RowButton, RefreshPicture);
    RefreshButton->OnClick = [this] { RefreshButtonClick(); };
    CloseButton = MakeRowButton(this, "CloseButton", QStringLiteral("Close"), RowButton, Pic::Error);
    CloseButton->SetCancel(true);
    CloseButton->OnClick = [this] { CloseButtonClick(); };
    buttons->addWidget(RefreshButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    column->addLayout(buttons);
    DoCreate();
    SetIconIndex(FormIcon);

    // m_mainSession is set when the caller passed no session and the account has one; the
    // destructor depends on it. With no session at all m_query stays null, Query does nothing and
    // Jid() is empty.
    if (!session) {
        session = Account().ProtocolSession();
        m_mainSession = session != nullptr;
    }
    if (session) {
        // The callbacks capture this bare, which works because the form owns the query and
        // destroys it in its own destructor.
        m_query = std::make_unique<TStatQuery>(*session);
        m_query->OnRequest = [this](const QString&) { Wait(); };
        m_query->OnValues = [this](const std::vector<TStatRow>& rows) { ShowValues(rows); };
        m_query->OnError = [this](const QString& text) { Failed(text); };
    }
}

// Forget has to come before the reset, while the query still exists.
TStatForm::~TStatForm()
{
    // The wait window goes with its request.
    if (m_query && m_mainSession && !Account().ProtocolSession())
        m_query->Forget();
    m_query.reset();
    StopWaiting();
}

void TStatForm::Wait()
{
    // A new request may start while the window of the previous one is still up, so that one goes
    // first.
    StopWaiting();
    auto* wait = new TWaitForm();
    QPointer<TStatForm> self(this);
    wait->OnCancel = [self](TWaitForm*) {
        if (!self)
            return;
        // Cleared before closing, so that StopWaiting does not detach and release the wait window
        // whose cancel is running.
        self->m_wait = nullptr;
        if (self->m_query)
            self->m_query->Cancel();
        self->close();
    };
    m_wait = wait;
    wait->show();
}

void TStatForm::StopWaiting()
{
    if (m_wait) {
        m_wait->Detach();
        m_wait->Release();
    }
    m_wait = nullptr;
}

void TStatForm::Query(const QString& jid, const QString& node)
{
    if (m_query)
        m_query->Query(jid, node);
}

void TStatForm::RefreshButtonClick()
{
    hide();
    // Jid() and Node() return copies, so the query can overwrite its own fields while reading
    // these arguments.
    Query(Jid(), Node());
}

void TStatForm::ShowValues(const std::vector<TStatRow>& rows)
{
    StopWaiting();
    ResultsList->clear();
    // The list owns its items: the constructor adds them, and clear() deletes them on the next
    // refresh.
    for (const TStatRow& row : rows)
        new QTreeWidgetItem(ResultsList, {row.Name, row.Units, row.Value});
    const QString name = Account().DisplayName(Jid(), false);
    SetCaption(QStringLiteral("Statistics gathering - ") + name);
    show();
}

void TStatForm::Failed(const QString& text)
{
    StopWaiting();
    ThemedNotice(QStringLiteral("statistics/error"), text, TMsgDlgType::mtError);
    close();
}

TStatForm* ShowStatistics(const QString& jid, const QString& node, IZISession* session)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* open = qobject_cast<TStatForm*>(form);
        if (!open || open->Jid() != jid || open->Node() != node)
            continue;
        // A hidden one is still waiting (a closed one is on its way out).
        if (open->isVisible()) {
            open->raise();
            return open;
        }
        // A match that is neither visible nor waiting is passed over, and the search goes on to a
        // new form.
        if (open->Waiting())
            return open;
    }
    auto* form = new TStatForm(session);
    form->Query(jid, node);
    return form;
}
