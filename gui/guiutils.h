#pragma once
// Small routines many windows share: names of the special contact-list
// groups and display texts of shows, subscriptions and presence types, the
// country flag of a contact, theme colours for trees, scroll bars and
// menus, the themed message box, the program version, the text of a drop,
// and a few list and menu conveniences.
#include "platform/theme.h"
#include "plugins/zirki/boxtitle.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractScrollArea;
class QAction;
class QImage;
class QLabel;
class QMenu;
class QMimeData;
class QUrl;
class QObject;
class QPushButton;
class QRect;
class QTreeView;
class QWidget;
class TTeSpeedButtonX;
struct QMetaObject;

// The data of a contact-list node.
class TElRosterItem
{
public:
    QString Jid;        // empty for group nodes
    QString GroupName;  // display text of a group node
    QString GroupKey;   // key of a group node
    int UnreadImage = -1;  // picture shown while the node blinks; -1 none
};

// Kinds of special groups.
inline constexpr int SpecialGroupOwnResources = 0;
inline constexpr int SpecialGroupBookmarks = 1;
inline constexpr int SpecialGroupAgents = 2;
inline constexpr int SpecialGroupNotInRoster = 3;
inline constexpr int SpecialGroupDefault = 4;
inline constexpr int SpecialGroupWaiting = 5;

// The internal name of a special group, or with Display its display text
// (the account option of the kind, by default the language text).
QString SpecialGroupName(int kind, bool display);
// True for the internal names of kinds 0, 1, 2, 3 and 5.
bool IsSpecialGroup(const QString& name);

QString ShowName(int show);
QString SubscriptionName(int subscription);
QString PresenceTypeName(int presenceType);

// Shows the first open window of the class (or a derived one) in screen
// order and brings it to the front; false when there is none.
bool ActivateFormOfClass(const QMetaObject& meta);
template <class T> bool ActivateFormOfClass() { return ActivateFormOfClass(T::staticMetaObject); }

// w, named name (its component name).
template <class W> W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
// A plain-text label named name (its component name) on parent, placed at
// geometry or left to a layout.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry);
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text);
// The service windows' strip on the left: the program's logo, 150 wide.
QLabel* MakeLogoStrip(QWidget* parent);
// A raised button named name on parent with a picture of the shared list;
// the caption shows unless it is empty.
TTeSpeedButtonX* MakeButton(QWidget* parent, const char* name, const QString& caption, int image = -1);
// A push button named name on parent.
QPushButton* MakePush(QWidget* parent, const char* name, const QString& text);
// Makes button the cancel button of its window: Escape pressed there (and
// not taken by a control) clicks it while it is enabled and visible.
void SetCancelButton(QPushButton* button);
// A flat button named name on parent with a picture of the shared list
// (-1 none) that shows its caption, also one the language file gives it.
TTeSpeedButtonX* MakeFlatButton(QWidget* parent, const char* name, int image, const QString& caption = QString());
// A flat button that shows only its picture.
TTeSpeedButtonX* MakePictureButton(QWidget* parent, const char* name, int image);
// A menu item named name (its component name) at the end of menu.
QAction* MakeItem(QMenu* menu, const char* name, const QString& text, bool checkable = false);
// Puts a window in the middle of its screen: a shown one now; one not shown
// yet when it is first shown, with the size its layout gives it then, and
// its frame again once the window manager has framed it.
void CenterOnScreen(QWidget* window);
// Centres the window over another (the active window when none is given,
// else the window activated last) and returns that one; centres it on the
// screen and returns null when there is none.
const QWidget* CenterOverWindow(QWidget* window, const QWidget* over = nullptr);

// The width a window needs for the window manager to show its whole title
// in the title bar, beside the window's icon and its buttons.
using zirki::TitleBarWidth;

// Hands url to the desktop's opener (a web browser for web links); when
// nothing could take it, a box over window (or the active window) says so.
// False then.
bool OpenLink(const QUrl& url, QWidget* window);
// The same for a link target of a view: "www." links are web links.
bool OpenViewLink(const QByteArray& target, QWidget* window);

// The text carried by a drop; empty without text.
QString DroppedText(const QMimeData* data);

// The program's version.
QString ExeFileVersion();

void CopyTntToWideList(const QStringList& source, QStringList& target);
void CopyWideListToTnt(const QStringList& source, QStringList& target);

// The 16 by 16 flag of a contact's country (from its cached vCard, else the
// last label of its host); null when there is none.
QPixmap CountryFlag(const QString& jid);
// The flag bitmap "flags/<code>.bmp" of the program folder, fuchsia
// transparent; null when missing, not 16 by 16, or the code is not a plain
// name.
QPixmap LoadFlagBitmap(const QString& code);
// The country code of a country name from the "countries" list ("code=name"
// lines, names compared ignoring case); empty when not listed.
QString CountryCode(const QStringList& countries, const QString& country);

// The theme's colour for a system colour; the desktop's own without a theme.
QColor ThemedColor(zirk::platform::SysColor color);
// Moves each of red, green and blue towards 255 by Percent of the distance
// (at most 100); fuchsia stays as it is.
QColor LightenColor(const QColor& color, int percent);

void ThemeScrollBars(QAbstractScrollArea* area);
// Tree colours from the theme; RosterLook for the contact list.
void ThemeTree(QTreeView* tree, bool rosterLook);
// Menu colours from the theme.
void ThemeXPMenu(QMenu* menu);

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
inline constexpr int mrAll = 8;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

// The message dialog in the user's font; returns the modal result of the
// button pressed (mrCancel when closed otherwise). The text is shown as
// plain text. It runs its own loop: never while a stanza is handled.
int ThemedMessageBox(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext = 0);
// The same box as a question that never blocks (plugins/zirki/questions.h):
// it opens after the current event, modal to parent (to the application
// without one), and answered gets the modal result. One box of kind at a
// time: while one is open nothing is shown and the result is false. With an
// owner the box goes with it, unanswered.
bool ThemedQuestion(const QString& kind, const QString& text, TMsgDlgType type, unsigned buttons,
                    std::function<void(int)> answered = {}, QObject* owner = nullptr, QWidget* parent = nullptr);
// A notice with an OK button, shown the same way. Notices of one kind share
// one box: a text it does not show yet is added to it (up to ten texts).
void ThemedNotice(const QString& kind, const QString& text, TMsgDlgType type, QWidget* parent = nullptr);
// A note that blocks no window, shown after the current event; while one of
// kind is on the screen, another is not shown.
void ThemedNote(const QString& kind, const QString& text);

// A tool tip that shows Text exactly as it stands: tool tips otherwise guess
// whether a text is rich text, and text from outside must never be taken for
// markup.
QString PlainToolTip(const QString& text);

// A new menu separator without owner.
QAction* NewMenuSeparator();

// An avatar in its label, the panel around it as wide as the picture and
// hidden when there is none.
void ShowAvatarImage(const QImage& avatar, QWidget* panel, QLabel* image);
