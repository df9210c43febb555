/*
 * Asks one entity for its identities and features and lists both, marking the features that the
 * client can act on. The constructor ties a TDiscoInfoQuery to a session; Query sends the request
 * and locks the lists, and the answer comes back through ShowInfo, which fills and unlocks them,
 * or Failed, which closes the window. A double click maps the row's text back to a known feature
 * number and runs the callable that FeatureAction builds for it. ShowDiscoInfo reuses a visible
 * window for the same address and node.
 */
#include "services/discoform.h"

#include "account/account.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zisession.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "services/browser.h"
#include "services/statform.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QTreeWidget* MakeColumnList(QWidget* parent, const char* name, const QStringList& columns)
{
    auto* view = new QTreeWidget(parent);
    view->setObjectName(QLatin1String(name));
    view->setRootIsDecorated(false);
    view->setColumnCount(int(std::max<qsizetype>(columns.size(), 1)));
    if (columns.isEmpty())
        view->setHeaderHidden(true);
    else
        view->setHeaderLabels(columns);
    view->setSortingEnabled(false);
    return view;
}

}  // namespace

// The window deletes itself when closed, so a pointer to it must not be kept past that point.
TDiscoForm::TDiscoForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(480, 386);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    IdentitiesLabel = new QLabel(QStringLiteral("Identities"), this);
    IdentitiesLabel->setObjectName(QStringLiteral("IdentitiesLabel"));
    top->addWidget(IdentitiesLabel, 1);
    GIFAnimator = new QLabel(this);
    GIFAnimator->setObjectName(QStringLiteral("GIFAnimator"));
    GIFAnimator->setFixedSize(38, 30);
    top->addWidget(GIFAnimator);
    column->addLayout(top);
    IdentitiesView = MakeColumnList(this, "IdentitiesView",
                                    {QStringLiteral("Category"), QStringLiteral("Type"), QStringLiteral("Name")});
    column->addWidget(IdentitiesView, 1);
    FeaturesLabel = new QLabel(QStringLiteral("Features"), this);
    FeaturesLabel->setObjectName(QStringLiteral("FeaturesLabel"));
    column->addWidget(FeaturesLabel);
    FeaturesView = MakeColumnList(this, "FeaturesView", {});
    column->addWidget(FeaturesView, 2);
    connect(FeaturesView, &QTreeWidget::itemDoubleClicked, this, [this] { FeaturesViewDblClick(); });
    CloseButton = new TTeSpeedButtonX(this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->SetCaption(QStringLiteral("Close"));
    CloseButton->SetFlat(false);
    CloseButton->SetImages(ResModule ? ResModule->Images : nullptr);
    CloseButton->SetImageIndex(Pic::Error);
    CloseButton->SetDefault(true);
    CloseButton->SetCancel(true);
    QFont bold = CloseButton->font();
    bold.setBold(true);
    CloseButton->setFont(bold);
    CloseButton->setFixedSize(95, 28);
    CloseButton->OnClick = [this] { CloseButtonClick(); };
    column->addWidget(CloseButton, 0, Qt::AlignRight);
    DoCreate();
    SetIconIndex(Pic::Discovery);

    // Without a session given, the main one is used and m_mainSession notes it for the destructor.
    // If there is none either, m_query stays null, and Jid() and Node() answer with empty strings.
    if (!session) {
        session = Account().ProtocolSession();
        m_mainSession = true;
    }
    m_session = session;
    if (session) {
        m_query = std::make_unique<TDiscoInfoQuery>(*session);
        m_query->OnInfo = [this](const TDiscoInfo& info) { ShowInfo(info); };
        m_query->OnError = [this](const QString& text) { Failed(text); };
        // An empty text makes Failed close the window without a notice.
        m_query->OnUnexpected = [this] { Failed(QString()); };
    }
}

// The query was built on a reference to the main session. When the account by now has another
// session or none, Forget() is called before the query is destroyed; the test compares pointers
// only and does not touch the old session.
TDiscoForm::~TDiscoForm()
{
    if (m_query && m_mainSession && Account().ProtocolSession() != m_session)
        m_query->Forget();
}

void TDiscoForm::Query(const QString& jid, const QString& node)
{
    // One request at a time: a second call while an answer is due is ignored, so the caption keeps
    // matching the request under way.
    if (!m_query || m_query->Querying())
        return;
    m_query->Query(jid, node);
    QString caption = Msg("Discovery_Discovery") + QStringLiteral(" - ") + jid;
    if (!node.isEmpty())
        caption += QStringLiteral(" (") + node + u')';
    SetCaption(caption);
    GIFAnimator->setText(QStringLiteral("..."));
    IdentitiesView->setEnabled(false);
    FeaturesView->setEnabled(false);
    show();
}

