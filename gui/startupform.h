#pragma once
// The splash window: the program's logo, the version and, during a log-in,
// a lamp for each step of the connection. It stays until the main window
// releases it or the user closes it with its button; every other close
// request is refused. It stays on top, so it steps aside while a modal
// window of the program is open and comes back when the last one closes.
#include "gui/xform.h"

#include <QList>
#include <QPointer>

class QFrame;
class QLabel;
class TImageList;
class TTeSpeedButtonX;

class TStartupForm : public TXForm
{
    Q_OBJECT
public:
    explicit TStartupForm(QWidget* parent = nullptr);
    ~TStartupForm() override;

    QFrame* StartupBevel = nullptr;
    QLabel* ZIRKImage = nullptr;
    QLabel* InitImage = nullptr;
    QLabel* InitLabel = nullptr;
    QLabel* SSLImage = nullptr;
    QLabel* SSLLabel = nullptr;
    QLabel* ConnectingImage = nullptr;
    QLabel* ConnectedLabel = nullptr;
    QLabel* AgentsImage = nullptr;
    QLabel* AgentsLabel = nullptr;
    QLabel* RosterImage = nullptr;
    QLabel* RosterLabel = nullptr;
    QLabel* PrefsImage = nullptr;
    QLabel* PreferencesLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;
    // The six lamp pictures, in the order of the lamps.
    TImageList* Images = nullptr;

    // The lamps in order: Init, SSL, Connecting, Agents, Roster, Prefs.
    QLabel* Lamp(int index) const;
    // Gives a lamp a picture of the shared list drawn on the window colour.
    void SetLampPicture(QLabel* lamp, int imageIndex);

    void CloseButtonClick();
    // Hides the window at once and deletes it once control returns to the
    // event loop.
    void Release();

protected:
    void FormCreate() override;
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_releasing = false;
    // Modal windows open now, and whether the splash hid for them.
    QList<QPointer<QWidget>> m_modals;
    bool m_hiddenForModal = false;
};

// The one splash window; null when there is none.
extern TStartupForm* StartupForm;

// Clears the splash window reference.
void ResetStartupForm();
// Releases the splash window (hidden at once, deleted once control returns
// to the event loop) and clears the reference.
void ReleaseStartupForm();

// Date of the release shown beside the version.
inline constexpr auto StartupReleaseDate = "27.01.2004";
