#pragma once
// The statistics window: asks a server or service for the names of its
// statistics, then for their values, behind a wait window, and shows one
// row per statistic.
#include "core/statquery.h"
#include "gui/xform.h"

#include <QPointer>
#include <QString>

#include <memory>

class IZISession;
class QLabel;
class QTreeWidget;
class TTeSpeedButtonX;
class TWaitForm;

class TStatForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the queries go; null: the main window's session.
    explicit TStatForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TStatForm() override;

    // ---- components
    QLabel* RxGIFAnimator1 = nullptr;
    QTreeWidget* ResultsList = nullptr;
    TTeSpeedButtonX* RefreshButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Both steps; the window stays hidden until the values are in.
    void Query(const QString& jid, const QString& node);
    void RefreshButtonClick();
    void CloseButtonClick() { close(); }

    QString Jid() const { return m_query ? m_query->Jid : QString(); }
    QString Node() const { return m_query ? m_query->Node : QString(); }
    // The wait window of the running step; null when none.
    TWaitForm* Waiting() const { return m_wait; }

private:
    void Wait();
    void StopWaiting();
    void ShowValues(const std::vector<TStatRow>& rows);
    void Failed(const QString& text);

    std::unique_ptr<TStatQuery> m_query;
    QPointer<TWaitForm> m_wait;
    // The session is the main window's and goes with it.
    bool m_mainSession = false;
};

// Brings forward the shown window of jid and node (one still waiting is
// left alone), or opens a new one and asks.
TStatForm* ShowStatistics(const QString& jid, const QString& node, IZISession* session = nullptr);