void TDiscoForm::ShowInfo(const TDiscoInfo& info)
{
    GIFAnimator->clear();
    IdentitiesView->clear();
    FeaturesView->clear();
    for (const TDiscoIdentity& identity : info.Identities)
        new QTreeWidgetItem(IdentitiesView, {identity.Category, identity.Type, identity.Name});
    for (const QString& feature : info.Features) {
        auto* row = new QTreeWidgetItem(FeaturesView, {feature});
        const int known = KnownFeatureIndex(feature);
        // Features the client does not know stay as plain enabled rows; a double click on them
        // finds no action.
        if (known < 0)
            continue;
        QFont bold = row->font(0);
        bold.setBold(true);
        row->setFont(0, bold);
        if (ResModule && ResModule->Images)
            row->setIcon(0, ResModule->Images->Icon(KnownFeatures[known].Picture));
        // A tool that is not there yet cannot be opened.
        if (known == DiscoInfoFeatureRow || !FeatureAction(known, Jid(), Node()))
            row->setDisabled(true);
    }
    IdentitiesView->setEnabled(true);
    FeaturesView->setEnabled(true);
}

void TDiscoForm::Failed(const QString& error)
{
    GIFAnimator->clear();
    if (!error.isEmpty()) {
        // Not from inside the stanza's dispatch.
        ThemedNotice(QStringLiteral("disco/error"), error, TMsgDlgType::mtError);
    }
    // WA_DeleteOnClose deletes through deleteLater, so the query whose handler is running here
    // outlives this call.
    close();
}

// Returns the action without running it, so ShowInfo can take an empty result as the sign to
// disable a row. The callables hold copies of the address, node, session pointer or opener, not
// the form, so they do not depend on the window staying open.
std::function<void()> TDiscoForm::FeatureAction(int row, const QString& jid, const QString& node) const
{
    if (row == 13)
        return [jid, node, session = m_session] { ShowStatistics(jid, node, session); };
    // Into the entity's items, in a new browser.
    if (row == 10)
        return [jid, node, session = m_session] { OpenBrowserNode(jid, node, session); };
    const TWindowOpeners& w = Account().Openers();
    // Wraps an opener with copies of its arguments, or yields an empty function when the opener is
    // unset; that emptiness is what the callers test.
    const auto call = [](const auto& fn, auto... args) -> std::function<void()> {
        if (!fn)
            return {};
        return [fn, args...] { fn(args...); };
    };
    switch (row) {
    case 0: return call(w.StartRegistration, jid, jid);
    case 1: return call(w.StartSearch, jid, jid);
    case 2:
    case 3: return call(w.ShowJoinDialog, JidHost(jid), JidUser(jid));
    case 4: return call(w.StartAddThroughGateway, jid, jid);
    case 5: return call(w.ShowVCard, jid);
    case 6: return call(w.RequestTime, jid);
    case 7: return call(w.RequestVersion, jid);
    case 8: return call(w.OpenBrowser, jid);
    case 11: return call(w.ConfigureService, jid);
    case 12: return call(w.RequestLastActivity, jid);
    default: return {};
    }
}

void TDiscoForm::FeaturesViewDblClick()
{
    QTreeWidgetItem* row = FeaturesView->currentItem();
    if (!row || row->isDisabled())
        return;
    // The row's text must stay the feature string as received, since it is the only link back to
    // the known feature.
    const int known = KnownFeatureIndex(row->text(0));
    // Built anew from the openers as they are now, so one withdrawn since the list was filled
    // gives no action and the window stays open.
    const std::function<void()> action = known < 0 ? nullptr : FeatureAction(known, Jid(), Node());
    if (!action)
        return;
    action();
    close();
}

TDiscoForm* ShowDiscoInfo(const QString& jid, const QString& node, IZISession* session)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* open = qobject_cast<TDiscoForm*>(form);
        // A form that is closed but not yet deleted may still be listed; the visibility test
        // passes over it.
        if (open && open->isVisible() && open->Jid() == jid && open->Node() == node) {
            open->show();
            open->raise();
            return open;
        }
    }
    auto* form = new TDiscoForm(session);
    form->Query(jid, node);
    return form;
}
