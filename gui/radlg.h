#pragma once
// The progress dialog: a component that builds a small modal window (an
// information line, a progress bar and a Cancel button) and runs a long job
// of the GUI thread inside it. The job is OnShow; it starts once the window
// is on screen, lets the window process events itself and stops when
// Cancelled is set.
#include "gui/te_controlsx.h"
#include "gui/xform.h"

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPointer>
#include <QString>

#include <functional>

class TRAProgressForm;

// The start-the-job message.
inline constexpr int WM_STARTJOB = 0x0401;

// The progress window, built in code by TRAProgressForm::Execute.
class TRAProgressFormForm : public TXForm
{
    Q_OBJECT
public:
    explicit TRAProgressFormForm(TRAProgressForm* owner, QWidget* parent = nullptr);

    // $0401: runs the job, then ends the modal loop (also after an error).
    Q_INVOKABLE void WMStartJob();
    bool JobRunning() const { return m_jobRunning; }

protected:
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;

private:
    QPointer<TRAProgressForm> m_owner;
    bool m_jobRunning = false;
};

class TRAProgressForm : public QObject
{
    Q_OBJECT
public:
    explicit TRAProgressForm(QObject* parent = nullptr);
    ~TRAProgressForm() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    QString InfoLabel() const { return m_infoLabel; }
    void SetInfoLabel(const QString& value);

    // Property indexes of the bar's values (2 is not used).
    static constexpr int ProgressMinIndex = 0;
    static constexpr int ProgressMaxIndex = 1;
    static constexpr int ProgressPositionIndex = 3;
    int ProgressMin() const { return m_min; }
    int ProgressMax() const { return m_max; }
    int ProgressPosition() const { return m_position; }
    // Sets one of the three and applies all three to an open bar; values the
    // bar refuses change nothing there.
    void SetProgressValue(int index, int value);
    void SetProgressMin(int value) { SetProgressValue(ProgressMinIndex, value); }
    void SetProgressMax(int value) { SetProgressValue(ProgressMaxIndex, value); }
    void SetProgressPosition(int value) { SetProgressValue(ProgressPositionIndex, value); }

    // The job; Sender is the progress window.
    std::function<void(QObject* sender)> OnShow;

    // Set by the Cancel button, cleared when the window is built.
    bool Cancelled = false;

    // Builds the window and runs the job modally; returns when it has ended.
    // Without OnShow nothing is shown.
    void Execute();

    // The window and its parts while running.
    TRAProgressFormForm* Form() const { return m_form; }
    QProgressBar* ProgressBar() const { return m_bar; }
    QLabel* InfoLabelControl() const { return m_label; }
    TTeSpeedButtonX* CancelButton() const { return m_cancel; }

private:
    friend class TRAProgressFormForm;
    void ApplyProgress();

    QString m_caption;
    QString m_infoLabel;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    QPointer<TRAProgressFormForm> m_form;
    QPointer<QProgressBar> m_bar;
    QPointer<QLabel> m_label;
    QPointer<TTeSpeedButtonX> m_cancel;
};
