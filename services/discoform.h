#pragma once
// The discovery information window: the identities and features of one
// entity (and node); a double click on a feature the client can use opens
// the matching tool for that entity.
#include "core/discoinfo.h"
#include "gui/xform.h"

#include <QString>

#include <functional>

class IZISession;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TTeSpeedButtonX;

class TDiscoForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the query goes; null: the main window's session.
    explicit TDiscoForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TDiscoForm() override;

    // ---- components
    QLabel* GIFAnimator = nullptr;
    QLabel* IdentitiesLabel = nullptr;
    QTreeWidget* IdentitiesView = nullptr;
    QLabel* FeaturesLabel = nullptr;
    QTreeWidget* FeaturesView = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    void Query(const QString& jid, const QString& node);
    bool Querying() const { return m_query && m_query->Querying(); }
    QString Jid() const { return m_query ? m_query->Jid : QString(); }
    QString Node() const { return m_query ? m_query->Node : QString(); }

    // Runs the action of the selected feature, then closes; an unknown
    // feature does nothing.
    void FeaturesViewDblClick();
    void CloseButtonClick() { close(); }

    // The action of a known feature row for jid and node; empty when the
    // tool it opens is not available.
    std::function<void()> FeatureAction(int row, const QString& jid, const QString& node) const;

private:
    void ShowInfo(const TDiscoInfo& info);
    void Failed(const QString& error);

    IZISession* m_session = nullptr;
    // The session is the main window's and goes with it.
    bool m_mainSession = false;
    std::unique_ptr<TDiscoInfoQuery> m_query;
};

// Brings forward the window of jid and node, or opens one and asks.
TDiscoForm* ShowDiscoInfo(const QString& jid, const QString& node, IZISession* session = nullptr);
