/*
 * Builds the frameless splash window that shows the log-in steps, each with a lamp. The
 * constructor makes the widgets, puts the form into the global StartupForm and installs it as a
 * filter on the application's events; through that filter it hides while modal windows are up and
 * returns after the last one. It ends through Release, called by its close button or by
 * ReleaseStartupForm, while closeEvent refuses any other close. Both callers clear the global
 * before Release, so that it does not point to a form awaiting deletion.
 */
#include "gui/startupform.h"

#include "core/language.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

TStartupForm* StartupForm = nullptr;

// Only forgets the form, which lives on; ReleaseStartupForm also ends it.
void ResetStartupForm() { StartupForm = nullptr; }

void ReleaseStartupForm()
{
    TStartupForm* form = StartupForm;
    StartupForm = nullptr;
    if (form)
        form->Release();
}

namespace {

// Shared pictures that stand for the six log-in steps.
constexpr int LampPictures[6] = {15, 57, 106, 28, 38, 66};

}  // namespace

TStartupForm::TStartupForm(QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    Images = new TImageList(16, 16, this);
    Images->setObjectName(QStringLiteral("Images"));
    // Added in the order of LampPictures, so image i belongs to Lamp(i); FormCreate relies on
    // this.
    for (int pic : LampPictures)
        Images->Add(QPixmap::fromImage(BuiltinPicture(pic)));

    StartupBevel = new QFrame(this);
    StartupBevel->setObjectName(QStringLiteral("StartupBevel"));
    StartupBevel->setFrameShape(QFrame::Panel);
    StartupBevel->setFrameShadow(QFrame::Raised);
    StartupBevel->setLineWidth(2);

    ZIRKImage = new QLabel(this);
    ZIRKImage->setObjectName(QStringLiteral("ZIRKImage"));
    ZIRKImage->setFixedSize(200, 72);
    ZIRKImage->setPixmap(QPixmap::fromImage(ProgramLogo(200, 72)));

    // Each row holds the addresses of two members, which the loop below fills with the new
    // widgets. The rows must keep the order of Lamp and LampPictures.
    const struct {
        QLabel** image;
        const char* imageName;
        QLabel** label;
        const char* labelName;
        const char* text;
    } rows[6] = {
        {&InitImage, "InitImage", &InitLabel, "InitLabel", "Initialized"},
        {&SSLImage, "SSLImage", &SSLLabel, "SSLLabel", "SSL:"},
        {&ConnectingImage, "ConnectingImage", &ConnectedLabel, "ConnectedLabel", "Connected"},
        {&AgentsImage, "AgentsImage", &AgentsLabel, "AgentsLabel", "Agents loaded"},
        {&RosterImage, "RosterImage", &RosterLabel, "RosterLabel", "Roster loaded"},
        {&PrefsImage, "PrefsImage", &PreferencesLabel, "PreferencesLabel", "Preferences loaded"},
    };
    auto* steps = new QGridLayout;
    steps->setHorizontalSpacing(6);
    steps->setVerticalSpacing(4);
    // A lamp shows only once its step is done; its room is kept.
    steps->setColumnMinimumWidth(0, 16);
    steps->setColumnMinimumWidth(1, 170);
    for (int i = 0; i < 6; ++i) {
        auto* image = new QLabel(this);
        image->setObjectName(QString::fromLatin1(rows[i].imageName));
        image->setFixedSize(16, 16);
        *rows[i].image = image;
        *rows[i].label = MakeLabel(this, rows[i].labelName, QString::fromLatin1(rows[i].text), QRect());
        (*rows[i].label)->setMinimumHeight(16);
        steps->addWidget(image, i, 0);
        steps->addWidget(*rows[i].label, i, 1);
    }
    QFont bold = InitLabel->font();
    bold.setBold(true);
    InitLabel->setFont(bold);

    VersionLabel = MakeLabel(this, "VersionLabel", QString(), QRect());
    VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    VersionLabel->setEnabled(false);
    VersionLabel->setMinimumHeight(16);

    CloseButton = new TTeSpeedButtonX(this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFixedSize(20, 20);
    CloseButton->SetFlat(true);
    CloseButton->SetImages(ResModule ? ResModule->Images : nullptr);
    CloseButton->SetImageIndex(Pic::Error);
    CloseButton->OnClick = [this] { CloseButtonClick(); };

    // The bevel under everything, the steps beside the logo, the version
    // along the bottom, the close button in the corner.
    auto* window = new QGridLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    // Everything in this grid shares cell 0, 0 and so overlaps. Sibling widgets stack in the order
    // they were made, which puts the bevel, made first, at the bottom.
    window->addWidget(StartupBevel, 0, 0);
    // At least 439 x 166.
    window->addItem(new QSpacerItem(439, 166), 0, 0);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(8, 14, 15, 8);
    content->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 0, 0);
    top->setSpacing(20);
    top->addWidget(ZIRKImage, 0, Qt::AlignVCenter);
    top->addLayout(steps);
    top->addStretch(1);
    content->addLayout(top);
    content->addStretch(1);
    content->addWidget(VersionLabel);
    window->addLayout(content, 0, 0);
    auto* corner = new QVBoxLayout;
    corner->setContentsMargins(0, 4, 4, 0);
    corner->addWidget(CloseButton, 0, Qt::AlignTop | Qt::AlignRight);
    corner->addStretch(1);
    window->addLayout(corner, 0, 0);
    window->setSizeConstraint(QLayout::SetFixedSize);

    StartupForm = this;
    DoCreate();
    adjustSize();
    // Needs the size adjustSize has just set. On an available area of 1920 x 1040 at the origin, a
    // 439 x 166 window goes to 740, 436.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TStartupForm::~TStartupForm()
{
    // The global may already be null or name another form, so it is cleared only when it is this
    // one.
    if (StartupForm == this)
        StartupForm = nullptr;
}

// Null for an index outside 0 to 5; SetLampPicture accepts that and does nothing.
QLabel* TStartupForm::Lamp(int index) const
{
    switch (index) {
    case 0: return InitImage;
    case 1: return SSLImage;
    case 2: return ConnectingImage;
    case 3: return AgentsImage;
    case 4: return RosterImage;
    case 5: return PrefsImage;
    default: return nullptr;
    }
}

void TStartupForm::SetLampPicture(QLabel* lamp, int imageIndex)
{
    if (!lamp)
        return;
    const QColor colour = palette().color(QPalette::Window);
    // Without the resource module the built-in picture of the same index is drawn on the window
    // colour instead.
    if (ResModule) {
        lamp->setPixmap(ResModule->ImageBitmap(imageIndex, colour));
        return;
    }
    QPixmap pm(16, 16);
    pm.fill(colour);
    QPainter p(&pm);
    p.drawImage(0, 0, BuiltinPicture(imageIndex));
    p.end();
    lamp->setPixmap(pm);
}

void TStartupForm::FormCreate()
{
    const QColor colour = palette().color(QPalette::Window);
    for (int i = 0; i < 6; ++i) {
        QLabel* lamp = Lamp(i);
        // Hidden explicitly, so showing the form does not show the lamps with it. Their pictures
        // are set now, and a finished step only needs its lamp shown.
        lamp->hide();
        QPixmap pm(16, 16);
        pm.fill(colour);
        QPainter p(&pm);
        Images->Draw(p, 0, 0, i);
        p.end();
        lamp->setPixmap(pm);
    }
    VersionLabel->setText(Msg("startup_Version") + QLatin1Char(' ') + ExeFileVersion() + QStringLiteral(" (") +
                          QString::fromLatin1(StartupReleaseDate) + QLatin1Char(')'));
}

void TStartupForm::FormShow()
{
    // Topmost without moving or resizing: the window flag does it.
    raise();
}

void TStartupForm::closeEvent(QCloseEvent* e)
{
    // Only its button (or a release) ends the splash.
    if (!m_releasing) {
        e->ignore();
        return;
    }
    TXForm::closeEvent(e);
}

void TStartupForm::CloseButtonClick()
{
    if (StartupForm == this)
        StartupForm = nullptr;
    Release();
}

// The flag is set first because it lets closeEvent through and stops eventFilter. With the filter
// removed too, a modal window that closes later cannot bring the splash back. Deletion is deferred
// because the call may come from the click handler of CloseButton, a child of this form.
void TStartupForm::Release()
{
    m_releasing = true;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    m_modals.clear();
    hide();
    deleteLater();
}

// Only watches: it returns false on each path, so the events reach their windows as usual.
bool TStartupForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || m_releasing || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (window == this || !window->isWindow())
        return false;
    // A null entry left in the list would keep it from becoming empty, and the splash would stay
    // hidden.
    m_modals.removeAll(nullptr);
    if (type == QEvent::Show) {
        if (!window->isModal() || m_modals.contains(window))
            return false;
        m_modals.append(window);
        // The flag is set only if the splash was visible, so one hidden for another reason is not
        // shown later.
        if (isVisible()) {
            hide();
            m_hiddenForModal = true;
        }
        return false;
    }
    // A window that was not listed removes nothing and ends here. With modal windows A and B up,
    // hiding B leaves A in the list; only hiding A as well gets past this line.
    if (!m_modals.removeAll(window) || !m_modals.isEmpty())
        return false;
    if (m_hiddenForModal) {
        m_hiddenForModal = false;
        show();
    }
    return false;
}
